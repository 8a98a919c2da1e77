// The telemetry subscriber against a compute node of the test's own, served on
// a loopback port with scripted streams, and with the retry pauses shortened
// so that a reconnect takes a tenth of a second.

#include <keplo_router/telemetry_sub.hpp>
#include <keplo_router/endpoint_uri.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <navigation.grpc.pb.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph_fixtures.hpp"
#include "support/child_process.hpp"

namespace keplo_router {
namespace {

using namespace std::chrono_literals;
using tolvane_routing::testing_support::LogCapture;

// Retry pauses of 100 ms after a failed connect or an ended stream, and up to 5 s for a connection
// to come up.
constexpr TelemetryTimings kQuick{.after_failed_connect = 100ms, .after_stream_end = 100ms, .connect_bound = 5s};

// What one call of a stream sends: its updates, then either its end status or,
// when `hold` is set, nothing more until the caller goes.
template <typename Update>
struct ScriptedCall {
  // Written in order before the call ends or holds.
  std::vector<Update> updates;
  // Returned after the updates, unless hold is set.
  grpc::Status end = grpc::Status::OK;
  bool hold = false;
};

// A queue of scripted calls shared between the gRPC handler threads and the test thread, hence the
// lock in every member.
template <typename Update>
class Script {
 public:
  void add(ScriptedCall<Update> call) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // The next call's script; once they are used up, every call holds the stream open.
  ScriptedCall<Update> next(double param) {
    const std::lock_guard lock(mutex_);
    // Each call's request param is recorded even after the script runs out, so calls() counts
    // handler invocations rather than scripted entries.
    params_.push_back(param);
    if (calls_.empty()) return {.hold = true};
    auto call = std::move(calls_.front());
    calls_.pop_front();
    return call;
  }
  std::size_t calls() const {
    const std::lock_guard lock(mutex_);
    return params_.size();
  }
  std::vector<double> params() const {
    const std::lock_guard lock(mutex_);
    return params_;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::deque<ScriptedCall<Update>> calls_;
  std::vector<double> params_;
};

// Plays one scripted call. A failed Write means the client has gone, so the rest is skipped. A
// held call polls for cancellation every 10 ms and ends as CANCELLED.
template <typename Update, typename Writer>
grpc::Status play(const ScriptedCall<Update>& call, grpc::ServerContext* context, Writer* writer) {
  for (const Update& update : call.updates) {
    if (!writer->Write(update)) return grpc::Status::CANCELLED;
  }
  if (call.hold) {
    while (!context->IsCancelled()) std::this_thread::sleep_for(10ms);
    return grpc::Status::CANCELLED;
  }
  return call.end;
}

// Each StreamGps call takes the next script entry, so a reconnect plays the second entry added.
class FakeGps final : public navigation::GpsService::Service {
 public:
  grpc::Status StreamGps(grpc::ServerContext* context, const navigation::StreamGpsRequest* request,
                         grpc::ServerWriter<navigation::GpsUpdate>* writer) override {
    return play(script.next(request->param()), context, writer);
  }
  Script<navigation::GpsUpdate> script;
};

class FakeTelemetry final : public navigation::VehicleTelemetryService::Service {
 public:
  grpc::Status StreamVehicleTelemetry(grpc::ServerContext* context,
                                      const navigation::StreamVehicleTelemetryRequest* request,
                                      grpc::ServerWriter<navigation::VehicleTelemetryUpdate>* writer) override {
    return play(script.next(request->param()), context, writer);
  }
  Script<navigation::VehicleTelemetryUpdate> script;
};

// A fix with a fixed speed of 50 km/h.
navigation::GpsUpdate at(double latitude, double longitude) {
  navigation::GpsUpdate update;
  update.mutable_position()->set_latitude(latitude);
  update.mutable_position()->set_longitude(longitude);
  update.set_speed_kmh(50.0);
  return update;
}

// With no soc the field is left unset, which the subscriber reads as zero.
navigation::VehicleTelemetryUpdate telemetry(std::optional<double> soc, double odometer_km, bool ok) {
  navigation::VehicleTelemetryUpdate update;
  if (soc) update.set_soc_percent(*soc);
  update.set_odometer_fused_km(odometer_km);
  update.set_source_ok(ok);
  update.set_pack_voltage_v(400.0);
  return update;
}

// Each test gets a port that was free at SetUp. The server starts only when serve() is called, so
// a test can subscribe before anything listens.
class TelemetrySubscription : public testing::Test {
 protected:
  void SetUp() override { port_ = keplo_test::free_loopback_port(); }
  void TearDown() override {
    // The subscriber is destroyed first. The server's Shutdown then waits up to 1 s before
    // cancelling calls still running, held ones included.
    subscriber_.reset();
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + 1s);
  }

  void serve() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort(fmt::format("127.0.0.1:{}", port_), grpc::InsecureServerCredentials());
    builder.RegisterService(&gps_);
    builder.RegisterService(&telemetry_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
  }
  std::string address() const { return fmt::format("http://127.0.0.1:{}", port_); }

  // Uses the shortened kQuick timings. Assigning to subscriber_ destroys any earlier subscriber.
  void subscribe(const std::string& address) { subscriber_ = start_telemetry_subscriber(address, kQuick); }

  // Waits until `done` holds, for at most 10 s.
  static bool eventually(const std::function<bool()>& done) {
    // 1000 tries 10 ms apart, about 10 s in all, with one more check after the last sleep.
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  }
  static int count(const LogCapture& log, const std::string& line) {
    const std::string text = log.text();
    int found = 0;
    // Overlapping matches count, because each search resumes one character past the previous hit.
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
    return found;
  }

  int port_ = 0;
  FakeGps gps_;
  FakeTelemetry telemetry_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<TelemetrySubscriber> subscriber_;
};

TEST_F(TelemetrySubscription, UpdatesReachTheSnapshotWithTheAbsentFieldRules) {
  // A fix, then one without a position (the stored one stays), then one at 0,0 (stored as such).
  gps_.script.add({.updates = {at(47.1, 9.5), navigation::GpsUpdate{}}, .hold = true});
  telemetry_.script.add({.updates = {telemetry(55.5, 1234.5, true)}, .hold = true});
  serve();
  const LogCapture log;
  subscribe(address());
  const TelemetryHandle handle = subscriber_->handle();
  ASSERT_TRUE(eventually([&] { return handle.snapshot() == VehicleSnapshot{47.1, 9.5, 55.5, 1234.5, true}; }))
      << log.text();
  // Both updates of the GPS stream and the telemetry one were writes.
  EXPECT_TRUE(eventually([&] { return handle.cell().version() >= 3; }));
  // Each stream was called once, with param 1.0.
  EXPECT_EQ(gps_.script.params(), std::vector<double>{1.0});
  EXPECT_EQ(telemetry_.script.params(), std::vector<double>{1.0});
  EXPECT_EQ(count(log, " INFO keplo_router::telemetry_sub: GPS stream connected to " + address() + "\n"), 1);
  EXPECT_EQ(count(log, " INFO keplo_router::telemetry_sub: Vehicle telemetry stream connected to " + address() + "\n"),
            1);
}

TEST_F(TelemetrySubscription, AMissingStateOfChargeReadsAsZeroAndAPositionAtZeroIsStored) {
  // The GPS call ends OK after its two updates. The reconnect finds the script used up and holds.
  gps_.script.add({.updates = {at(47.1, 9.5), at(0.0, 0.0)}, .end = grpc::Status::OK});
  // The second telemetry update has no soc and source_ok false, so the snapshot ends with soc 0.0,
  // odometer 11.0 and false.
  telemetry_.script.add({.updates = {telemetry(80.0, 10.0, true), telemetry(std::nullopt, 11.0, false)}});
  serve();
  const LogCapture log;
  subscribe(address());
  const TelemetryHandle handle = subscriber_->handle();
  EXPECT_TRUE(eventually([&] { return handle.snapshot() == VehicleSnapshot{0.0, 0.0, 0.0, 11.0, false}; }))
      << log.text();
}

TEST_F(TelemetrySubscription, AnEndedStreamReconnectsAndTheOtherStreamIsLeftAlone) {
  // The first GPS call ends normally, so the subscriber reconnects after 100 ms and plays the
  // second entry, at 47.2.
  gps_.script.add({.updates = {at(47.1, 9.5)}, .end = grpc::Status::OK});
  gps_.script.add({.updates = {at(47.2, 9.6)}, .hold = true});
  telemetry_.script.add({.updates = {telemetry(50.0, 1.0, true)}, .hold = true});
  serve();
  const LogCapture log;
  subscribe(address());
  const TelemetryHandle handle = subscriber_->handle();
  ASSERT_TRUE(eventually([&] { return handle.snapshot().latitude == 47.2; })) << log.text();
  EXPECT_EQ(count(log, " WARN keplo_router::telemetry_sub: GPS stream ended, reconnecting\u2026\n"), 1);
  EXPECT_EQ(count(log, "GPS stream connected to " + address()), 2);
  EXPECT_EQ(count(log, "Vehicle telemetry stream connected to"), 1);
  EXPECT_EQ(count(log, "Vehicle telemetry stream ended"), 0);
  // The telemetry stream was never called again while GPS reconnected.
  EXPECT_EQ(telemetry_.script.calls(), 1u);
}

TEST_F(TelemetrySubscription, AFailedCallAndAnOversizedMessageAreLoggedAndRetried) {
  // A failed call is logged as an RPC failure, not as an ended stream, as the later check on "GPS
  // stream ended" confirms.
  gps_.script.add({.end = grpc::Status(grpc::StatusCode::UNAVAILABLE, "warming up")});
  gps_.script.add({.updates = {at(47.3, 9.7)}, .hold = true});
  // A message over the 4 MiB a client takes by default is an error item of the stream.
  navigation::VehicleTelemetryUpdate huge = telemetry(90.0, 5.0, true);
  for (int i = 0; i < 150'000; ++i) huge.add_esp32_trip_meters()->set_distance_km(1.0);
  // The first update arrives, then the oversized one ends this call with an error, which is logged
  // as an ended stream. The second entry then supplies 41.0 and 3.0.
  telemetry_.script.add({.updates = {telemetry(40.0, 2.0, true), huge}});
  telemetry_.script.add({.updates = {telemetry(41.0, 3.0, true)}, .hold = true});
  serve();
  const LogCapture log;
  subscribe(address());
  const TelemetryHandle handle = subscriber_->handle();
  ASSERT_TRUE(eventually([&] { return handle.snapshot() == VehicleSnapshot{47.3, 9.7, 41.0, 3.0, true}; }))
      << log.text();
  EXPECT_EQ(count(log, " WARN keplo_router::telemetry_sub: GPS stream RPC failed: status: Unavailable, message: "
                       "\"warming up\"\n"),
            1);
  EXPECT_EQ(count(log, "GPS stream ended"), 0);
  EXPECT_EQ(count(log, " WARN keplo_router::telemetry_sub: Vehicle telemetry stream ended, reconnecting\u2026\n"), 1);
}

TEST_F(TelemetrySubscription, WithoutAComputeNodeBothLoopsRetryAndTheSnapshotStaysInitial) {
  const LogCapture log;
  subscribe(address());  // nothing listens there
  const std::string refused = " WARN keplo_router::telemetry_sub: telemetry connect to " + address() + ": ";
  // At least four connect warnings in all, from the two retry loops together, before the snapshot
  // is checked to be still default.
  ASSERT_TRUE(eventually([&] { return count(log, refused) >= 4; })) << log.text();
  EXPECT_EQ(subscriber_->handle().snapshot(), VehicleSnapshot{});

  // Once the compute node is up, the loops find it.
  gps_.script.add({.updates = {at(47.4, 9.8)}, .hold = true});
  // The server comes up on the same port the subscriber keeps retrying. The telemetry script is
  // empty, so its call simply holds.
  serve();
  EXPECT_TRUE(eventually([&] { return subscriber_->handle().snapshot().latitude == 47.4; })) << log.text();
}

TEST_F(TelemetrySubscription, BadAddressesAreWarnedAboutForeverWithoutStoppingAnything) {
  struct Case {
    std::string address;
    std::string warning;
  };
  // The first three fail URI parsing; ftp parses but is refused at connect.
  const Case cases[] = {
      {"127.0.0.1:50051", "telemetry invalid URI 127.0.0.1:50051: invalid format: no scheme (as in http://host:port)"},
      {"http://", "telemetry invalid URI http://: empty host"},
      {"http://host:99999", "telemetry invalid URI http://host:99999: invalid port"},
      {"ftp://127.0.0.1:21", "telemetry connect to ftp://127.0.0.1:21: unsupported scheme \"ftp\""},
  };
  // Each case has its own log capture and subscriber, and the subscriber is reset at the end so
  // the next case starts clean.
  for (const Case& c : cases) {
    const LogCapture log;
    subscribe(c.address);
    // From each loop, again and again.
    EXPECT_TRUE(eventually([&] { return count(log, " WARN keplo_router::telemetry_sub: " + c.warning) >= 4; }))
        << log.text();
    subscriber_.reset();
  }
}

TEST_F(TelemetrySubscription, AComputeNodeThatNeverAnswersIsGivenUpOnAfterTheConnectBound) {
  // A port that takes TCP connections into its backlog but never speaks HTTP/2.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // Bound to port 0 so the kernel chooses. Connections queue in the backlog of 16 because nothing
  // calls accept.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The port comes from getsockname after the bind.
  const std::string silent_address = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));

  const LogCapture log;
  // Shorter bounds than kQuick, so the 300 ms connect limit expires several times within the wait.
  subscriber_ = start_telemetry_subscriber(
      silent_address, {.after_failed_connect = 50ms, .after_stream_end = 50ms, .connect_bound = 300ms});
  // From each of the two loops.
  const std::string gave_up = " WARN keplo_router::telemetry_sub: telemetry connect to " + silent_address +
                              ": transport error: no connection to " + silent_address.substr(7) + " within 300 ms\n";
  EXPECT_TRUE(eventually([&] { return count(log, gave_up) >= 2; })) << log.text();
  EXPECT_EQ(subscriber_->handle().snapshot(), VehicleSnapshot{});
  subscriber_.reset();
  ::close(silent);
}

// http without a port gets 80 in the gRPC target. The scheme is matched case-insensitively, IPv6
// brackets are kept, and https is recorded as its scheme.
TEST(EndpointUri, FormsOfTheComputeNodeAddress) {
  const auto plain = parse_endpoint_uri("http://127.0.0.1:50051");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->grpc_target(), "127.0.0.1:50051");
  EXPECT_EQ(parse_endpoint_uri("HTTP://compute-node.local/")->grpc_target(), "compute-node.local:80");
  EXPECT_EQ(parse_endpoint_uri("http://[::1]:7000")->grpc_target(), "[::1]:7000");
  EXPECT_EQ(parse_endpoint_uri("https://x:1")->scheme, "https");
  // Each of these is rejected: empty text, no scheme, bad scheme characters, an empty host or
  // port, a non-numeric port, an unclosed bracket, user info, and a space in the host.
  for (const char* bad : {"", "localhost", "://x:1", "1http://x:1", "http://:80", "http://x:", "http://x:8a",
                          "http://[::1", "http://user@x:1", "http://x y:1"}) {
    EXPECT_FALSE(parse_endpoint_uri(bad)) << bad;
  }
}

}  // namespace
}  // namespace keplo_router

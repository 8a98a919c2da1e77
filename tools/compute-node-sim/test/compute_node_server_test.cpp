// The gRPC streams, served in-process on a free loopback port and read by a
// plain gRPC client, at a high time scale so a few messages cover real ground.

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <navigation.grpc.pb.h>

#include <compute_node_sim/compute_node_server.hpp>
#include <map>
#include <memory>
#include <tolvane_routing/geo.hpp>

namespace compute_node_sim {
namespace {

constexpr LatLon kStart{47.0, 9.0};
// Generous: every wait in these tests is for a message due within a second.
constexpr auto kCallTimeout = std::chrono::seconds(20);

class ComputeNodeStreams : public testing::Test {
 protected:
  // Due north from kStart for about 11 km, at 72 km/h (20 m/s) fifty times faster than real time.
  void start(StreamRules rules, DriveSettings settings = fast_drive()) {
    auto route = RoutePolyline::make({kStart, {47.05, 9.0}, {47.1, 9.0}});
    ASSERT_TRUE(route);
    car_ = std::make_shared<SimulatedCar>(std::move(*route), settings,
                                          DriveClock::starting_now(settings.time_scale));
    server_ = std::make_unique<ComputeNodeServer>(car_, rules);
    const auto port = server_->start("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error().to_string();
    channel_ = grpc::CreateChannel(fmt::format("127.0.0.1:{}", *port), grpc::InsecureChannelCredentials());
  }

  static DriveSettings fast_drive() {
    DriveSettings settings;
    settings.speed_kmh = 72.0;
    settings.time_scale = 50.0;
    return settings;
  }

  static StreamRules fast_streams() {
    StreamRules rules;
    rules.gps_hz = 20.0;
    rules.telemetry_hz = 20.0;
    return rules;
  }

  // One open stream call and what it has read.
  template <typename Message>
  struct Stream {
    std::unique_ptr<grpc::ClientContext> context = std::make_unique<grpc::ClientContext>();
    std::unique_ptr<grpc::ClientReader<Message>> reader;
    std::vector<Message> messages;

    // Reads up to `count` more; false when the stream ended first.
    bool read(std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        Message message;
        if (!reader->Read(&message)) return false;
        messages.push_back(std::move(message));
      }
      return true;
    }
    // Reads to the end of the stream and returns its status.
    grpc::Status finish() {
      Message message;
      while (reader->Read(&message)) messages.push_back(message);
      return reader->Finish();
    }
  };

  Stream<navigation::GpsUpdate> gps() {
    Stream<navigation::GpsUpdate> stream;
    stream.context->set_deadline(std::chrono::system_clock::now() + kCallTimeout);
    stream.reader = navigation::GpsService::NewStub(channel_)->StreamGps(stream.context.get(), {});
    return stream;
  }

  Stream<navigation::VehicleTelemetryUpdate> telemetry() {
    Stream<navigation::VehicleTelemetryUpdate> stream;
    stream.context->set_deadline(std::chrono::system_clock::now() + kCallTimeout);
    stream.reader = navigation::VehicleTelemetryService::NewStub(channel_)->StreamVehicleTelemetry(
        stream.context.get(), {});
    return stream;
  }

  std::shared_ptr<SimulatedCar> car_;
  std::unique_ptr<ComputeNodeServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(ComputeNodeStreams, GpsFixesMoveAlongTheRoute) {
  start(fast_streams());
  auto stream = gps();
  ASSERT_TRUE(stream.read(6));
  for (std::size_t i = 0; i < stream.messages.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& fix = stream.messages[i];
    ASSERT_TRUE(fix.has_position());
    EXPECT_NEAR(fix.position().longitude(), 9.0, 1e-9);
    EXPECT_NEAR(fix.direction_degrees(), 0.0, 1e-6);
    EXPECT_EQ(fix.speed_kmh(), 72.0);
    EXPECT_GT(fix.satellite_count(), 3u);
    EXPECT_GT(fix.accuracy_meters(), 0.0);
    // The odometer is the distance from the start, as the crow flies on this straight road.
    const double from_start_m = tolvane_routing::great_circle_distance_m(
        kStart.lat, kStart.lon, fix.position().latitude(), fix.position().longitude());
    EXPECT_NEAR(fix.distance_driven_km() * 1000.0, from_start_m, 0.5);
    if (i == 0) continue;
    const auto& before = stream.messages[i - 1];
    EXPECT_GT(fix.position().latitude(), before.position().latitude());
    EXPECT_GT(fix.distance_driven_km(), before.distance_driven_km());
    EXPECT_GT(fix.timestamp(), before.timestamp());
    // Fifty times faster than the clock: 20 m/s × 50 = 1 m per wall millisecond.
    EXPECT_NEAR((fix.distance_driven_km() - before.distance_driven_km()) * 1000.0,
                static_cast<double>(fix.timestamp() - before.timestamp()), 2.0);
  }
}

TEST_F(ComputeNodeStreams, TelemetryDrainsTheBatteryAndCountsTheKilometres) {
  start(fast_streams());
  auto stream = telemetry();
  ASSERT_TRUE(stream.read(6));
  for (std::size_t i = 0; i < stream.messages.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& update = stream.messages[i];
    EXPECT_TRUE(update.source_ok());
    EXPECT_TRUE(update.ignition_on());
    EXPECT_EQ(update.vehicle_speed_kmh(), 72.0);
    EXPECT_EQ(update.received_at_unix_ms(), update.can_timestamp_ms());
    EXPECT_EQ(update.odometer_km(), update.odometer_fused_km());
    EXPECT_GE(update.odometer_km(), 12000.0);
    EXPECT_GT(update.range_km(), 0.0);
    // 160 Wh/km of a 60 kWh pack from 80 %.
    EXPECT_NEAR(update.soc_percent(), 80.0 - (update.odometer_km() - 12000.0) * 0.16 / 60.0 * 100.0, 1e-6);
    if (i == 0) continue;
    const auto& before = stream.messages[i - 1];
    EXPECT_LT(update.soc_percent(), before.soc_percent());
    EXPECT_GT(update.odometer_fused_km(), before.odometer_fused_km());
    EXPECT_GT(update.received_at_unix_ms(), before.received_at_unix_ms());
  }
}

TEST_F(ComputeNodeStreams, EveryNthMessageLacksTheAskedField) {
  StreamRules rules = fast_streams();
  rules.no_position_every = 3;
  rules.no_soc_every = 2;
  start(rules);
  auto fixes = gps();
  auto updates = telemetry();
  ASSERT_TRUE(fixes.read(7));
  ASSERT_TRUE(updates.read(5));
  for (std::size_t i = 0; i < fixes.messages.size(); ++i) {
    EXPECT_EQ(fixes.messages[i].has_position(), (i + 1) % 3 != 0) << "fix " << i + 1;
    // The rest of the fix is still there.
    EXPECT_GT(fixes.messages[i].timestamp(), 0u);
  }
  for (std::size_t i = 0; i < updates.messages.size(); ++i) {
    EXPECT_EQ(updates.messages[i].soc_percent() == 0.0, (i + 1) % 2 == 0) << "update " << i + 1;
    EXPECT_GT(updates.messages[i].odometer_km(), 0.0);
  }
}

TEST_F(ComputeNodeStreams, EndAfterEndsEachCallWithOk) {
  StreamRules rules = fast_streams();
  rules.end_after = 4;
  start(rules);
  auto fixes = gps();
  auto updates = telemetry();
  const grpc::Status fixes_status = fixes.finish();
  EXPECT_TRUE(fixes_status.ok()) << fixes_status.error_message();
  EXPECT_EQ(fixes.messages.size(), 4u);
  const grpc::Status updates_status = updates.finish();
  EXPECT_TRUE(updates_status.ok()) << updates_status.error_message();
  EXPECT_EQ(updates.messages.size(), 4u);
  // The count is per call: a new call gets its four again.
  auto again = gps();
  EXPECT_TRUE(again.finish().ok());
  EXPECT_EQ(again.messages.size(), 4u);
}

TEST_F(ComputeNodeStreams, FailAfterEndsEachCallWithAnError) {
  StreamRules rules = fast_streams();
  rules.fail_after = 2;
  start(rules);
  for (const bool on_gps : {true, false}) {
    SCOPED_TRACE(on_gps ? "gps" : "telemetry");
    grpc::Status status;
    std::size_t read = 0;
    if (on_gps) {
      auto stream = gps();
      status = stream.finish();
      read = stream.messages.size();
    } else {
      auto stream = telemetry();
      status = stream.finish();
      read = stream.messages.size();
    }
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(status.error_message(), "simulated failure");
  }
}

TEST_F(ComputeNodeStreams, SubscribersShareOneCarAndOneLeavingDisturbsNoOther) {
  DriveSettings settings = fast_drive();
  settings.gps_noise_m = 5.0;
  start(fast_streams(), settings);
  auto first = gps();
  auto second = gps();
  auto updates = telemetry();
  ASSERT_TRUE(first.read(10));
  ASSERT_TRUE(second.read(10));
  ASSERT_TRUE(updates.read(3));

  // A fix of one tick is the same fix for everyone, noise included.
  std::map<std::uint64_t, navigation::GpsUpdate> first_by_time;
  for (const auto& fix : first.messages) first_by_time.emplace(fix.timestamp(), fix);
  int shared_ticks = 0;
  for (const auto& fix : second.messages) {
    const auto same = first_by_time.find(fix.timestamp());
    if (same == first_by_time.end()) continue;
    ++shared_ticks;
    EXPECT_EQ(fix.position().latitude(), same->second.position().latitude());
    EXPECT_EQ(fix.position().longitude(), same->second.position().longitude());
    EXPECT_EQ(fix.distance_driven_km(), same->second.distance_driven_km());
  }
  EXPECT_GT(shared_ticks, 0);

  first.context->TryCancel();
  EXPECT_EQ(first.finish().error_code(), grpc::StatusCode::CANCELLED);
  ASSERT_TRUE(second.read(5));
  ASSERT_TRUE(updates.read(5));
  EXPECT_GT(second.messages.back().distance_driven_km(), second.messages[9].distance_driven_km());
}

TEST_F(ComputeNodeStreams, TheCarStandsStillAtTheEndOfTheRoute) {
  DriveSettings settings = fast_drive();
  settings.time_scale = 100000.0;  // the whole 11 km in a tenth of a second
  start(fast_streams(), settings);
  auto fixes = gps();
  auto updates = telemetry();
  // Past the end after the first tick or two; read a few to be sure.
  ASSERT_TRUE(fixes.read(4));
  ASSERT_TRUE(updates.read(4));
  const auto& fix = fixes.messages.back();
  EXPECT_EQ(fix.speed_kmh(), 0.0);
  EXPECT_NEAR(fix.position().latitude(), 47.1, 1e-9);
  EXPECT_NEAR(fix.distance_driven_km(), car_->route().length_m() / 1000.0, 1e-9);
  EXPECT_EQ(updates.messages.back().vehicle_speed_kmh(), 0.0);
  EXPECT_EQ(updates.messages.back().soc_percent(), updates.messages[2].soc_percent());
}

TEST_F(ComputeNodeStreams, StoppingTheServerDropsEveryStream) {
  start(fast_streams());
  auto fixes = gps();
  auto updates = telemetry();
  ASSERT_TRUE(fixes.read(1));
  ASSERT_TRUE(updates.read(1));
  server_->stop(std::chrono::seconds(2));
  EXPECT_EQ(fixes.finish().error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(updates.finish().error_code(), grpc::StatusCode::UNAVAILABLE);
}

}  // namespace
}  // namespace compute_node_sim

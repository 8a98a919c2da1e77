// The routing service's wire behaviour, exercised over a real loopback
// connection with raw bytes so that malformed requests can be sent at all.

#include <keplo_router/grpc_server.hpp>

#include <keplo_router.grpc.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keplo_router {
namespace {

using testing::HasSubstr;

// Outcome of a raw call; body holds the reply bytes only when the status is ok and the buffer
// dumps.
struct RawReply {
  grpc::Status status;
  std::string body;
};

// Runs the service on a loopback port and talks to it through an insecure channel.
class RoutingServiceWire : public testing::Test {
 protected:
  void SetUp() override {
    // No routing context is passed; every PlanRouteV2 call in these tests is refused before
    // planning.
    service_ = KeploRouterGrpc::spine_only(
        nullptr, {}, std::make_shared<const tolvane_routing::RoutingProfile>(tolvane_routing::CarProfile::car_short()), {},
        std::nullopt, 80.0);
    // Port 0 lets the server choose a free port, read back through server_->port().
    auto address = parse_socket_address("127.0.0.1:0");
    ASSERT_TRUE(address);
    auto started = RunningServer::start(service_, *address);
    ASSERT_TRUE(started) << started.error().to_string();
    server_ = std::move(*started);
    grpc::ChannelArguments arguments;
    // -1 lifts the client's send limit, so oversized requests reach the server and meet its own
    // limit.
    arguments.SetMaxSendMessageSize(-1);
    channel_ = grpc::CreateCustomChannel(fmt::format("127.0.0.1:{}", server_->port()),
                                         grpc::InsecureChannelCredentials(), arguments);
  }

  // A streaming method answers a unary call with its first message and keeps
  // the call open: it ends at `patience`.
  RawReply call(const std::string& path, const std::string& request_bytes,
                std::chrono::seconds patience = std::chrono::seconds(20)) {
    // GenericStub sends the given bytes to any method path without client-side serialization, so
    // unknown paths and malformed bodies can be sent.
    grpc::GenericStub stub(channel_);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + patience);
    grpc::Slice slice(request_bytes);
    grpc::ByteBuffer request(&slice, 1);
    grpc::ByteBuffer response;
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    grpc::Status status;
    // The callback runs on a gRPC thread; mutex and flag let the wait below block until the status
    // is stored.
    stub.UnaryCall(&context, path, grpc::StubOptions(), &request, &response, [&](grpc::Status s) {
      const std::lock_guard lock(mutex);
      status = std::move(s);
      done = true;
      done_signal.notify_one();
    });
    std::unique_lock lock(mutex);
    // The predicate covers spurious wakeups and a callback that finishes before the wait begins.
    done_signal.wait(lock, [&] { return done; });
    std::vector<grpc::Slice> slices;
    std::string body;
    if (status.ok() && response.Dump(&slices).ok()) {
      for (const auto& s : slices) body.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    return {status, body};
  }

  // kServicePathPrefix followed by the method name, e.g. path("PlanRouteV2").
  static std::string path(std::string_view method) { return fmt::format("{}{}", kServicePathPrefix, method); }

  std::shared_ptr<const KeploRouterGrpc> service_;
  std::unique_ptr<RunningServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

// Wrong method name, wrong case, another service and a bare path each get UNIMPLEMENTED with an
// empty message.
TEST_F(RoutingServiceWire, UnknownPathsGetUnimplementedWithAnEmptyMessage) {
  for (const std::string& unknown :
       {path("PlanRouteV3"), path("planroute"), std::string("/keplo_router.Other/PlanRoute"), std::string("/x")}) {
    const RawReply reply = call(unknown, "");
    EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << unknown;
    EXPECT_EQ(reply.status.error_message(), "") << unknown;
  }
}

TEST_F(RoutingServiceWire, UpdateWaypointsAnswersItsFixedUnimplementedText) {
  UpdateWaypointsRequest request;
  request.mutable_destination()->set_label("Vaduz");
  const RawReply reply = call(path("UpdateWaypoints"), request.SerializeAsString());
  EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  // The text is compared in full, so any change to the handler's wording must be made here too.
  EXPECT_EQ(reply.status.error_message(), "UpdateWaypoints will be wired once Phase 3 nav session is complete");
}

TEST_F(RoutingServiceWire, OversizedRequestIsRefusedWithItsLength) {
  // A valid UpdateWaypointsRequest one byte over the limit: its handler would answer UNIMPLEMENTED.
  UpdateWaypointsRequest request;
  // Starts 16 bytes short of the limit to leave room for tags and lengths, then grows the label a
  // byte at a time until the serialized size reaches limit + 1; the ASSERT catches a jump past it
  // if a length prefix grows.
  request.mutable_destination()->set_label(std::string(kMaxRequestMessageBytes - 16, 'a'));
  std::string bytes = request.SerializeAsString();
  while (bytes.size() < kMaxRequestMessageBytes + 1) {
    request.mutable_destination()->mutable_label()->push_back('a');
    bytes = request.SerializeAsString();
  }
  ASSERT_EQ(bytes.size(), kMaxRequestMessageBytes + 1);

  const RawReply reply = call(path("UpdateWaypoints"), bytes);
  EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::OUT_OF_RANGE);
  // The message gives the size found, limit + 1, followed by the limit itself.
  EXPECT_EQ(reply.status.error_message(),
            "Error, message length too large: found 4194305 bytes, the limit is: 4194304 bytes");

  // Exactly at the limit is accepted and reaches the handler.
  request.mutable_destination()->mutable_label()->pop_back();
  // One byte shorter passes the size check; UNIMPLEMENTED proves the handler received it.
  EXPECT_EQ(call(path("UpdateWaypoints"), request.SerializeAsString()).status.error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
}

TEST_F(RoutingServiceWire, UndecodableRequestsNeverReachTheHandler) {
  // Each body is sent to UpdateWaypoints, whose handler would answer UNIMPLEMENTED.
  struct Case {
    std::string_view what;
    std::string bytes;
  };
  // Each body is sent as-is; its label says how it is malformed.
  const Case cases[] = {
      {"label that is not UTF-8", std::string("\x12\x05\x1a\x03\xff\xfe\xfd", 7)},
      {"destination sent as a varint", std::string("\x10\x01", 2)},
      {"destination latitude sent as a varint", std::string("\x12\x02\x08\x01", 4)},
      {"field number zero", std::string("\x00\x01", 2)},
      {"truncated length-delimited field", std::string("\x12\x09\x1a\x03", 4)},
      {"truncated varint", std::string("\x20\xff", 2)},
  };
  for (const auto& c : cases) {
    const RawReply reply = call(path("UpdateWaypoints"), c.bytes);
    EXPECT_FALSE(reply.status.ok()) << c.what;
    // Any code but UNIMPLEMENTED shows the handler never ran.
    EXPECT_NE(reply.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << c.what;
    EXPECT_THAT(reply.status.error_message(), HasSubstr("failed to decode")) << c.what;
  }
}

TEST_F(RoutingServiceWire, UnknownFieldsAndPackedOrUnpackedNumbersAreAccepted) {
  struct Case {
    std::string_view what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty request", ""},
      {"unknown varint field 99", std::string("\x98\x06\x07", 3)},
      {"unknown length-delimited field 7", std::string("\x3a\x02hi", 4)},
      // PlanRouteWaypoint.type = 1 inside destination (field 2).
      {"known nested field", std::string("\x12\x02\x20\x01", 4)},
  };
  for (const auto& c : cases) {
    // UNIMPLEMENTED here means each body decoded and reached the handler.
    EXPECT_EQ(call(path("UpdateWaypoints"), c.bytes).status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << c.what;
  }

  // StartNavigationRequest.initial_route.segment_max_speed_kmh (field 18), packed and unpacked.
  const std::string packed("\x0a\x05\x92\x01\x02\x32\x50", 7);
  // Both encodings must decode to the same two speeds before the server is asked to accept them.
  const std::string unpacked("\x0a\x06\x90\x01\x32\x90\x01\x50", 8);
  for (const auto& bytes : {packed, unpacked}) {
    StartNavigationRequest decoded;
    ASSERT_TRUE(decoded.ParseFromString(bytes));
    EXPECT_THAT(decoded.initial_route().segment_max_speed_kmh(), testing::ElementsAre(50u, 80u));
    // StartNavigation streams and keeps the call open, so this call ends at its one-second
    // deadline; only the absence of decode and INVALID_ARGUMENT errors is checked.
    const RawReply reply = call(path("StartNavigation"), bytes, std::chrono::seconds(1));
    EXPECT_THAT(reply.status.error_message(), testing::Not(HasSubstr("decode")));
    EXPECT_NE(reply.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << "the route was not read";
  }
}

TEST_F(RoutingServiceWire, EveryMethodIsRoutedToItsHandler) {
  // An empty PlanRouteV2 request is refused in its answer, never with an error status.
  const RawReply plan = call(path("PlanRouteV2"), "");
  ASSERT_TRUE(plan.status.ok()) << plan.status.error_message();
  PlanRouteResponse refused;
  ASSERT_TRUE(refused.ParseFromString(plan.body));
  EXPECT_FALSE(refused.success());
  EXPECT_EQ(refused.message(), "missing current_position");
  // An empty request has no position, so the GPS precheck failure is set in the answer.
  EXPECT_EQ(refused.precheck_failure(), KEPLO_ROUTE_PRECHECK_GPS_MISSING_OR_STALE);

  const RawReply start = call(path("StartNavigation"), "");
  // Without initial_route the stream is refused with INVALID_ARGUMENT before any update is sent.
  EXPECT_EQ(start.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(start.status.error_message(), "initial_route required");
  // Stopping when nothing runs succeeds, also twice.
  for (int i = 0; i < 2; ++i) {
    const RawReply stop = call(path("StopNavigation"), "");
    EXPECT_TRUE(stop.status.ok()) << stop.status.error_message();
    // An empty reply message serializes to no bytes.
    EXPECT_EQ(stop.body, "");
  }
}

// A field set to 0 is present and serialized, unlike an unset one, which is what lets the precheck
// tell absent from zero.
TEST(ExplicitPresence, OptionalFieldsTellAbsentFromZero) {
  KeploCurrentPosition without;
  KeploCurrentPosition with_zero;
  with_zero.set_horizontal_accuracy_m(0.0);
  EXPECT_FALSE(without.has_horizontal_accuracy_m());
  EXPECT_TRUE(with_zero.has_horizontal_accuracy_m());
  EXPECT_NE(without.SerializeAsString(), with_zero.SerializeAsString());

  KeploEvRouteRequest request;
  EXPECT_FALSE(request.has_vehicle_can_snapshot_unix_ms());
  request.set_vehicle_can_snapshot_unix_ms(0);
  EXPECT_TRUE(request.has_vehicle_can_snapshot_unix_ms());
}

}  // namespace
}  // namespace keplo_router

namespace keplo_router {
namespace {

TEST_F(RoutingServiceWire, ANavigationStreamCancelledAtAnyPointEndsCleanly) {
  auto stub = KeploEvRoutingService::NewStub(channel_);
  StartNavigationRequest start;
  for (int i = 0; i < 3; ++i) {
    LatLon* point = start.mutable_initial_route()->add_route_polyline();
    point->set_latitude(47.0);
    point->set_longitude(9.0 + 0.01 * i);
  }
  // The first update of a session reports this total distance as remaining.
  start.mutable_initial_route()->set_total_distance_m(1517.0);
  // Cancelled before reading anything, after the first update, and after a few more.
  for (const int reads : {0, 1, 3}) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    auto stream = stub->StartNavigation(&context, start);
    NavigationUpdate update;
    for (int i = 0; i < reads; ++i) ASSERT_TRUE(stream->Read(&update)) << reads;
    // Reads are drained until Read returns false, then Finish must report CANCELLED.
    context.TryCancel();
    while (stream->Read(&update)) {
    }
    EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::CANCELLED) << reads;
  }
  // The service still navigates: a new session streams at once.
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  auto stream = stub->StartNavigation(&context, start);
  NavigationUpdate update;
  ASSERT_TRUE(stream->Read(&update));
  // The new session streams its first update at once, with the route's full distance remaining.
  EXPECT_EQ(update.remaining_distance_m(), 1517.0);
  grpc::ClientContext stop_context;
  google::protobuf::Empty empty;
  // StopNavigation ends the running session, whose stream then finishes OK rather than CANCELLED.
  ASSERT_TRUE(stub->StopNavigation(&stop_context, StopNavigationRequest{}, &empty).ok());
  while (stream->Read(&update)) {
  }
  EXPECT_TRUE(stream->Finish().ok());
}

}  // namespace
}  // namespace keplo_router

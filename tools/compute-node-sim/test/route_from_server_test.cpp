// A route planned by a routing server: a stand-in PlanRoute answers with
// OpenStreetMap node ids, which come back as the graph's positions.

#include <gmock/gmock.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>
#include <keplo_router.grpc.pb.h>
#include <unistd.h>

#include <compute_node_sim/route_from_server.hpp>
#include <filesystem>
#include <mutex>
#include <tolvane_routing/graph_writer.hpp>

namespace compute_node_sim {
namespace {

using testing::HasSubstr;

// Answers PlanRoute with fixed node ids and keeps the request it was sent.
class StandInPlanner final : public keplo_router::KeploEvRoutingService::Service {
 public:
  // Keeps the one response every PlanRoute call gets.
  explicit StandInPlanner(keplo_router::KeploEvRouteResponse answer) : answer_(std::move(answer)) {}

  // PlanRoute runs on a server thread while the test reads request() from its own thread, so both
  // take the mutex.
  grpc::Status PlanRoute(grpc::ServerContext*, const keplo_router::KeploEvRouteRequest* request,
                         keplo_router::KeploEvRouteResponse* response) override {
    std::lock_guard lock(mutex_);
    request_ = *request;
    *response = answer_;
    return grpc::Status::OK;
  }

  // Returns a copy of the last request received, taken under the lock.
  keplo_router::KeploEvRouteRequest request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  keplo_router::KeploEvRouteResponse answer_;
  std::mutex mutex_;
  keplo_router::KeploEvRouteRequest request_;
};

class PlannedRoute : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "compute-node-sim-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // Three nodes in a row northwards, OSM ids 1001..1003.
    tolvane_routing::GraphDescription road;
    // Each node is latitude, longitude and OSM id; edges refer to nodes by index 0 to 2. 1112 m is
    // about 0.01° of latitude.
    road.nodes = {{47.14, 9.52, 1001}, {47.15, 9.52, 1002}, {47.16, 9.52, 1003}};
    road.edges = {{.from = 0, .to = 1, .length_m = 1112.0}, {.from = 1, .to = 2, .length_m = 1112.0}};
    ASSERT_TRUE(tolvane_routing::write_graph(road, dir_ / "graph.bin"));
  }
  void TearDown() override {
    // A deadline of now cancels pending calls at once rather than waiting. server_ is empty if
    // serve was never called.
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
    std::filesystem::remove_all(dir_);
  }

  RouteRequest serve(keplo_router::KeploEvRouteResponse answer) {
    planner_ = std::make_unique<StandInPlanner>(std::move(answer));
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system choose a free port, which gRPC writes into `port` once BuildAndStart
    // binds it; 0 afterwards means no port was bound.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(planner_.get());
    server_ = builder.BuildAndStart();
    EXPECT_NE(port, 0);
    // The trip runs from the first node to the last.
    return RouteRequest{.server = fmt::format("127.0.0.1:{}", port),
                        .from = {47.14, 9.52},
                        .to = {47.16, 9.52},
                        .graph = dir_ / "graph.bin",
                        .connect_timeout = std::chrono::seconds(10),
                        .call_timeout = std::chrono::seconds(10)};
  }

  // A successful answer listing the given OSM ids in order.
  static keplo_router::KeploEvRouteResponse route_of(std::initializer_list<std::int64_t> osm_ids) {
    keplo_router::KeploEvRouteResponse response;
    response.set_success(true);
    for (const auto id : osm_ids) response.add_osm_node_ids(id);
    return response;
  }

  std::filesystem::path dir_;
  std::unique_ptr<StandInPlanner> planner_;
  std::unique_ptr<grpc::Server> server_;
};

TEST_F(PlannedRoute, NodeIdsBecomeTheGraphsPositions) {
  const auto request = serve(route_of({1001, 1002, 1003}));
  // Wall time before the call, so the fix time stamped into the request can be shown to be no
  // earlier.
  const auto before_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const auto positions = fetch_route(request);
  ASSERT_TRUE(positions) << positions.error().to_string();
  ASSERT_EQ(positions->size(), 3u);
  // The graph stores positions as 32-bit floats.
  EXPECT_NEAR((*positions)[0].lat, 47.14, 1e-5);
  EXPECT_NEAR((*positions)[1].lat, 47.15, 1e-5);
  EXPECT_NEAR((*positions)[2].lat, 47.16, 1e-5);
  EXPECT_NEAR((*positions)[2].lon, 9.52, 1e-5);

  // The request says where the car is now and where it goes.
  const auto sent = planner_->request();
  EXPECT_EQ(sent.current_position().latitude(), 47.14);
  EXPECT_EQ(sent.current_position().longitude(), 9.52);
  EXPECT_GE(sent.current_position().fix_time_unix_ms(), before_ms);
  // The request carries the same time for the CAN snapshot as for the position fix.
  EXPECT_EQ(sent.vehicle_can_snapshot_unix_ms(), sent.current_position().fix_time_unix_ms());
  ASSERT_EQ(sent.waypoints_size(), 1);
  EXPECT_EQ(sent.waypoints(0).latitude(), 47.16);
  EXPECT_EQ(sent.waypoints(0).longitude(), 9.52);
}

TEST_F(PlannedRoute, RefusalsAndForeignNodesAreErrors) {
  keplo_router::KeploEvRouteResponse refused;
  refused.set_success(false);
  refused.set_message("no route found");
  const auto refusal = fetch_route(serve(refused));
  ASSERT_FALSE(refusal);
  EXPECT_THAT(refusal.error().to_string(), HasSubstr("refused the route: no route found"));

  // The first server is shut down before serve replaces planner_ and server_, so the old service
  // is not destroyed while the old server still serves it.
  server_->Shutdown(std::chrono::system_clock::now());
  // 4242 is not a node of the written graph, so the error names both that id and the graph file.
  const auto foreign = fetch_route(serve(route_of({1001, 4242})));
  ASSERT_FALSE(foreign);
  EXPECT_THAT(foreign.error().to_string(), HasSubstr("OSM node 4242"));
  EXPECT_THAT(foreign.error().to_string(), HasSubstr((dir_ / "graph.bin").string()));
}

}  // namespace
}  // namespace compute_node_sim

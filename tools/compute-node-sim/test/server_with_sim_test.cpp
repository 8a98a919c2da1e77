// The real keplo-router-server following the real compute-node-sim: it
// subscribes to both streams, survives the simulator's restart (ended streams,
// failed connects while it is down, connected again once it is back), and
// plans routes all the while.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <keplo_router.grpc.pb.h>
#include <spine_overlay/overlay_writer.hpp>
#include <tolvane_routing/graph_writer.hpp>

#include <gtest/gtest.h>

#include "support/child_process.hpp"

namespace {

using keplo_test::ChildProcess;
using namespace std::chrono_literals;

const std::string kServer = KEPLO_SERVER_BINARY;
const std::string kSimulator = COMPUTE_NODE_SIM_BINARY;

class ServerWithSimulator : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "server-with-sim-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // Two nodes 1.1 km apart joined both ways, each its own cluster of the overlay.
    tolvane_routing::GraphDescription road;
    road.nodes = {{47.14, 9.52, 1001}, {47.15, 9.52, 1002}};
    road.edges = {{.from = 0, .to = 1, .length_m = 1112.0}, {.from = 1, .to = 0, .length_m = 1112.0}};
    ASSERT_TRUE(tolvane_routing::write_graph(road, dir_ / "graph.bin"));
    spine_overlay::OverlayDescription overlay;
    overlay.node_count = 2;
    overlay.edge_count = 2;
    overlay.clusters = {{47.14f, 9.52f, {0}}, {47.15f, 9.52f, {1}}};
    overlay.candidates = {{.entry_node = 0, .exit_node = 1, .cost_car_distance = 1112.0f},
                          {.entry_node = 1, .exit_node = 0, .cost_car_distance = 1112.0f}};
    overlay.adjacency = {{{1, 0}}, {{0, 1}}};
    ASSERT_TRUE(spine_overlay::write_overlay(overlay, dir_ / "overlay.bin"));
    std::ofstream(dir_ / "drive.json") << "[[47.14, 9.52], [47.15, 9.52]]";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

// Counts the lines of `text` that hold `fragment`.
int lines_with(const std::string& text, const std::string& fragment) {
  int found = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++found;
  return found;
}

TEST_F(ServerWithSimulator, FollowsTheComputeNodeThroughARestartAndServesThroughout) {
  const int sim_port = keplo_test::free_loopback_port();
  const std::string compute_node = fmt::format("http://127.0.0.1:{}", sim_port);
  // Up for 2 s, down for 6 s, then up again.
  ChildProcess simulator(kSimulator, {"--route-json", (dir_ / "drive.json").string(), "--listen",
                                      fmt::format("127.0.0.1:{}", sim_port), "--gps-hz", "5", "--telemetry-hz", "5",
                                      "--restart-after", "2", "--restart-pause", "6"});
  const int port = keplo_test::free_loopback_port();
  const std::string listen = fmt::format("127.0.0.1:{}", port);
  ChildProcess server(kServer, {"--spine-global-graph", (dir_ / "graph.bin").string(), "--spine-overlay",
                                (dir_ / "overlay.bin").string(), "--listen", listen, "--allow-missing-can",
                                "--compute-node", compute_node});
  ASSERT_TRUE(server.wait_for_stdout("GPS stream connected to " + compute_node + "\n", 20s)) << server.stdout_text();
  ASSERT_TRUE(server.wait_for_stdout("Vehicle telemetry stream connected to " + compute_node + "\n", 20s))
      << server.stdout_text();

  // The simulator goes away: both streams end, and connecting fails while it is down.
  ASSERT_TRUE(server.wait_for_stdout("GPS stream ended, reconnecting\u2026\n", 20s)) << server.stdout_text();
  ASSERT_TRUE(server.wait_for_stdout("Vehicle telemetry stream ended, reconnecting\u2026\n", 20s));
  ASSERT_TRUE(server.wait_for_stdout("telemetry connect to " + compute_node + ": ", 20s)) << server.stdout_text();

  // Routes are planned while the compute node is down.
  auto stub = keplo_router::KeploEvRoutingService::NewStub(
      grpc::CreateChannel(listen, grpc::InsecureChannelCredentials()));
  keplo_router::KeploEvRouteRequest request;
  request.mutable_current_position()->set_latitude(47.14);
  request.mutable_current_position()->set_longitude(9.52);
  request.mutable_current_position()->set_fix_time_unix_ms(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  request.add_waypoints()->set_latitude(47.15);
  request.mutable_waypoints(0)->set_longitude(9.52);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 20s);
  keplo_router::KeploEvRouteResponse response;
  ASSERT_TRUE(stub->PlanRoute(&context, request, &response).ok());
  EXPECT_TRUE(response.success()) << response.message();

  // Back up: both streams are connected again.
  const auto connected_twice = [&](const std::string& stream) {
    for (int i = 0; i < 300; ++i) {
      if (lines_with(server.stdout_text(), stream + " stream connected to " + compute_node) >= 2) return true;
      server.wait_for_stdout("\x01", 100ms);  // reads what the server wrote meanwhile
    }
    return false;
  };
  EXPECT_TRUE(connected_twice("GPS")) << server.stdout_text();
  EXPECT_TRUE(connected_twice("Vehicle telemetry")) << server.stdout_text();
}

}  // namespace

// The real keplo-router-server following the real compute-node-sim: it
// subscribes to both streams, survives the simulator's restart (ended streams,
// failed connects while it is down, connected again once it is back), and
// plans routes all the while.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <algorithm>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <keplo_router.grpc.pb.h>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/two_node_region.hpp"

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
    ASSERT_TRUE(keplo_test::write_two_node_region(dir_));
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
  // Up for 4 s, down for 6 s, then up again. The server starts once the simulator serves, so
  // that its first connect finds it, well before the restart.
  ChildProcess simulator(kSimulator, {"--route-json", (dir_ / "drive.json").string(), "--listen",
                                      fmt::format("127.0.0.1:{}", sim_port), "--gps-hz", "5", "--telemetry-hz", "5",
                                      "--restart-after", "4", "--restart-pause", "6"});
  ASSERT_TRUE(simulator.wait_for_stdout("compute node simulator serving", 20s)) << simulator.stderr_text();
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
  const keplo_router::KeploEvRouteRequest request = keplo_test::plan_route_across_two_nodes();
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

namespace {

TEST_F(ServerWithSimulator, PlanRouteV2StartsFromTheChargeTheComputeNodeReports) {
  const int sim_port = keplo_test::free_loopback_port();
  const std::string compute_node = fmt::format("http://127.0.0.1:{}", sim_port);
  // Driving at walking pace: the charge stays at 37 % for the whole test.
  ChildProcess simulator(kSimulator, {"--route-json", (dir_ / "drive.json").string(), "--listen",
                                      fmt::format("127.0.0.1:{}", sim_port), "--soc", "37", "--speed-kmh", "1",
                                      "--telemetry-hz", "10"});
  ASSERT_TRUE(simulator.wait_for_stdout("compute node simulator serving", 20s)) << simulator.stderr_text();
  const std::string listen = fmt::format("127.0.0.1:{}", keplo_test::free_loopback_port());
  ChildProcess server(kServer, {"--spine-global-graph", (dir_ / "graph.bin").string(), "--spine-overlay",
                                (dir_ / "overlay.bin").string(), "--listen", listen, "--compute-node", compute_node});
  ASSERT_TRUE(server.wait_for_stdout("Vehicle telemetry stream connected to " + compute_node + "\n", 20s))
      << server.stdout_text();

  auto stub = keplo_router::KeploEvRoutingService::NewStub(
      grpc::CreateChannel(listen, grpc::InsecureChannelCredentials()));
  keplo_router::PlanRouteRequest request;
  request.mutable_current_position()->set_latitude(47.14);
  request.mutable_current_position()->set_longitude(9.52);
  request.mutable_destination()->set_latitude(47.15);
  request.mutable_destination()->set_longitude(9.52);
  // initial_soc_percent left at 0: the vehicle's own charge is used. The first
  // telemetry message may still be on its way; wait for it.
  keplo_router::PlanRouteResponse response;
  for (int attempt = 0; attempt < 100; ++attempt) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 20s);
    ASSERT_TRUE(stub->PlanRouteV2(&context, request, &response).ok());
    ASSERT_TRUE(response.success()) << response.message();
    if (response.legs(0).departure_soc_percent() > 0.0) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NEAR(response.legs(0).departure_soc_percent(), 37.0, 0.1);
  EXPECT_LT(response.arrival_soc_percent(), response.legs(0).departure_soc_percent());
}

}  // namespace

namespace {

TEST_F(ServerWithSimulator, ANavigationSessionFollowsTheDriveThroughADetourAndTheComputeNodesRestart) {
  const int sim_port = keplo_test::free_loopback_port();
  const std::string compute_node = fmt::format("http://127.0.0.1:{}", sim_port);
  // 1.1 km at 36 km/h, 5 times real speed: 22 s. From 0.2 km the car leaves the road by
  // up to 300 m for 600 m (about 12 s); after 4 s the compute node goes away for 3 s.
  ChildProcess simulator(kSimulator, {"--route-json", (dir_ / "drive.json").string(), "--listen",
                                      fmt::format("127.0.0.1:{}", sim_port), "--speed-kmh", "36", "--time-scale",
                                      "5", "--gps-hz", "10", "--telemetry-hz", "10", "--detour-at-km", "0.2",
                                      "--detour-m", "300", "--detour-length-m", "600", "--restart-after", "4",
                                      "--restart-pause", "3"});
  ASSERT_TRUE(simulator.wait_for_stdout("compute node simulator serving", 20s)) << simulator.stderr_text();
  const std::string listen = fmt::format("127.0.0.1:{}", keplo_test::free_loopback_port());
  ChildProcess server(kServer, {"--spine-global-graph", (dir_ / "graph.bin").string(), "--spine-overlay",
                                (dir_ / "overlay.bin").string(), "--listen", listen, "--compute-node", compute_node,
                                "--nav-update-interval-ms", "200", "--offroute-watchdog-interval-ms", "200"});
  ASSERT_TRUE(server.wait_for_stdout("GPS stream connected to " + compute_node + "\n", 20s)) << server.stdout_text();

  auto stub = keplo_router::KeploEvRoutingService::NewStub(
      grpc::CreateChannel(listen, grpc::InsecureChannelCredentials()));
  keplo_router::PlanRouteRequest trip;
  trip.mutable_current_position()->set_latitude(47.14);
  trip.mutable_current_position()->set_longitude(9.52);
  trip.mutable_destination()->set_latitude(47.15);
  trip.mutable_destination()->set_longitude(9.52);
  keplo_router::StartNavigationRequest start;
  {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 20s);
    ASSERT_TRUE(stub->PlanRouteV2(&context, trip, start.mutable_initial_route()).ok());
    ASSERT_TRUE(start.initial_route().success()) << start.initial_route().message();
  }

  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 14s);
  auto stream = stub->StartNavigation(&context, start);
  keplo_router::NavigationUpdate update;
  double least_remaining_m = 1e9;
  int off_route_notices = 0;
  std::vector<double> update_times_s;
  const auto started = std::chrono::steady_clock::now();
  while (stream->Read(&update)) {
    update_times_s.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (update.update_kind() == 2) ++off_route_notices;
    if (update.update_kind() == 1) least_remaining_m = std::min(least_remaining_m, update.remaining_distance_m());
  }
  EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_LT(least_remaining_m, 1112.0 - 300.0) << "the session follows the car along the road";
  EXPECT_EQ(off_route_notices, 1) << server.stdout_text();
  // While the compute node is down (3 s of the 14) updates keep coming from the last
  // snapshot, on the ETA cadence of 200 ms: the stream never falls silent.
  ASSERT_GE(update_times_s.size(), 20u);
  double longest_gap_s = 0.0;
  for (std::size_t i = 1; i < update_times_s.size(); ++i) {
    longest_gap_s = std::max(longest_gap_s, update_times_s[i] - update_times_s[i - 1]);
  }
  EXPECT_LT(longest_gap_s, 1.5);
  EXPECT_TRUE(server.wait_for_stdout("GPS stream ended, reconnecting\u2026\n", 1s)) << server.stdout_text();
  EXPECT_TRUE(server.wait_for_stdout(
      " INFO keplo_router::nav_session: Off-route watchdog: ", 1s));
}

}  // namespace

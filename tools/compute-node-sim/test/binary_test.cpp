// The compute-node-sim executable: exit statuses, its log lines, and the
// restart it can be asked for.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <navigation.grpc.pb.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <tolvane_routing/graph_writer.hpp>

#include "support/child_process.hpp"

namespace {

using keplo_test::ChildProcess;
using keplo_test::ProcessOutput;
using testing::HasSubstr;

// Path to the built executable, given by the build as a macro.
const std::string kBinary = COMPUTE_NODE_SIM_BINARY;
// One bound for every wait in these tests.
constexpr auto kGenerous = std::chrono::seconds(20);

class SimulatorBinary : public testing::Test {
 protected:
  // Each test gets a fresh directory from mkdtemp, holding a three-point route whose legs run 0.01
  // degrees north and then 0.01 degrees east.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "compute-node-sim-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    route_ = dir_ / "route.json";
    std::ofstream(route_) << "[[47.14, 9.52], [47.15, 9.52], [47.15, 9.53]]";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::filesystem::path route_;
};

TEST_F(SimulatorBinary, ServesUntilSigtermThenExitsCleanly) {
  const int port = keplo_test::free_loopback_port();
  // Time scale 20 makes the simulated car move twenty times faster than real time.
  ChildProcess sim(kBinary, {"--route-json", route_.string(), "--listen", fmt::format("127.0.0.1:{}", port),
                             "--gps-hz", "20", "--time-scale", "20"});
  // Waits for the serving line, which comes after the server has bound its port.
  ASSERT_TRUE(sim.wait_for_stdout("compute node simulator serving", kGenerous)) << sim.stderr_text();

  // A subscriber gets fixes from the real process, and its arrival is logged.
  const auto channel =
      grpc::CreateChannel(fmt::format("127.0.0.1:{}", port), grpc::InsecureChannelCredentials());
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kGenerous);
  auto reader = navigation::GpsService::NewStub(channel)->StreamGps(&context, {});
  navigation::GpsUpdate fix;
  ASSERT_TRUE(reader->Read(&fix));
  // The 0.011-degree tolerance lets the car have moved along the first leg, from 47.14 to 47.15,
  // before the first fix arrives.
  EXPECT_NEAR(fix.position().latitude(), 47.14, 0.011);
  EXPECT_TRUE(sim.wait_for_stdout("subscriber connected", kGenerous));

  ::kill(sim.pid(), SIGTERM);
  const ProcessOutput output = sim.wait_for_exit(kGenerous);
  EXPECT_EQ(output.exit_status, 0) << output.stderr_text;
  EXPECT_THAT(output.stdout_text,
              HasSubstr("compute_node_sim: compute node simulator stopped signal=SIGTERM"));
  // The still-open stream is cancelled before its context goes out of scope.
  context.TryCancel();
}

TEST_F(SimulatorBinary, RestartDropsStreamsAndComesBackOnTheSamePort) {
  const int port = keplo_test::free_loopback_port();
  const std::string address = fmt::format("127.0.0.1:{}", port);
  ChildProcess sim(kBinary, {"--route-json", route_.string(), "--listen", address, "--gps-hz", "20",
                             "--restart-after", "0.5", "--restart-pause", "0.5"});
  ASSERT_TRUE(sim.wait_for_stdout("compute node simulator serving", kGenerous)) << sim.stderr_text();
  const auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kGenerous);
    auto reader = navigation::GpsService::NewStub(channel)->StreamGps(&context, {});
    navigation::GpsUpdate fix;
    // Reads until the server drops the stream during the restart.
    while (reader->Read(&fix)) {
    }
    // A stream cut by the server going down finishes as UNAVAILABLE.
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::UNAVAILABLE);
  }
  ASSERT_TRUE(sim.wait_for_stdout("compute node back up after the restart", kGenerous)) << sim.stdout_text();
  grpc::ClientContext context;
  // wait_for_ready makes the call wait for the channel to reconnect instead of failing at once.
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + kGenerous);
  auto reader = navigation::VehicleTelemetryService::NewStub(channel)->StreamVehicleTelemetry(&context, {});
  navigation::VehicleTelemetryUpdate update;
  EXPECT_TRUE(reader->Read(&update));
  // The car kept driving while the compute node was down.
  EXPECT_GT(update.odometer_km(), 12000.0);
  context.TryCancel();
  ::kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.wait_for_exit(kGenerous).exit_status, 0);
}

// Input that parses but can't be loaded exits 1; usage mistakes exit 2. Each case's message is
// looked for in stderr.
TEST_F(SimulatorBinary, BadInputExitsOneAndUsageErrorsExitTwo) {
  std::ofstream(dir_ / "one.json") << "[[47.14, 9.52]]";
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::string message;
  };
  const Case cases[] = {
      {{"--route-json", (dir_ / "missing.json").string()},
       1,
       "Error: load the route: read JSON route " + (dir_ / "missing.json").string()},
      {{"--gpx", route_.string()}, 1, "not a GPX document"},
      {{"--route-json", (dir_ / "one.json").string()}, 1, "at least two distinct positions"},
      {{"--route-from", "47.14,9.52", "--route-to", "47.15,9.52", "--graph", (dir_ / "missing.bin").string()},
       1,
       "missing.bin"},
      {{"--route-json", route_.string(), "--speed-kmh", "-3"}, 2, "error: --speed-kmh"},
      {{"--route-json"}, 2, "Usage: compute-node-sim"},
      {{}, 2, "a route is required"},
  };
  for (const Case& c : cases) {
    const ProcessOutput output = keplo_test::run_to_exit(kBinary, c.args);
    EXPECT_EQ(output.exit_status, c.exit_status) << c.message;
    EXPECT_THAT(output.stderr_text, HasSubstr(c.message));
  }
}

TEST_F(SimulatorBinary, UnreachableRoutingServerIsAnError) {
  tolvane_routing::GraphDescription road;
  // A two-node graph with OSM ids 1001 and 1002 and an edge each way, so the graph opens and the
  // failure has to come from the server.
  road.nodes = {{47.14, 9.52, 1001}, {47.15, 9.52, 1002}};
  road.edges = {{.from = 0, .to = 1, .length_m = 1112.0}, {.from = 1, .to = 0, .length_m = 1112.0}};
  ASSERT_TRUE(tolvane_routing::write_graph(road, dir_ / "graph.bin"));
  // A port free at that moment, with nothing listening on it, so the connect wait runs out.
  const std::string nobody = fmt::format("127.0.0.1:{}", keplo_test::free_loopback_port());
  const ProcessOutput output = keplo_test::run_to_exit(
      kBinary, {"--route-from", "47.14,9.52", "--route-to", "47.15,9.52", "--graph",
                (dir_ / "graph.bin").string(), "--server", nobody, "--connect-timeout-s", "1"});
  EXPECT_EQ(output.exit_status, 1);
  EXPECT_THAT(output.stderr_text,
              HasSubstr("Error: load the route: no routing server answered at " + nobody));
}

}  // namespace

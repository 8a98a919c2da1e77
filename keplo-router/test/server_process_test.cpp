// Start-up of the real keplo-router-server binary: exit statuses, the error
// report on standard error, log lines on standard output, and serving.

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <keplo_router.grpc.pb.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"

namespace {

using keplo_test::ChildProcess;
using keplo_test::ProcessOutput;
using testing::HasSubstr;

const std::string kServer = KEPLO_SERVER_BINARY;
constexpr auto kStartTimeout = std::chrono::seconds(20);

class ServerProcess : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "server-process-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // Placeholder routing files: enough for the presence check, which is all start-up reads of them so far.
    std::ofstream(dir_ / "graph.bin") << "graph";
    std::ofstream(dir_ / "overlay.bin") << "overlay";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<std::string> spine_arguments() const {
    return {"--spine-global-graph", (dir_ / "graph.bin").string(), "--spine-overlay", (dir_ / "overlay.bin").string()};
  }

  static std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  std::filesystem::path dir_;
};

TEST_F(ServerProcess, HelpListsEveryOptionOnStandardOutput) {
  const ProcessOutput output = keplo_test::run_to_exit(kServer, {"--help"});
  EXPECT_EQ(output.exit_status, 0);
  EXPECT_THAT(output.stdout_text, HasSubstr("--offroute-debounce-ticks <OFFROUTE_DEBOUNCE_TICKS>"));
  EXPECT_THAT(output.stdout_text, HasSubstr("[env: KEPLO_ROUTER_LISTEN=]"));
  EXPECT_EQ(output.stderr_text, "");
}

TEST_F(ServerProcess, CommandLineErrorsExitTwoWithUsageOnStandardError) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--gps-max-age-ms", "-1"}, {"--offroute-debounce-ticks", "4294967296"}, {"--nope"}}) {
    const ProcessOutput output = keplo_test::run_to_exit(kServer, arguments);
    EXPECT_EQ(output.exit_status, 2) << arguments[0];
    EXPECT_THAT(output.stderr_text, HasSubstr("Usage: keplo-router-server [OPTIONS]"));
  }
}

TEST_F(ServerProcess, MissingSpinePathsStopStartUpWithStatusOne) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--spine-overlay", (dir_ / "overlay.bin").string()}}) {
    const ProcessOutput output = keplo_test::run_to_exit(kServer, arguments);
    EXPECT_EQ(output.exit_status, 1);
    EXPECT_EQ(output.stderr_text, "Error: --spine-global-graph and --spine-overlay are required\n");
  }
}

TEST_F(ServerProcess, BadVehicleFileIsReportedBeforeMissingSpinePaths) {
  std::ofstream(dir_ / "bad.yaml") << "battery_capacity_kwh: [1, 2]\n";
  const ProcessOutput output = keplo_test::run_to_exit(kServer, {"--vehicle-yaml", (dir_ / "bad.yaml").string()});
  EXPECT_EQ(output.exit_status, 1);
  EXPECT_THAT(output.stderr_text, testing::StartsWith("Error: parse vehicle YAML " + (dir_ / "bad.yaml").string() + ": "));

  // The vehicle name is looked up under the configuration directory, from the environment too.
  const ProcessOutput named = keplo_test::run_to_exit(
      kServer, {}, {{"KEPLO_ROUTER_VEHICLE_NAME", "ghost"}, {"KEPLO_ROUTER_CONFIG_DIR", dir_.string()}});
  EXPECT_EQ(named.exit_status, 1);
  EXPECT_THAT(named.stderr_text,
              HasSubstr("Error: read vehicle YAML " + (dir_ / "vehicles" / "ghost.yaml").string() + ": No such file"));
}

TEST_F(ServerProcess, DistanceOnlyIgnoresTheVehicleFile) {
  const ProcessOutput output =
      keplo_test::run_to_exit(kServer, {"--distance-only", "--vehicle-yaml", (dir_ / "absent.yaml").string()});
  EXPECT_EQ(output.exit_status, 1);
  EXPECT_EQ(output.stderr_text, "Error: --spine-global-graph and --spine-overlay are required\n");
}

TEST_F(ServerProcess, BadListenAddressFailsAfterRoutingDataChecks) {
  const ProcessOutput output = keplo_test::run_to_exit(kServer, concat(spine_arguments(), {"--listen", "not-an-address"}));
  EXPECT_EQ(output.exit_status, 1);
  EXPECT_EQ(output.stderr_text, "Error: invalid socket address syntax\n");
}

TEST_F(ServerProcess, ServesOnTheListenAddressAndWarnsAboutAMissingChargerFile) {
  const int port = keplo_test::free_loopback_port();
  const std::string listen = fmt::format("127.0.0.1:{}", port);
  ChildProcess server(kServer, concat(spine_arguments(), {"--charger-overlay", "/nonexistent.json"}),
                      {{"KEPLO_ROUTER_LISTEN", listen}});
  ASSERT_TRUE(server.wait_for_stdout("keplo-router-server listening", kStartTimeout))
      << server.stdout_text() << server.stderr_text();
  EXPECT_THAT(server.stdout_text(),
              HasSubstr(" WARN keplo_router_server: charger overlay path set but file missing; continuing without "
                        "charger stops path=/nonexistent.json\n"));
  EXPECT_THAT(server.stdout_text(), HasSubstr(" INFO keplo_router_server: keplo-router-server listening addr=" + listen));

  auto stub = keplo_router::KeploEvRoutingService::NewStub(
      grpc::CreateChannel(listen, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + kStartTimeout);
  keplo_router::PlanRouteResponse response;
  const grpc::Status status = stub->UpdateWaypoints(&context, keplo_router::UpdateWaypointsRequest{}, &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "UpdateWaypoints will be wired once Phase 3 nav session is complete");
}

TEST_F(ServerProcess, PortInUseFailsAfterTheListeningLine) {
  const int port = keplo_test::free_loopback_port();
  const std::string listen = fmt::format("127.0.0.1:{}", port);
  ChildProcess first(kServer, concat(spine_arguments(), {"--listen", listen}));
  ASSERT_TRUE(first.wait_for_stdout("keplo-router-server listening", kStartTimeout)) << first.stderr_text();

  // The first server binds just after its log line; give the second one a bound port to collide with.
  auto stub = keplo_router::KeploEvRoutingService::NewStub(
      grpc::CreateChannel(listen, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + kStartTimeout);
  google::protobuf::Empty empty;
  static_cast<void>(stub->StopNavigation(&context, keplo_router::StopNavigationRequest{}, &empty));

  const ProcessOutput second = keplo_test::run_to_exit(kServer, concat(spine_arguments(), {"--listen", listen}));
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_THAT(second.stdout_text, HasSubstr("keplo-router-server listening addr=" + listen));
  EXPECT_THAT(second.stderr_text, HasSubstr("Error: transport error: could not bind " + listen));
}

}  // namespace

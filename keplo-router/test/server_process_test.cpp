// Start-up of the real keplo-router-server binary: exit statuses, the error
// report on standard error, log lines on standard output, and serving.

#include <cmath>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <thread>

#include <fmt/format.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <keplo_router.grpc.pb.h>
#include <spine_overlay/overlay_writer.hpp>
#include <tolvane_routing/graph_writer.hpp>
#include <tolvane_routing/landmarks.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/two_node_region.hpp"

namespace {

using keplo_test::ChildProcess;
using keplo_test::ProcessOutput;
using testing::HasSubstr;

// Path of the server executable that every test here starts, taken from the KEPLO_SERVER_BINARY
// macro.
const std::string kServer = KEPLO_SERVER_BINARY;
// One bound on how long to wait for the server. It covers the listening line, the deadline of each
// RPC whose channel may not be connected yet, and the wait for later log lines.
constexpr auto kStartTimeout = std::chrono::seconds(20);

// Each test gets a fresh temporary directory holding the two-node region and a file that is not a
// graph. The tests then start the server binary either to run to exit or as a child process kept
// alive for RPCs.
class ServerProcess : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place to make a unique directory name, so the pattern must
    // be a writable buffer; its data() is passed rather than a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "server-process-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // spine_arguments and the landmark test open graph.bin and overlay.bin from this directory, so
    // every test that serves depends on this region being written.
    ASSERT_TRUE(keplo_test::write_two_node_region(dir_));
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // test reads it. "overlay" is 7 bytes, which is the size the graph loader reports when it
    // refuses this file.
    std::ofstream(dir_ / "not-a-graph.bin") << "overlay";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // These are the two required routing-data options pointing at the region. Tests add their own
  // options with concat.
  std::vector<std::string> spine_arguments() const {
    return {"--spine-global-graph", (dir_ / "graph.bin").string(), "--spine-overlay", (dir_ / "overlay.bin").string()};
  }

  // The first vector is taken by value, so the caller's vector is left as it was. For example,
  // concat({"--a"}, {"--b", "x"}) gives {"--a", "--b", "x"}.
  static std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // PlanRoute across the two-node region, from node 1002 to node 1001, with a fresh GPS fix.
  static keplo_router::KeploEvRouteResponse plan_across_region(const std::string& listen) {
    // A new channel per call keeps this helper independent of any other client the test holds.
    auto stub = keplo_router::KeploEvRoutingService::NewStub(
        grpc::CreateChannel(listen, grpc::InsecureChannelCredentials()));
    keplo_router::KeploEvRouteRequest request;
    request.mutable_current_position()->set_latitude(47.15);
    request.mutable_current_position()->set_longitude(9.52);
    // The fix time is the current wall-clock time in milliseconds, so the server's GPS-age
    // precheck sees a fresh fix; another test shows an hour-old fix is refused.
    request.mutable_current_position()->set_fix_time_unix_ms(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::chrono::system_clock::now().time_since_epoch())
                                                                 .count());
    // add_waypoints creates the one waypoint, and mutable_waypoints(0) then sets the longitude on
    // that same entry.
    request.add_waypoints()->set_latitude(47.14);
    request.mutable_waypoints(0)->set_longitude(9.52);
    keplo_router::KeploEvRouteResponse response;
    grpc::ClientContext context;
    context.set_wait_for_ready(true);  // the listening line comes just before the port is bound
    // wait_for_ready makes the call wait for the connection instead of failing fast, and this
    // deadline is what stops that wait if the server never binds.
    context.set_deadline(std::chrono::system_clock::now() + kStartTimeout);
    const grpc::Status status = stub->PlanRoute(&context, request, &response);
    // EXPECT rather than ASSERT because the helper returns a value. On failure it still returns
    // the empty response, so the caller's checks fail as well.
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }

  std::filesystem::path dir_;
};

// --help must succeed with status 0, print to standard output only, and name both an option's
// value placeholder and the environment variable for the listen address.
TEST_F(ServerProcess, HelpListsEveryOptionOnStandardOutput) {
  const ProcessOutput output = keplo_test::run_to_exit(kServer, {"--help"});
  EXPECT_EQ(output.exit_status, 0);
  EXPECT_THAT(output.stdout_text, HasSubstr("--offroute-debounce-ticks <OFFROUTE_DEBOUNCE_TICKS>"));
  EXPECT_THAT(output.stdout_text, HasSubstr("[env: KEPLO_ROUTER_LISTEN=]"));
  EXPECT_EQ(output.stderr_text, "");
}

// Each argument set is refused by the parser. The first is a negative value for a millisecond age;
// the second is 4294967296, which is 2^32, one past the largest unsigned 32-bit value; the third
// is an unknown flag. arguments[0] in the failure message shows which case failed.
TEST_F(ServerProcess, CommandLineErrorsExitTwoWithUsageOnStandardError) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--gps-max-age-ms", "-1"}, {"--offroute-debounce-ticks", "4294967296"}, {"--nope"}}) {
    const ProcessOutput output = keplo_test::run_to_exit(kServer, arguments);
    EXPECT_EQ(output.exit_status, 2) << arguments[0];
    EXPECT_THAT(output.stderr_text, HasSubstr("Usage: keplo-router-server [OPTIONS]"));
  }
}

// Both sets parse cleanly, so the exit status is 1 rather than the parser's 2. The missing paths
// are found later at start-up, with the exact one-line report.
TEST_F(ServerProcess, MissingSpinePathsStopStartUpWithStatusOne) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--spine-overlay", (dir_ / "overlay.bin").string()}}) {
    const ProcessOutput output = keplo_test::run_to_exit(kServer, arguments);
    EXPECT_EQ(output.exit_status, 1);
    EXPECT_EQ(output.stderr_text, "Error: --spine-global-graph and --spine-overlay are required\n");
  }
}

// No spine paths are given, yet the error names the vehicle file: the vehicle YAML is read before
// the spine paths are checked. Its capacity is given as a list, which fails to parse.
TEST_F(ServerProcess, BadVehicleFileIsReportedBeforeMissingSpinePaths) {
  std::ofstream(dir_ / "bad.yaml") << "battery_capacity_kwh: [1, 2]\n";
  const ProcessOutput output = keplo_test::run_to_exit(kServer, {"--vehicle-yaml", (dir_ / "bad.yaml").string()});
  EXPECT_EQ(output.exit_status, 1);
  EXPECT_THAT(output.stderr_text, testing::StartsWith("Error: parse vehicle YAML " + (dir_ / "bad.yaml").string() + ": "));

  // The vehicle name is looked up under the configuration directory, from the environment too.
  const ProcessOutput named = keplo_test::run_to_exit(
      kServer, {}, {{"KEPLO_ROUTER_VEHICLE_NAME", "ghost"}, {"KEPLO_ROUTER_CONFIG_DIR", dir_.string()}});
  // Here the vehicle comes only from the environment. The name "ghost" and the configuration
  // directory combine into <dir>/vehicles/ghost.yaml, which does not exist.
  EXPECT_EQ(named.exit_status, 1);
  EXPECT_THAT(named.stderr_text,
              HasSubstr("Error: read vehicle YAML " + (dir_ / "vehicles" / "ghost.yaml").string() + ": No such file"));
}

// With --distance-only, the absent vehicle file is never read: start-up goes straight on to the
// missing spine paths and reports those.
TEST_F(ServerProcess, DistanceOnlyIgnoresTheVehicleFile) {
  const ProcessOutput output =
      keplo_test::run_to_exit(kServer, {"--distance-only", "--vehicle-yaml", (dir_ / "absent.yaml").string()});
  EXPECT_EQ(output.exit_status, 1);
  EXPECT_EQ(output.stderr_text, "Error: --spine-global-graph and --spine-overlay are required\n");
}

// Each case pairs a graph path and an overlay path with the exact standard error expected.
TEST_F(ServerProcess, RoutingDataErrorsCarryTheStartUpContext) {
  const std::string missing = (dir_ / "missing.bin").string();
  const std::string not_a_graph = (dir_ / "not-a-graph.bin").string();
  const std::string graph = (dir_ / "graph.bin").string();
  struct Case {
    std::string graph;
    std::string overlay;
    std::string expected_stderr;
  };
  // In the first case the overlay is bad as well, but only the graph is reported, so the graph is
  // opened first. The "(7 bytes)" is the size of not-a-graph.bin.
  const Case cases[] = {
      {missing, not_a_graph,
       "Error: open global graph " + missing + ": Failed to open graph file: " + missing +
           ": No such file or directory (os error 2)\n"},
      {not_a_graph, not_a_graph,
       "Error: open global graph " + not_a_graph + ": Graph file too small for header (7 bytes)\n"},
      // The overlay loader and start-up each name the file.
      {graph, missing,
       "Error: open spine overlay " + missing + ": open spine overlay " + missing +
           ": No such file or directory (os error 2)\n"},
      {graph, not_a_graph, "Error: open spine overlay " + not_a_graph + ": spine overlay file too small\n"},
  };
  // Each case runs the binary once to exit, with status 1 and nothing else on standard error.
  for (const auto& c : cases) {
    const ProcessOutput output =
        keplo_test::run_to_exit(kServer, {"--spine-global-graph", c.graph, "--spine-overlay", c.overlay});
    EXPECT_EQ(output.exit_status, 1);
    EXPECT_EQ(output.stderr_text, c.expected_stderr);
  }
}

// The spine data here is valid, so the only error left is the listen address. This shows the
// address is parsed only after the routing data has loaded.
TEST_F(ServerProcess, BadListenAddressFailsAfterRoutingDataChecks) {
  const ProcessOutput output = keplo_test::run_to_exit(kServer, concat(spine_arguments(), {"--listen", "not-an-address"}));
  EXPECT_EQ(output.exit_status, 1);
  EXPECT_EQ(output.stderr_text, "Error: invalid socket address syntax\n");
}

TEST_F(ServerProcess, ServesOnTheListenAddressAndWarnsAboutAMissingChargerFile) {
  // The listen address here comes from the KEPLO_ROUTER_LISTEN environment variable rather than
  // --listen, which tests that binding.
  const int port = keplo_test::free_loopback_port();
  const std::string listen = fmt::format("127.0.0.1:{}", port);
  ChildProcess server(kServer, concat(spine_arguments(), {"--charger-overlay", "/nonexistent.json"}),
                      {{"KEPLO_ROUTER_LISTEN", listen}});
  // Standard error is appended to the failure message so a start-up failure shows its reason.
  ASSERT_TRUE(server.wait_for_stdout("keplo-router-server listening", kStartTimeout))
      << server.stdout_text() << server.stderr_text();
  // A charger path that does not exist is only a warning: the server still starts, and logs the
  // path as a field on the line.
  EXPECT_THAT(server.stdout_text(),
              HasSubstr(" WARN keplo_router_server: charger overlay path set but file missing; continuing without "
                        "charger stops path=/nonexistent.json\n"));
  EXPECT_THAT(server.stdout_text(), HasSubstr(" INFO keplo_router_server: keplo-router-server listening addr=" + listen));
  // The subscriber starts before serving, with the default compute-node address.
  const std::string started = " INFO keplo_router_server: telemetry subscriber started compute_node=http://127.0.0.1:50051\n";
  EXPECT_THAT(server.stdout_text(), HasSubstr(started));
  // The subscriber line must come before the listening line. If either were missing, find would
  // give npos, the largest value, so the comparison also catches a missing started line.
  EXPECT_LT(server.stdout_text().find(started), server.stdout_text().find("keplo-router-server listening"));
  EXPECT_THAT(server.stdout_text(), HasSubstr(" INFO tolvane_routing::graph: Opened graph: 2 nodes, 2 edges"));

  auto stub = keplo_router::KeploEvRoutingService::NewStub(
      grpc::CreateChannel(listen, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + kStartTimeout);
  keplo_router::PlanRouteResponse response;
  // UpdateWaypoints is a cheap probe that the service answers over the configured address: it
  // returns UNIMPLEMENTED with a fixed message.
  const grpc::Status status = stub->UpdateWaypoints(&context, keplo_router::UpdateWaypointsRequest{}, &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "UpdateWaypoints will be wired once Phase 3 nav session is complete");
}

TEST_F(ServerProcess, PlanRouteRoutesToTheFirstWaypointAfterThePrechecks) {
  const int port = keplo_test::free_loopback_port();
  const std::string listen = fmt::format("127.0.0.1:{}", port);
  // Unlike the charger test, this passes the address with --listen, and adds --allow-missing-can.
  ChildProcess server(kServer, concat(spine_arguments(), {"--listen", listen, "--allow-missing-can"}));
  ASSERT_TRUE(server.wait_for_stdout("keplo-router-server listening", kStartTimeout)) << server.stderr_text();
  auto stub = keplo_router::KeploEvRoutingService::NewStub(
      grpc::CreateChannel(listen, grpc::InsecureChannelCredentials()));
  // Each call builds its own ClientContext, because gRPC does not allow a context to be reused
  // across RPCs. The shared request and response are passed in by reference so the test can change
  // the request between calls.
  const auto call = [&](const keplo_router::KeploEvRouteRequest& request, keplo_router::KeploEvRouteResponse& response) {
    grpc::ClientContext context;
    context.set_wait_for_ready(true);
    context.set_deadline(std::chrono::system_clock::now() + kStartTimeout);
    return stub->PlanRoute(&context, request, &response);
  };
  // This is taken once. Later the fix time is set one hour (3,600,000 ms) before it to make the
  // fix stale.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();

  keplo_router::KeploEvRouteRequest request;
  request.mutable_current_position()->set_latitude(47.14);
  request.mutable_current_position()->set_longitude(9.52);
  request.mutable_current_position()->set_fix_time_unix_ms(now_ms);
  keplo_router::KeploEvRouteResponse response;
  // Fresh, but nowhere to go.
  EXPECT_EQ(call(request, response).error_code(), grpc::StatusCode::INVALID_ARGUMENT);

  // Two waypoints are added: one on the region at 47.15, 9.52, and one at 0, 0. The route stops at
  // the first, as the node list and the 1112 m length below show.
  for (const auto& [lat, lon] : {std::pair{47.15, 9.52}, {0.0, 0.0}}) {
    auto* waypoint = request.add_waypoints();
    waypoint->set_latitude(lat);
    waypoint->set_longitude(lon);
  }
  ASSERT_TRUE(call(request, response).ok());
  EXPECT_TRUE(response.success()) << response.message();
  EXPECT_EQ(response.message(), "ok");
  EXPECT_EQ(response.route_mode(), 3);
  EXPECT_THAT(response.osm_node_ids(), testing::ElementsAre(1001, 1002));
  EXPECT_DOUBLE_EQ(response.total_distance_m(), 1112.0);
  // The default vehicle on 1.112 km of road without a class (priced as
  // unclassified: 40 km/h, factor 1.15), flat: base 1.112 × 180 = 200.16 Wh,
  // air 1112 × 0.6 × (40 / 3.6)² / 3600 = 22.88 Wh, time 1112 × 4.5 / (40 / 3.6) = 450.36.
  EXPECT_NEAR(response.route_cost(), (200.16 + 22.88 + 450.36) * 1.15, 0.01);
  // The energy is only the base and air terms from the comment above, 223.04 Wh. The time term
  // enters the cost but not the energy.
  EXPECT_NEAR(response.total_energy_wh(), 200.16 + 22.88, 0.01);

  // A client that sends garbage instead of HTTP/2 is dropped; the others are still served.
  for (const std::string_view garbage : {std::string_view("GET / HTTP/1.1\r\n\r\n"),
                                         std::string_view("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\xff\xff\xff\xff\xff\xff")}) {
    // A raw TCP connection bypasses gRPC so the server gets bytes no client library would send.
    // The first is a plain HTTP/1.1 request; the second is the HTTP/2 connection preface followed
    // by stray 0xff bytes.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // htons and htonl put the port and the loopback address into network byte order, as
    // sockaddr_in requires.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const timeval patience{5, 0};  // the server hangs up; never wait forever if it does not
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // The whole garbage string must go out in one write, so the server sees it all before the test
    // waits.
    EXPECT_EQ(::write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    char reply[256];
    // The result is ignored. read returns 0 when the server hangs up, or fails after the 5 s
    // receive timeout; either way the socket is closed and the test moves on.
    static_cast<void>(::read(fd, reply, sizeof reply));
    ::close(fd);
  }
  // The same request as before must still succeed, which shows that dropping the bad clients left
  // the server serving.
  ASSERT_TRUE(call(request, response).ok());
  EXPECT_TRUE(response.success()) << response.message();

  // Absurd coordinates are a refusal, not a crash; a stale fix is a precheck refusal.
  request.mutable_waypoints(0)->set_latitude(std::nan(""));
  // A NaN latitude gets a normal reply with success false and route_mode 0, rather than a
  // transport error.
  ASSERT_TRUE(call(request, response).ok());
  EXPECT_FALSE(response.success());
  EXPECT_EQ(response.route_mode(), 0);
  request.mutable_waypoints(0)->set_latitude(1e308);
  // A latitude of 1e308 is out of any valid range and is likewise refused inside the reply.
  ASSERT_TRUE(call(request, response).ok());
  EXPECT_FALSE(response.success());
  // The fix is now one hour old, and the reply names the GPS precheck both as text and as the enum
  // value.
  request.mutable_current_position()->set_fix_time_unix_ms(now_ms - 3'600'000);
  ASSERT_TRUE(call(request, response).ok());
  EXPECT_FALSE(response.success());
  EXPECT_EQ(response.message(), "precheck: KeploRoutePrecheckGpsMissingOrStale");
  EXPECT_EQ(response.precheck_failure(), keplo_router::KEPLO_ROUTE_PRECHECK_GPS_MISSING_OR_STALE);
}

// With --distance-only the cost is the road length, 1112 m, and no energy is computed.
// plan_across_region starts at 47.15 and ends at 47.14, so the node order is 1002, 1001: the
// reverse of the PlanRoute test.
TEST_F(ServerProcess, DistanceOnlyPlansTheShortestRouteWithoutEnergy) {
  const std::string listen = fmt::format("127.0.0.1:{}", keplo_test::free_loopback_port());
  ChildProcess server(kServer, concat(spine_arguments(), {"--listen", listen, "--distance-only", "--allow-missing-can"}));
  ASSERT_TRUE(server.wait_for_stdout("keplo-router-server listening", kStartTimeout)) << server.stderr_text();
  const keplo_router::KeploEvRouteResponse response = plan_across_region(listen);
  EXPECT_TRUE(response.success()) << response.message();
  EXPECT_THAT(response.osm_node_ids(), testing::ElementsAre(1002, 1001));
  EXPECT_DOUBLE_EQ(response.route_cost(), 1112.0) << "shortest distance: the cost is the length";
  EXPECT_DOUBLE_EQ(response.total_energy_wh(), 0.0);
}

TEST_F(ServerProcess, LandmarksSteerTheSearchOnlyWhenMadeForThisGraphAndVehicle) {
  // The fixture's graph is opened in this process only to build landmark tables for it.
  auto graph = tolvane_routing::MappedGraph::open(dir_ / "graph.bin");
  ASSERT_TRUE(graph.has_value());
  struct Case {
    tolvane_routing::RoutingProfile made_for;
    std::string log_line;
  };
  // A table built for car_short is accepted by a --distance-only server and logged. One built for
  // the default EV profile is refused, and the server falls back to the reference search.
  const std::vector<Case> cases = {
      {tolvane_routing::CarProfile::car_short(), " INFO keplo_router::spine: Landmarks: 2 for 2 nodes from "},
      {tolvane_routing::EvProfile::from_config({}),
       "does not fit: made for another vehicle profile; routing with the reference search"},
  };
  for (const Case& c : cases) {
    const auto landmarks = dir_ / "region.landmarks";
    // This asks for 4 landmarks; the log line expected for the accepted case reports 2 for this
    // 2-node graph. Each case overwrites the same file before its server starts.
    ASSERT_TRUE(tolvane_routing::LandmarkTable::build(*graph, c.made_for, 4).write(landmarks).has_value());
    const std::string listen = fmt::format("127.0.0.1:{}", keplo_test::free_loopback_port());
    ChildProcess server(kServer, concat(spine_arguments(), {"--listen", listen, "--distance-only", "--allow-missing-can",
                                                            "--search-landmarks", landmarks.string()}));
    ASSERT_TRUE(server.wait_for_stdout("keplo-router-server listening", kStartTimeout)) << server.stderr_text();
    EXPECT_THAT(server.stdout_text(), testing::HasSubstr(c.log_line));
    const keplo_router::KeploEvRouteResponse response = plan_across_region(listen);
    EXPECT_TRUE(response.success()) << response.message();
    // Whether or not the landmarks were accepted, the route cost is the same 1112 m.
    EXPECT_DOUBLE_EQ(response.route_cost(), 1112.0);
  }
}

// The first server prints its listening line and then binds. A second server on the same address
// must print the same line and then fail to bind with status 1.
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
  // The result is ignored. With wait_for_ready, the call's return shows only that the first server
  // has bound the port, so the second server is certain to collide.
  static_cast<void>(stub->StopNavigation(&context, keplo_router::StopNavigationRequest{}, &empty));

  const ProcessOutput second = keplo_test::run_to_exit(kServer, concat(spine_arguments(), {"--listen", listen}));
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_THAT(second.stdout_text, HasSubstr("keplo-router-server listening addr=" + listen));
  EXPECT_THAT(second.stderr_text, HasSubstr("Error: transport error: could not bind " + listen));
}

}  // namespace

namespace {

// Resident and peak resident memory of a process, in MiB, from /proc.
struct ResidentMemory {
  // Both values are in MiB. now_mib is from VmRSS, and peak_mib from VmHWM, the peak since the
  // process started.
  double now_mib = 0.0;
  double peak_mib = 0.0;
};

// Linux reports both lines in kB. stod skips the spaces after the 6-character key and stops at "
// kB". For example, "VmRSS:    20480 kB" gives 20.0. If the file cannot be read, both values stay
// 0.
ResidentMemory resident_memory(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  ResidentMemory memory;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) memory.now_mib = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("VmHWM:")) memory.peak_mib = std::stod(line.substr(6)) / 1024.0;
  }
  return memory;
}

TEST_F(ServerProcess, OversizedRequestsCannotTakeTheServersMemory) {
  const int port = keplo_test::free_loopback_port();
  const std::string listen = fmt::format("127.0.0.1:{}", port);
  ChildProcess server(kServer, concat(spine_arguments(), {"--listen", listen, "--allow-missing-can"}));
  ASSERT_TRUE(server.wait_for_stdout("keplo-router-server listening", kStartTimeout)) << server.stderr_text();

  grpc::ChannelArguments arguments;
  // -1 lifts the client's own send limit. Without it the client would refuse the 200 MiB message
  // locally, and the server would never see it.
  arguments.SetMaxSendMessageSize(-1);
  auto channel = grpc::CreateCustomChannel(listen, grpc::InsecureChannelCredentials(), arguments);
  // Connecting first means the connection's own memory is already counted in the baseline taken
  // next.
  ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + kStartTimeout));
  grpc::GenericStub stub(channel);
  const ResidentMemory before = resident_memory(server.pid());

  // Four clients at once, each sending 200 MB.
  const grpc::Slice huge(std::string(200u << 20, 'a'));
  // The calls live in a std::list because each completion callback holds a reference to its Call.
  // A list never moves its elements as it grows, and a vector would.
  struct Call {
    grpc::ClientContext context;
    grpc::ByteBuffer request;
    grpc::ByteBuffer response;
    std::promise<grpc::Status> done;
  };
  std::list<Call> calls;
  std::vector<std::future<grpc::Status>> statuses;
  // All four calls are started before any status is awaited, so the server faces them at the same
  // time. Each gets 60 s, well beyond the time a refusal takes.
  for (int i = 0; i < 4; ++i) {
    Call& call = calls.emplace_back();
    call.context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    call.request = grpc::ByteBuffer(&huge, 1);
    statuses.push_back(call.done.get_future());
    // The callback runs on a gRPC thread. The promise hands the status to this thread, which
    // blocks on the futures below.
    stub.UnaryCall(&call.context, "/keplo_router.KeploEvRoutingService/PlanRoute", grpc::StubOptions(),
                   &call.request, &call.response, [&call](grpc::Status s) { call.done.set_value(std::move(s)); });
  }
  // The transport resets them: they are over the largest message it takes in at all.
  for (auto& status : statuses) EXPECT_EQ(status.get().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // VmHWM is the peak since start-up, so peak minus the earlier resident figure is the most the
  // requests could have added. The figures are printed so a failing run shows them.
  const ResidentMemory after = resident_memory(server.pid());
  std::fprintf(stderr, "server memory: before %.0f MiB, peak %.0f MiB, after %.0f MiB\n", before.now_mib,
               after.peak_mib, after.now_mib);

  // A generous bound: what four such requests would take whole is 800 MB. Under
  // AddressSanitizer freed memory waits in its quarantine, so the figure means nothing there.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(after.peak_mib - before.now_mib, 150.0);
#endif

  // Within that, a request over the protocol's limit gets its exact refusal.
  {
    // 10u << 20 is 10,485,760 bytes, which is over the 4,194,304-byte (4 MiB) limit in the
    // expected message. It is still small enough to reach the message-size check, unlike the 200
    // MiB requests.
    const grpc::Slice ten_mib(std::string(10u << 20, 'a'));
    Call& call = calls.emplace_back();
    call.context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    call.request = grpc::ByteBuffer(&ten_mib, 1);
    auto status = call.done.get_future();
    stub.UnaryCall(&call.context, "/keplo_router.KeploEvRoutingService/PlanRoute", grpc::StubOptions(),
                   &call.request, &call.response, [&call](grpc::Status s) { call.done.set_value(std::move(s)); });
    const grpc::Status refused = status.get();
    // This one gets OUT_OF_RANGE with the exact limit message, where the 200 MiB requests were
    // reset with RESOURCE_EXHAUSTED.
    EXPECT_EQ(refused.error_code(), grpc::StatusCode::OUT_OF_RANGE);
    EXPECT_EQ(refused.error_message(),
              "Error, message length too large: found 10485760 bytes, the limit is: 4194304 bytes");
  }

  // The server goes on serving.
  auto typed = keplo_router::KeploEvRoutingService::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kStartTimeout);
  keplo_router::PlanRouteResponse response;
  // The channel that sent the oversized requests is reused, so the server must still answer on it.
  EXPECT_EQ(typed->UpdateWaypoints(&context, keplo_router::UpdateWaypointsRequest{}, &response).error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
}

TEST_F(ServerProcess, ABurstOfCallsThatRunOutOfTimeLeavesTheServerServing) {
  const int port = keplo_test::free_loopback_port();
  const std::string listen = fmt::format("127.0.0.1:{}", port);
  ChildProcess server(kServer, concat(spine_arguments(), {"--listen", listen, "--allow-missing-can"}));
  ASSERT_TRUE(server.wait_for_stdout("keplo-router-server listening", kStartTimeout)) << server.stderr_text();
  auto channel = grpc::CreateChannel(listen, grpc::InsecureChannelCredentials());
  ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + kStartTimeout));
  auto stub = keplo_router::KeploEvRoutingService::NewStub(channel);

  // All 500 calls read this one request, which stays alive in this scope until every status has
  // been taken.
  const keplo_router::KeploEvRouteRequest request = keplo_test::plan_route_across_two_nodes();

  // 500 calls sent at once, each given a millisecond: most are over before a worker could take them.
  struct Call {
    grpc::ClientContext context;
    keplo_router::KeploEvRouteResponse response;
    std::promise<grpc::Status> done;
  };
  std::list<Call> calls;
  std::vector<std::future<grpc::Status>> statuses;
  for (int i = 0; i < 500; ++i) {
    Call& call = calls.emplace_back();
    // A 1 ms deadline usually expires before the server can serve the call, so this exercises the
    // paths for calls that are dropped or cancelled unstarted.
    call.context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(1));
    statuses.push_back(call.done.get_future());
    stub->async()->PlanRoute(&call.context, &request, &call.response,
                             [&call](grpc::Status s) { call.done.set_value(std::move(s)); });
  }
  // Every status is awaited, so all 500 calls have finished before the follow-up call and before
  // the list is destroyed.
  for (auto& status : statuses) {
    const auto code = status.get().error_code();
    // CANCELLED when the server, seeing the deadline gone first, dropped the call unstarted.
    EXPECT_TRUE(code == grpc::StatusCode::OK || code == grpc::StatusCode::DEADLINE_EXCEEDED ||
                code == grpc::StatusCode::CANCELLED || code == grpc::StatusCode::RESOURCE_EXHAUSTED)
        << static_cast<int>(code);
  }

  // A normal call with the full timeout must then succeed, which shows that the burst left no
  // worker stuck and no queue full.
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kStartTimeout);
  keplo_router::KeploEvRouteResponse response;
  ASSERT_TRUE(stub->PlanRoute(&context, request, &response).ok());
  EXPECT_TRUE(response.success()) << response.message();
}

}  // namespace

namespace {

TEST_F(ServerProcess, PlanRouteV2PlansWithAndWithoutChargersAndRefusesInItsAnswer) {
  // A charger beside the destination of the two-node road, for a car with CCS.
  std::ofstream(dir_ / "chargers.json")
      << R"([{"id": 5, "source": "test", "lat": 47.1501, "lon": 9.52, "is_fast_ac": false, "is_fast_dc": true,)"
         R"( "operator": "Hilltop", "connector_offers": [{"plug": "ccs", "count": 2, "power_kw": 150}]}])";
  // All refusals below come inside a successful call, so the helper expects an OK status and the
  // test checks only the response.
  const auto plan = [](const std::string& listen, const keplo_router::PlanRouteRequest& request) {
    auto stub = keplo_router::KeploEvRoutingService::NewStub(
        grpc::CreateChannel(listen, grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_wait_for_ready(true);
    context.set_deadline(std::chrono::system_clock::now() + kStartTimeout);
    keplo_router::PlanRouteResponse response;
    const grpc::Status status = stub->PlanRouteV2(&context, request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  };
  keplo_router::PlanRouteRequest request;
  request.mutable_current_position()->set_latitude(47.14);
  request.mutable_current_position()->set_longitude(9.52);
  request.mutable_destination()->set_latitude(47.15);
  request.mutable_destination()->set_longitude(9.52);
  request.mutable_destination()->set_label("Hilltop");
  // The trip starts at 50 % charge. The server's vehicle sets the capacity used to turn energy
  // into percent.
  request.set_initial_soc_percent(50.0);
  // Not read: the server's own vehicle (the built-in one: 75 kWh, charged to 80 %) wins.
  request.mutable_vehicle_config()->set_battery_capacity_kwh(20.0);

  // The same requests go to two fresh servers, one without and one with the charger overlay, each
  // on its own free port.
  for (const bool with_chargers : {false, true}) {
    const std::string listen = fmt::format("127.0.0.1:{}", keplo_test::free_loopback_port());
    auto arguments = concat(spine_arguments(), {"--listen", listen});
    if (with_chargers) arguments = concat(arguments, {"--charger-overlay", (dir_ / "chargers.json").string()});
    ChildProcess server(kServer, arguments);
    ASSERT_TRUE(server.wait_for_stdout("keplo-router-server listening", kStartTimeout)) << server.stderr_text();

    // A copy of the request pins a waypoint at the charger's position with station_id 5, the id in
    // chargers.json, labelled "Top up".
    keplo_router::PlanRouteRequest pinned = request;
    auto* pin = pinned.add_waypoints();
    pin->set_latitude(47.1501);
    pin->set_longitude(9.52);
    pin->set_type(1);
    pin->set_station_id(5);
    pin->set_label("Top up");
    const auto response = plan(listen, pinned);
    ASSERT_TRUE(response.success()) << response.message();
    EXPECT_EQ(response.route_mode(), 3);
    EXPECT_THAT(response.osm_node_ids(), testing::ElementsAre(1001, 1002));
    // 223.04 Wh of driving (see the PlanRoute test) from 75 kWh.
    EXPECT_NEAR(response.legs(0).arrival_soc_percent(), 50.0 - (200.16 + 22.88) / 75000.0 * 100.0, 0.01);
    if (with_chargers) {
      ASSERT_EQ(response.charge_stops_size(), 1);
      EXPECT_EQ(response.charge_stops(0).station_label(), "Top up");
      // The display combines the offer's plug, power and count, here ccs, 150 kW and 2.
      EXPECT_EQ(response.charge_stops(0).station_plug_display(), "CCS 150 kW \u00D7 2");
      EXPECT_TRUE(response.charge_stops(0).is_user_requested());
      // The stop charges up to 80 %. This figure and the 75 kWh capacity are what the request's 20
      // kWh battery does not override.
      EXPECT_NEAR(response.charge_stops(0).departure_soc_percent(), 80.0, 1e-4);
      // The stop is where the trip ends: the forecast arrives with what the road left.
      EXPECT_TRUE(server.wait_for_stdout(" INFO keplo_router::grpc_service: Continuation done: 1.1 km, 1 committed "
                                         "stops, arrival 49.7%", kStartTimeout))
          << server.stdout_text();
    } else {
      // Without the overlay, station 5 is unknown. The plan has no stops, a single leg ending at
      // the destination's label, and no via waypoints.
      EXPECT_EQ(response.charge_stops_size(), 0);
      ASSERT_EQ(response.legs_size(), 1);
      EXPECT_EQ(response.legs(0).end_label(), "Hilltop");
      EXPECT_EQ(response.via_waypoints_size(), 0);
    }

    // A missing position is refused in the reply with a message and the GPS precheck enum, not as
    // a call error.
    keplo_router::PlanRouteRequest lost = request;
    lost.clear_current_position();
    const auto no_position = plan(listen, lost);
    EXPECT_FALSE(no_position.success());
    EXPECT_EQ(no_position.message(), "missing current_position");
    EXPECT_EQ(no_position.precheck_failure(), keplo_router::KEPLO_ROUTE_PRECHECK_GPS_MISSING_OR_STALE);
    keplo_router::PlanRouteRequest nowhere = request;
    nowhere.clear_destination();
    EXPECT_EQ(plan(listen, nowhere).message(), "missing destination");
    keplo_router::PlanRouteRequest crowded = request;
    // 10,000 copies of the destination exceed the limit of 25 named in the message. The reply
    // reports the full count.
    for (int i = 0; i < 10'000; ++i) *crowded.add_waypoints() = request.destination();
    EXPECT_EQ(plan(listen, crowded).message(), "too many waypoints: 10000 (at most 25)");
  }
}

}  // namespace

namespace {

TEST_F(ServerProcess, NavigationStreamsUntilReplacedOrStoppedEvenForAClientThatStoppedReading) {
  const std::string listen = fmt::format("127.0.0.1:{}", keplo_test::free_loopback_port());
  // A 2 ms update interval makes the session send updates quickly, so a client that stops reading
  // soon has many updates pending.
  ChildProcess server(kServer, concat(spine_arguments(), {"--listen", listen, "--nav-update-interval-ms", "2"}));
  ASSERT_TRUE(server.wait_for_stdout("keplo-router-server listening", kStartTimeout)) << server.stderr_text();
  auto stub = keplo_router::KeploEvRoutingService::NewStub(
      grpc::CreateChannel(listen, grpc::InsecureChannelCredentials()));
  // The deadline is recomputed for each call, so later calls get the full timeout too.
  const auto deadline = [] { return std::chrono::system_clock::now() + kStartTimeout; };

  keplo_router::PlanRouteRequest trip;
  trip.mutable_current_position()->set_latitude(47.14);
  trip.mutable_current_position()->set_longitude(9.52);
  trip.mutable_destination()->set_latitude(47.15);
  trip.mutable_destination()->set_longitude(9.52);
  trip.set_initial_soc_percent(60.0);
  keplo_router::PlanRouteResponse plan;
  {
    grpc::ClientContext context;
    context.set_wait_for_ready(true);
    context.set_deadline(deadline());
    // wait_for_ready makes this first call wait until the server has bound the port.
    ASSERT_TRUE(stub->PlanRouteV2(&context, trip, &plan).ok());
    ASSERT_TRUE(plan.success()) << plan.message();
  }
  keplo_router::StartNavigationRequest start;
  *start.mutable_initial_route() = plan;

  grpc::ClientContext first_context;
  first_context.set_deadline(deadline());
  auto first = stub->StartNavigation(&first_context, start);
  keplo_router::NavigationUpdate update;
  // The first update describes the whole plan: the full distance remains, the charge is the
  // request's 60 %, and the only instruction is arrival, since the route is one road.
  ASSERT_TRUE(first->Read(&update));
  EXPECT_EQ(update.update_kind(), 1);
  EXPECT_DOUBLE_EQ(update.remaining_distance_m(), plan.total_distance_m());
  EXPECT_EQ(update.current_soc_percent(), 60.0);
  EXPECT_EQ(update.next_instruction(), "Arrive at destination");
  // A second read shows the stream keeps sending after the first update.
  ASSERT_TRUE(first->Read(&update));

  // A second session replaces the first: its stream ends normally.
  grpc::ClientContext second_context;
  second_context.set_deadline(deadline());
  // Starting a second session with the same plan replaces the first. The first stream is drained
  // until it ends, and must finish OK rather than with an error.
  auto second = stub->StartNavigation(&second_context, start);
  ASSERT_TRUE(second->Read(&update));
  while (first->Read(&update)) {
  }
  EXPECT_TRUE(first->Finish().ok());

  // The second client stops reading while the session would send an update every 2 ms.
  std::this_thread::sleep_for(std::chrono::seconds(4));

  // StopNavigation still ends that session, and again when nothing runs.
  for (int i = 0; i < 2; ++i) {
    // The first StopNavigation ends the second session while its client is not reading. The second
    // runs with no session, and must still return OK.
    grpc::ClientContext context;
    context.set_deadline(deadline());
    google::protobuf::Empty empty;
    EXPECT_TRUE(stub->StopNavigation(&context, keplo_router::StopNavigationRequest{}, &empty).ok());
  }
  // Both sessions end as cancelled: the replaced one and the stopped one.
  EXPECT_TRUE(server.wait_for_stdout(" INFO keplo_router::nav_session: Navigation session cancelled\n", kStartTimeout, 2))
      << server.stdout_text();
  // The client's own transport took in what was sent meanwhile; the stream then ends normally.
  // (That the server holds no more than 32 updates for a client is shown by the session's tests.)
  int backlog = 0;
  while (second->Read(&update)) ++backlog;
  // After the backlog is drained, the stopped stream also finishes OK. At least 32 updates must
  // have arrived while the client was not reading.
  EXPECT_TRUE(second->Finish().ok());
  EXPECT_GE(backlog, 32);

  // Without a route there is nothing to follow; nothing else changes.
  grpc::ClientContext refused_context;
  refused_context.set_deadline(deadline());
  // A request with no initial route yields no updates, and the stream finishes with
  // INVALID_ARGUMENT and a fixed message.
  auto refused = stub->StartNavigation(&refused_context, keplo_router::StartNavigationRequest{});
  EXPECT_FALSE(refused->Read(&update));
  const grpc::Status status = refused->Finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "initial_route required");
}

}  // namespace

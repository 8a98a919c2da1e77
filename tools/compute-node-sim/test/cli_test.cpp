// The command line: defaults, every option reaching its setting, and the
// mistakes that are usage errors.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <compute_node_sim/cli.hpp>

namespace compute_node_sim {
namespace {

using testing::HasSubstr;

// Takes the arguments by value so that brace lists of strings convert.
keplo_support::Result<CommandLine> parse(std::vector<std::string> args) { return parse_command_line(args); }

// Only a route is given, so every other field must hold its default.
TEST(SimulatorCommandLine, DefaultsAreTheRealCarsFigures) {
  const auto line = parse({"--gpx", "drive.gpx"});
  ASSERT_TRUE(line) << line.error().to_string();
  EXPECT_EQ(line->gpx, "drive.gpx");
  EXPECT_EQ(line->listen, "127.0.0.1:50051");
  EXPECT_EQ(line->drive.speed_kmh, 50.0);
  EXPECT_EQ(line->drive.time_scale, 1.0);
  EXPECT_EQ(line->drive.start_soc_percent, 80.0);
  EXPECT_EQ(line->drive.battery_kwh, 60.0);
  EXPECT_EQ(line->drive.consumption_wh_per_km, 160.0);
  EXPECT_EQ(line->drive.start_odometer_km, 12000.0);
  EXPECT_EQ(line->drive.gps_noise_m, 0.0);
  EXPECT_FALSE(line->drive.detour);
  EXPECT_EQ(line->streams.gps_hz, 1.0);
  EXPECT_EQ(line->streams.telemetry_hz, 1.0);
  // Zero for end_after and fail_after means the limit is off.
  EXPECT_EQ(line->streams.end_after, 0u);
  EXPECT_EQ(line->streams.fail_after, 0u);
  EXPECT_FALSE(line->restart_after);
  // The pause has a default of two seconds even when no restart is asked for.
  EXPECT_EQ(line->restart_pause, std::chrono::seconds(2));
}

TEST(SimulatorCommandLine, EveryOptionReachesItsSetting) {
  // Mixes the "--option value" and "--option=value" forms.
  const auto line = parse({"--route-json=r.json",
                           "--speed-kmh",
                           "90",
                           "--time-scale",
                           "10",
                           "--soc",
                           "55.5",
                           "--battery-kwh",
                           "75",
                           "--consumption-wh-per-km",
                           "150",
                           "--actual-consumption-wh-per-km",
                           "210",
                           "--odometer-km",
                           "0",
                           "--gps-hz",
                           "5",
                           "--telemetry-hz=2",
                           "--gps-noise-m",
                           "4",
                           "--detour-at-km",
                           "2.5",
                           "--detour-m",
                           "120",
                           "--detour-length-m",
                           "800",
                           "--end-after",
                           "7",
                           "--fail-after",
                           "9",
                           "--restart-after",
                           "30",
                           "--restart-pause",
                           "0.5",
                           "--no-position-every",
                           "4",
                           "--no-soc-every",
                           "3",
                           "--seed",
                           "42",
                           "--listen",
                           "0.0.0.0:6000",
                           "--progress-every-s",
                           "0",
                           "--verbose"});
  ASSERT_TRUE(line) << line.error().to_string();
  EXPECT_EQ(line->route_json, "r.json");
  EXPECT_EQ(line->drive.speed_kmh, 90.0);
  EXPECT_EQ(line->drive.time_scale, 10.0);
  EXPECT_EQ(line->drive.start_soc_percent, 55.5);
  EXPECT_EQ(line->drive.battery_kwh, 75.0);
  // The drain follows the actual figure.
  EXPECT_EQ(line->drive.consumption_wh_per_km, 210.0);
  EXPECT_EQ(line->drive.start_odometer_km, 0.0);
  EXPECT_EQ(line->streams.gps_hz, 5.0);
  EXPECT_EQ(line->streams.telemetry_hz, 2.0);
  EXPECT_EQ(line->drive.gps_noise_m, 4.0);
  ASSERT_TRUE(line->drive.detour);
  // --detour-at-km is given in kilometres and stored in metres: 2.5 becomes 2500.
  EXPECT_EQ(line->drive.detour->start_m, 2500.0);
  EXPECT_EQ(line->drive.detour->offset_m, 120.0);
  EXPECT_EQ(line->drive.detour->length_m, 800.0);
  EXPECT_EQ(line->streams.end_after, 7u);
  EXPECT_EQ(line->streams.fail_after, 9u);
  EXPECT_EQ(line->restart_after, std::chrono::seconds(30));
  // Fractional seconds are kept: 0.5 becomes 500 ms.
  EXPECT_EQ(line->restart_pause, std::chrono::milliseconds(500));
  EXPECT_EQ(line->streams.no_position_every, 4u);
  EXPECT_EQ(line->streams.no_soc_every, 3u);
  EXPECT_EQ(line->drive.seed, 42u);
  EXPECT_EQ(line->listen, "0.0.0.0:6000");
  // Zero is accepted here; run_simulator treats a zero interval as no progress logs.
  EXPECT_EQ(line->progress_every, std::chrono::milliseconds(0));
  EXPECT_TRUE(line->streams.verbose);
}

TEST(SimulatorCommandLine, PlannedRouteTakesTheServerAndGraph) {
  const auto line = parse({"--route-from", "47.14,9.52", "--route-to", "47.05,9.48", "--graph", "g.bin"});
  ASSERT_TRUE(line) << line.error().to_string();
  ASSERT_TRUE(line->planned);
  EXPECT_EQ(line->planned->from.lat, 47.14);
  EXPECT_EQ(line->planned->to.lon, 9.48);
  EXPECT_EQ(line->planned->graph, "g.bin");
  // The routing server defaults to port 50052 on loopback when --server is not given.
  EXPECT_EQ(line->planned->server, "127.0.0.1:50052");
  const auto elsewhere = parse({"--route-from", "47.14,9.52", "--route-to", "47.05,9.48", "--graph", "g.bin",
                                "--server", "h:1", "--connect-timeout-s", "2.5"});
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->planned->server, "h:1");
  // The test expects 2.5 seconds of connect timeout to come out as exactly three seconds.
  EXPECT_EQ(elsewhere->planned->connect_timeout, std::chrono::seconds(3));
}

TEST(SimulatorCommandLine, MistakesAreUsageErrors) {
  // Every case must fail to parse, and its error text must contain the given substring.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "a route is required"},
      {{"--gpx", "a.gpx", "--route-json", "b.json"}, "give one route"},
      {{"--route-from", "47.1,9.5", "--route-to", "47.2,9.5"}, "needs --route-from, --route-to and --graph"},
      {{"--gpx", "a.gpx", "--route-to", "47.2,9.5"}, "give one route"},
      {{"--route-from", "47.1", "--route-to", "47.2,9.5", "--graph", "g"}, "--route-from takes LAT,LON"},
      {{"--gpx", "a.gpx", "--connect-timeout-s", "3"}, "goes with a planned route"},
      {{"--gpx", "a.gpx", "--speed-kmh", "0"}, "--speed-kmh takes a number above 0"},
      {{"--gpx", "a.gpx", "--speed-kmh", "fast"}, "not 'fast'"},
      {{"--gpx", "a.gpx", "--time-scale", "-2"}, "--time-scale"},
      {{"--gpx", "a.gpx", "--soc", "101"}, "--soc takes a number from 0 to 100"},
      {{"--gpx", "a.gpx", "--gps-hz", "nan"}, "--gps-hz"},
      {{"--gpx", "a.gpx", "--end-after", "0"}, "at least 1"},
      {{"--gpx", "a.gpx", "--fail-after", "2.5"}, "--fail-after"},
      {{"--gpx", "a.gpx", "--detour-at-km", "3"}, "go together"},
      {{"--gpx", "a.gpx", "--detour-m", "50"}, "go together"},
      {{"--gpx", "a.gpx", "--detour-length-m", "50"}, "needs --detour-at-km"},
      {{"--gpx", "a.gpx", "--seed", "-1"}, "--seed"},
      {{"--gpx", "a.gpx", "--bogus", "1"}, "unknown option '--bogus'"},
      {{"--gpx", "a.gpx", "stray"}, "unexpected argument 'stray'"},
      {{"--gpx"}, "a value is required for --gpx"},
      {{"--gpx", ""}, "--gpx needs a value"},
  };
  for (const auto& [args, message] : cases) {
    const auto line = parse(args);
    ASSERT_FALSE(line) << message;
    EXPECT_THAT(line.error().to_string(), HasSubstr(message));
  }
}

TEST(SimulatorCommandLine, HelpStopsParsing) {
  // -h ends parsing with help set, so the unknown option after it is never reported.
  const auto help = parse({"-h", "--bogus"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
}

}  // namespace
}  // namespace compute_node_sim

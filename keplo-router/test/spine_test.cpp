/*
 * Writes a ten-node road graph and a three-cluster overlay to a temporary folder, loads them into
 * a `SpineRoutingContext`, and runs `plan_route_extras_with_hints`. The tests cover when the spine
 * route is kept and when the direct search beats it, which error wins when both fail, the optional
 * trace lines on standard output, and the 80 km limit on the direct search. A last test checks the
 * environment switch that turns loop removal on or off.
 */
#include <keplo_router/spine.hpp>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <fstream>

#include <tolvane_routing/geo.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay_fixtures.hpp"

namespace keplo_router {
namespace {

using namespace spine_overlay::testing_support;
using testing::HasSubstr;

class SpinePlanning : public testing::Test {
 protected:
  // Each test gets freshly written files in its own temporary folder.
  void SetUp() override {
    graph_path_ = dir_.write("graph.bin", encode(road_of_ten()));
    overlay_path_ = dir_.write("overlay.bin", spine_overlay::encode_overlay(three_clusters()));
  }

  // Throws on a load error so the test stops with the loader's message; without a charger file,
  // charge planning is switched off.
  std::shared_ptr<const SpineRoutingContext> load(const std::optional<std::filesystem::path>& chargers = std::nullopt) {
    auto context = SpineRoutingContext::load_with_chargers(graph_path_, overlay_path_, chargers);
    if (!context) throw std::runtime_error(context.error().to_string());
    return *context;
  }

  TempDir dir_;
  std::filesystem::path graph_path_;
  std::filesystem::path overlay_path_;
  const tolvane_routing::RoutingProfile shortest_ = tolvane_routing::CarProfile::car_short();
};

TEST_F(SpinePlanning, LoadsChargersAndNamesEachFileInItsErrors) {
  const auto chargers = dir_.write(
      "chargers.json", R"([{"id": 1, "source": "s", "lat": 47, "lon": 9.02, "is_fast_ac": true, "is_fast_dc": false}])");
  {
    const LogCapture log;
    EXPECT_EQ(load(chargers)->chargers.size(), 1u);
    EXPECT_TRUE(log.contains(" INFO keplo_router::spine: Loaded 1 charger records\n")) << log.text();
  }
  {
    const LogCapture log;
    EXPECT_TRUE(load()->chargers.empty());
    EXPECT_TRUE(log.contains("No charger overlay file specified; charge stop planning disabled")) << log.text();
  }
  // The JSON is cut off, so the error names the file once in the outer context and again in the
  // parse message.
  const auto broken = dir_.write("broken.json", "[{");
  auto failed = SpineRoutingContext::load_with_chargers(graph_path_, overlay_path_, broken);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().to_string(),
              testing::StartsWith("load charger overlay " + broken.string() + ": Failed to parse charger overlay records: " +
                                  broken.string() + ": "));
}

TEST_F(SpinePlanning, ShortLegsKeepTheSpineRouteUnlessTheDirectOneIsStrictlyCheaper) {
  const auto context = load();
  // Node 0 to node 9 along the road: both ways find the same road and cost; the spine route is kept.
  auto route = plan_route_extras_with_hints(shortest_, 100000, context.get(), std::nullopt, std::nullopt, 47.0, 9.0,
                                            47.0, 9.09);
  ASSERT_TRUE(route) << route.error();
  EXPECT_THAT(route->nodes, testing::ElementsAre(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u));
  EXPECT_THAT(route->osm_ids, testing::ElementsAre(100, 101, 102, 103, 104, 105, 106, 107, 108, 109));
  // Nine hops of 760 m between the ten nodes.
  EXPECT_DOUBLE_EQ(route->length_m, 9 * 760.0);

  // Hints replace snapping.
  auto hinted = plan_route_extras_with_hints(shortest_, 100000, context.get(), 3u, 5u, 0.0, 0.0, 0.0, 0.0);
  ASSERT_TRUE(hinted) << hinted.error();
  EXPECT_THAT(hinted->nodes, testing::ElementsAre(3u, 4u, 5u));
}

TEST_F(SpinePlanning, ErrorsOfTheSpineAttemptWinWhenBothFail) {
  // With no context loaded, this error comes back at once.
  EXPECT_EQ(plan_route_extras_with_hints(shortest_, 1000, nullptr, std::nullopt, std::nullopt, 47.0, 9.0, 47.0, 9.09)
                .error(),
            "no spine routing context loaded (--spine-global-graph + --spine-overlay required)");
  const auto context = load();
  // Far out at sea: nothing to snap to, and no direct route either.
  auto lost = plan_route_extras_with_hints(shortest_, 100000, context.get(), std::nullopt, std::nullopt, 47.0, 9.0,
                                           47.0, 9.0 + 0.3);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "spine-first: no routable global-graph node within 5000 m of end");
}

TEST_F(SpinePlanning, TraceLinesGoToStandardOutputOnlyWhenSwitchedOn) {
  const auto context = load();
  // From node 3 to node 7 the spine route detours over the skeleton nodes next to them, so the
  // direct route is strictly cheaper and wins.
  const auto plan = [&] {
    return plan_route_extras_with_hints(shortest_, 100000, context.get(), 3u, 7u, 47.0, 9.03, 47.0, 9.07);
  };

  testing::internal::CaptureStdout();
  auto quiet = plan();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(quiet) << quiet.error();

  // The global flag is reset straight after the capture, so later tests print nothing.
  routing_trace_stdout = true;
  testing::internal::CaptureStdout();
  auto traced = plan();
  const std::string output = testing::internal::GetCapturedStdout();
  routing_trace_stdout = false;

  ASSERT_TRUE(traced) << traced.error();
  EXPECT_THAT(traced->nodes, testing::ElementsAre(3u, 4u, 5u, 6u, 7u));
  // Tracing changes only the output, not the route or its cost.
  EXPECT_EQ(traced->cost, quiet->cost);
  EXPECT_THAT(output, testing::MatchesRegex(
                          "\\[routing\\] plan_route: great-circle 3\\.0 km, spine overlay on global graph, max_steps=100000\n"
                          "\\[routing\\] direct A\\* wins: 3\\.0 km / cost 3040 vs spine [0-9.]+ km / cost [0-9]+\n"));
}

TEST_F(SpinePlanning, TheDirectSearchRunsOnlyBelowEightyKilometres) {
  const auto context = load();
  // The positions only set the trip's great-circle length; the hints fix the nodes 3 and 7, between
  // which the spine route detours and costs more than the direct one.
  const auto latitude_for_km = [](double km) { return 47.0 + km * 1000.0 / 6371000.0 * 180.0 / std::numbers::pi; };
  struct Case {
    double km;
    bool direct;
  };
  for (const Case c : {Case{79.9, true}, Case{80.0, false}, Case{120.0, false}}) {
    const double end_lat = latitude_for_km(c.km);
    // Nudge the 80 km case up past any rounding of the distance formula.
    const double lat = c.km == 80.0 ? std::nextafter(end_lat, 90.0) : end_lat;
    // Makes sure each built distance lands on the intended side of 80000 m before the route is
    // checked.
    ASSERT_EQ(tolvane_routing::great_circle_distance_m(47.0, 9.0, lat, 9.0) >= 80000.0, !c.direct) << c.km;
    auto route = plan_route_extras_with_hints(shortest_, 100000, context.get(), 3u, 7u, 47.0, 9.0, lat, 9.0);
    ASSERT_TRUE(route) << route.error();
    if (c.direct) {
      EXPECT_THAT(route->nodes, testing::ElementsAre(3u, 4u, 5u, 6u, 7u)) << c.km;
      EXPECT_DOUBLE_EQ(route->cost, 3040.0) << c.km;
    } else {
      // The spine route: one hop back to the skeleton node 2 first (a back-and-forth is not a loop).
      EXPECT_THAT(route->nodes, testing::ElementsAre(3u, 2u, 3u, 4u, 5u, 6u, 7u)) << c.km;
      EXPECT_GT(route->cost, 3040.0) << c.km;
    }
  }
}

TEST(LoopRemovalSwitch, OnlyZeroOrUnsetKeepsItOn) {
  struct Case {
    const char* value;  // null: unset
    bool enabled;
  };
  // Loop removal stays on only when the variable is unset or exactly "0"; even an empty value
  // turns it off.
  const Case cases[] = {{nullptr, true}, {"0", true}, {"", false}, {"1", false}, {"no", false}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("KEPLO_DISABLE_LOOP_REMOVAL");
    } else {
      ::setenv("KEPLO_DISABLE_LOOP_REMOVAL", c.value, 1);
    }
    EXPECT_EQ(spine_overlay::loop_removal_enabled(), c.enabled) << (c.value ? c.value : "unset");
  }
  ::unsetenv("KEPLO_DISABLE_LOOP_REMOVAL");
}

}  // namespace
}  // namespace keplo_router

#include <keplo_router/spine.hpp>

#include <cstdlib>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay_fixtures.hpp"

namespace keplo_router {
namespace {

using namespace spine_overlay::testing_support;
using testing::HasSubstr;

class SpinePlanning : public testing::Test {
 protected:
  void SetUp() override {
    graph_path_ = dir_.write("graph.bin", encode(road_of_ten()));
    overlay_path_ = dir_.write("overlay.bin", spine_overlay::encode_overlay(three_clusters()));
  }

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
  EXPECT_DOUBLE_EQ(route->length_m, 9 * 760.0);

  // Hints replace snapping.
  auto hinted = plan_route_extras_with_hints(shortest_, 100000, context.get(), 3u, 5u, 0.0, 0.0, 0.0, 0.0);
  ASSERT_TRUE(hinted) << hinted.error();
  EXPECT_THAT(hinted->nodes, testing::ElementsAre(3u, 4u, 5u));
}

TEST_F(SpinePlanning, ErrorsOfTheSpineAttemptWinWhenBothFail) {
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

TEST(LoopRemovalSwitch, OnlyZeroOrUnsetKeepsItOn) {
  struct Case {
    const char* value;  // null: unset
    bool enabled;
  };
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

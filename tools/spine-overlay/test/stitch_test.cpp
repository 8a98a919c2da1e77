/*
 * Tests the stitching helpers over the ten-node road and the three-cluster overlay: joining node
 * lists, cutting path loops, stitch_spine_route along cluster and candidate paths with its error
 * strings and step budget, per-path length, energy and travel-time sums, and route_leg's error
 * text. The Stitching fixture maps the graph and opens the overlay once per test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spine_overlay/stitch.hpp>

#include "overlay_fixtures.hpp"

namespace spine_overlay {
namespace {

using namespace testing_support;
using testing::ElementsAre;
using tolvane_routing::CarProfile;
using tolvane_routing::EvProfile;
using tolvane_routing::RoutingProfile;

TEST(Join, SharedJunctionsAppearOnce) {
  // The second list's first element is dropped only when it equals the first list's last; an empty
  // side yields the other list unchanged.
  EXPECT_THAT(concat_u32({1, 2, 3}, {3, 4}), ElementsAre(1u, 2u, 3u, 4u));
  EXPECT_THAT(concat_u32({1, 2}, {5, 6}), ElementsAre(1u, 2u, 5u, 6u));
  EXPECT_THAT(concat_u32({}, {7}), ElementsAre(7u));
  EXPECT_THAT(concat_indices({7}, {}), ElementsAre(7u));
  EXPECT_THAT(concat_osm({-1, 5}, {5, 9}), ElementsAre(-1, 5, 9));
}

TEST(RemovePathLoops, CutsLoopsOfThreeOrMoreHops) {
  // a b c d b e: the loop b c d b goes.
  struct Case {
    std::vector<std::uint32_t> path;
    std::vector<std::uint32_t> expected;
  };
  // In the longer case both loops, 1 2 3 1 and 4 5 6 4, are cut, leaving 9 1 4 7.
  const Case cases[] = {
      {{1, 2, 3, 4, 2, 5}, {1, 2, 5}},
      {{1, 2, 1, 3}, {1, 2, 1, 3}},              // one hop out and back stays
      {{1, 2, 3, 2, 4}, {1, 2, 3, 2, 4}},        // two hops stay
      {{1, 2, 1}, {1, 2, 1}},                    // three nodes never change
      {{1, 2, 3, 4, 1}, {1}},                    // a closed loop collapses to its node
      {{9, 1, 2, 3, 1, 4, 5, 6, 4, 7}, {9, 1, 4, 7}},
      {{1, 2, 3, 2, 5, 6, 2, 8}, {1, 2, 3, 2, 8}},  // measured from the latest visit of 2
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> path = c.path;
    remove_path_loops(path);
    EXPECT_EQ(path, c.expected) << testing::PrintToString(c.path);
  }
}

class Stitching : public testing::Test {
 protected:
  void SetUp() override {
    auto graph = open_bytes(dir_, encode(road_of_ten()), "graph.bin");
    ASSERT_TRUE(graph);
    graph_.emplace(std::move(*graph));
    auto overlay = SpineOverlay::open(dir_.write("overlay.bin", encode_overlay(three_clusters())), *graph_);
    ASSERT_TRUE(overlay);
    overlay_.emplace(std::move(*overlay));
  }

  TempDir dir_;
  std::optional<tolvane_routing::MappedGraph> graph_;
  std::optional<SpineOverlay> overlay_;
  const RoutingProfile shortest_ = CarProfile::car_short();
};

TEST_F(Stitching, FollowsTheCandidatesAndJoinsTheLegs) {
  // Clusters 0, 1, 2 are joined by candidates 0 (2 → 4) and 1 (6 → 8), and every node of the road
  // appears once with no repeat at the joins.
  const auto route = stitch_spine_route(*graph_, *overlay_, shortest_, 0, 9, {0, 1, 2}, {0, 1}, 100000);
  ASSERT_TRUE(route) << route.error();
  EXPECT_THAT(route->nodes, ElementsAre(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u));
  EXPECT_THAT(route->osm_ids, ElementsAre(100, 101, 102, 103, 104, 105, 106, 107, 108, 109));
  EXPECT_DOUBLE_EQ(route->length_m, 9 * 760.0);
  // For the shortest-distance car profile the cost equals the length, 6840.
  EXPECT_DOUBLE_EQ(route->cost, 9 * 760.0);
  EXPECT_EQ(route->energy_wh, 0.0);  // the car profile has no energy
  EXPECT_GT(route->time_s, 0.0);
}

TEST_F(Stitching, OneClusterIsOneSearchAndMismatchesAreErrors) {
  // A single cluster with no candidates runs one search straight from 5 to 3, though 3 is no
  // member.
  const auto single = stitch_spine_route(*graph_, *overlay_, shortest_, 5, 3, {1}, {}, 100000);
  ASSERT_TRUE(single);
  EXPECT_THAT(single->nodes, ElementsAre(5u, 4u, 3u));

  struct Case {
    std::vector<std::uint32_t> clusters;
    std::vector<std::uint32_t> candidates;
    std::string error;
  };
  // The cluster path needs exactly one more entry than the candidate list, and every candidate
  // index must be below the 3 the overlay holds.
  const Case cases[] = {
      {{}, {}, "empty cluster path"},
      {{0, 1, 2}, {0}, "cluster path length 3 does not match 1 hops"},
      {{0, 1}, {5}, "invalid candidate index 5"},
  };
  for (const auto& c : cases) {
    const auto route = stitch_spine_route(*graph_, *overlay_, shortest_, 0, 9, c.clusters, c.candidates, 100000);
    ASSERT_FALSE(route) << c.error;
    EXPECT_EQ(route.error(), c.error);
  }
  // A zero step budget fails even though the route exists.
  const auto budget = stitch_spine_route(*graph_, *overlay_, shortest_, 0, 9, {0, 1, 2}, {0, 1}, 0);
  ASSERT_FALSE(budget);
  EXPECT_THAT(budget.error(), testing::StartsWith("Route search hit the step budget (0)."));
}

TEST_F(Stitching, PathSumsSkipHopsWithoutAnEdge) {
  const RoutingProfile ev = EvProfile::from_config({});
  EXPECT_DOUBLE_EQ(graph_path_length_m_pub(*graph_, {0, 1, 2}), 1520.0);
  // 0 → 1 counts 760 and 5 → 6 another 760; the 1 → 5 hop adds nothing.
  EXPECT_DOUBLE_EQ(graph_path_length_m_pub(*graph_, {0, 1, 5, 6}), 1520.0);  // 1 → 5 is no edge
  EXPECT_EQ(graph_path_length_m_pub(*graph_, {3}), 0.0);
  EXPECT_EQ(leg_energy(*graph_, {0, 1, 2}, shortest_), 0.0);
  // Energy skips the missing hop too, so 0 1 5 costs the same as 0 1.
  EXPECT_NEAR(leg_energy(*graph_, {0, 1, 5}, ev), leg_energy(*graph_, {0, 1}, ev), 1e-9);
  EXPECT_GT(leg_energy(*graph_, {0, 1}, ev), 0.0);
}

TEST_F(Stitching, TravelTimeModel) {
  // Primary roads at 80 km/h; every inner node has two ways out, the ends one.
  const RoutingProfile car = CarProfile::car_short();  // empty table: 30 km/h everywhere
  // 760 m at 30 km/h, about 8.33 m/s, takes about 91.2 s.
  EXPECT_DOUBLE_EQ(graph_path_travel_time_s(*graph_, {0, 1}, car), static_cast<double>(760.0f / (30.0f / 3.6f)));

  tolvane_routing::EvConfig config;
  config.forecast_intersection_min_out_degree = 2u;
  const EvProfile ev = EvProfile::from_config(config);
  // 80 km/h: factor 0.95, drive factor 0.88, and half the 3 s delay at node 1 (two ways out).
  const float hop = 760.0f / (0.88f * 80.0f * 0.95f / 3.6f);
  EXPECT_DOUBLE_EQ(graph_path_travel_time_s(*graph_, {0, 1}, ev), static_cast<double>(hop + 1.5f));
  // Node 0 has only one way out: no delay arriving there.
  EXPECT_DOUBLE_EQ(graph_path_travel_time_s(*graph_, {1, 0}, ev), static_cast<double>(hop));
}

TEST_F(Stitching, RouteLegCarriesTheSearchErrorText) {
  tolvane_routing::GraphDescription split = road_of_ten();
  // Without the 4 → 5 edge no path leads from 0 to 9, so the search fails.
  std::erase_if(split.edges, [](const tolvane_routing::GraphEdge& e) { return e.from == 4 && e.to == 5; });
  auto graph = open_bytes(dir_, encode(split), "split.bin");
  ASSERT_TRUE(graph);
  // route_leg passes the search error on as its string form.
  const auto leg = route_leg(*graph, shortest_, 0, 9, 100000, std::nullopt);
  ASSERT_FALSE(leg);
  EXPECT_EQ(leg.error(), tolvane_routing::RouteFindError::no_route().to_string());
}

}  // namespace
}  // namespace spine_overlay

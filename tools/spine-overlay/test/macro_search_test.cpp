/*
 * Tests macro search, candidate costing and node snapping on small fixture graphs. The fixture
 * encodes a road of ten nodes, writes an overlay from a description through encode_overlay, and
 * opens it with SpineOverlay::open, so every case passes through the loader's checks and drops.
 * Calling open again replaces the graph and overlay from the previous call. Damaged overlays are
 * made by editing the three_clusters description before it is written.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <spine_overlay/macro_search.hpp>
#include <spine_overlay/spine_route.hpp>
#include <string>

#include "overlay_fixtures.hpp"

namespace spine_overlay {
namespace {

using namespace testing_support;
using tolvane_routing::CarProfile;
using tolvane_routing::EvProfile;
using tolvane_routing::RoutingProfile;

class MacroSearch : public testing::Test {
 protected:
  void open(const OverlayDescription& description) {
    auto graph = open_bytes(dir_, encode(road_of_ten()), "graph.bin");
    ASSERT_TRUE(graph);
    graph_.emplace(std::move(*graph));
    auto overlay = SpineOverlay::open(dir_.write("overlay.bin", encode_overlay(description)), *graph_);
    ASSERT_TRUE(overlay) << overlay.error().to_string();
    overlay_.emplace(std::move(*overlay));
  }

  TempDir dir_;
  std::optional<tolvane_routing::MappedGraph> graph_;
  std::optional<SpineOverlay> overlay_;
};

TEST_F(MacroSearch, CostsPerProfileAndTollAvoidance) {
  OverlayDescription description = three_clusters();
  // Marks candidate 1 as crossing Swiss tolls by setting the CH bit in its country mask.
  description.candidates[1].country_mask = std::uint64_t{1} << *tolvane_routing::country_code_to_bit("CH");
  open(description);
  CarProfile timed = CarProfile::car_short();
  timed.shortest = false;
  const RoutingProfile shortest = CarProfile::car_short();
  const RoutingProfile ev = EvProfile::from_config({});
  // The shortest car profile, the timed car profile and the EV profile each cost candidate 0 from
  // a different figure.
  EXPECT_EQ(candidate_routing_cost(shortest, *overlay_, 0), 1520.0);
  EXPECT_EQ(candidate_routing_cost(timed, *overlay_, 0), 152.0);
  EXPECT_EQ(candidate_routing_cost(ev, *overlay_, 0), 3040.0);
  // three_clusters holds candidates 0 to 2 (a later test appends index 3), so index 3 is past the
  // end here and costs the maximum double.
  EXPECT_EQ(candidate_routing_cost(ev, *overlay_, 3), std::numeric_limits<double>::max());

  EvProfile avoiding = EvProfile::from_config({});
  avoiding.set_toll_avoid_countries({{"CH", true}});
  EXPECT_EQ(candidate_routing_cost(avoiding, *overlay_, 1), std::numeric_limits<double>::max());
  EXPECT_EQ(candidate_routing_cost(avoiding, *overlay_, 0), 3040.0);  // no tolls on it
  // Avoidance counts only for countries set to true, so avoiding AT alone leaves candidate 1 at
  // its normal cost.
  avoiding.set_toll_avoid_countries({{"AT", true}, {"CH", false}});
  EXPECT_EQ(candidate_routing_cost(avoiding, *overlay_, 1), 3040.0);

  // The only way into cluster 2 uses Swiss tolls.
  avoiding.set_toll_avoid_countries({{"CH", true}});
  EXPECT_FALSE(macro_dijkstra(*overlay_, *graph_, avoiding, 0, 2).has_value());
  EXPECT_EQ(macro_dijkstra(*overlay_, *graph_, ev, 0, 2), (MacroPath{{0, 1, 2}, {0, 1}}));
}

TEST_F(MacroSearch, SameClusterOutOfRangeAndUnreachable) {
  OverlayDescription description = three_clusters();
  // Cluster 2 keeps no outgoing links, so 2 to 0 fails while 1 to 0 still goes by candidate 2.
  description.adjacency[2] = {};  // nothing leaves cluster 2
  open(description);
  const RoutingProfile ev = EvProfile::from_config({});
  EXPECT_EQ(macro_dijkstra(*overlay_, *graph_, ev, 2, 2), (MacroPath{{2}, {}}));
  EXPECT_FALSE(macro_dijkstra(*overlay_, *graph_, ev, 2, 0).has_value());
  EXPECT_FALSE(macro_dijkstra(*overlay_, *graph_, ev, 0, 3).has_value());
  EXPECT_EQ(macro_dijkstra(*overlay_, *graph_, ev, 1, 0), (MacroPath{{1, 0}, {2}}));
}

TEST_F(MacroSearch, InvalidCandidateAndNeighbourIndicesAreNeverUsed) {
  OverlayDescription description = three_clusters();
  // A cheap-looking shortcut to a cluster that does not exist, and one through a candidate that does not exist.
  description.adjacency[0] = {{7, 0}, {2, 99}, {1, 0}};
  // Neighbour 7 and candidate 99 name nothing, so open drops both links with a warning and leaves
  // only {1, 0}; the search then returns the ordinary path.
  open(description);
  const RoutingProfile shortest = CarProfile::car_short();
  EXPECT_EQ(macro_dijkstra(*overlay_, *graph_, shortest, 0, 2), (MacroPath{{0, 1, 2}, {0, 1}}));
}

TEST_F(MacroSearch, NegativeOrUndefinedCostsFromADamagedFileAreNeverUsed) {
  OverlayDescription description = three_clusters();
  // 0 ⇄ 1 as a negative loop would keep the search going round forever.
  description.candidates[0].cost_car_distance = -5.0f;
  description.candidates[2].cost_car_distance = std::numeric_limits<float>::quiet_NaN();
  open(description);
  const RoutingProfile shortest = CarProfile::car_short();
  // Negative and NaN costs both come back as the maximum double, and with candidate 0 among them
  // the search finds no path from 0 to 2.
  EXPECT_EQ(candidate_routing_cost(shortest, *overlay_, 0), std::numeric_limits<double>::max());
  EXPECT_EQ(candidate_routing_cost(shortest, *overlay_, 2), std::numeric_limits<double>::max());
  EXPECT_FALSE(macro_dijkstra(*overlay_, *graph_, shortest, 0, 2).has_value());
}

TEST_F(MacroSearch, ExtremeCostsAndCentresFromADamagedFileEndTheSearch) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  constexpr float kLargest = std::numeric_limits<float>::max();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    std::function<void(OverlayDescription&)> damage;
    std::optional<MacroPath> expected;
  };
  const MacroPath along{{0, 1, 2}, {0, 1}};
  // In the first case, candidate 1 is the only way into cluster 2, so an infinite cost there
  // leaves no path at all.
  const Case cases[] = {
      {"infinite cost", [](OverlayDescription& d) { d.candidates[1].cost_car_distance = kInfinity; },
       std::nullopt},
      // Two of the largest floats still add up to a finite double.
      {"largest costs",
       [](OverlayDescription& d) {
         // About 3.4e38 each, so the pair sums to about 6.8e38, far below the double limit near
         // 1.8e308.
         d.candidates[0].cost_car_distance = d.candidates[1].cost_car_distance = kLargest;
       },
       along},
      {"goal centre not a number", [](OverlayDescription& d) { d.clusters[2].lat = kNaN; }, along},
      {"centres off the globe",
       [](OverlayDescription& d) {
         // Infinite or extreme centres, like the NaN goal centre above, still let the search
         // return the usual path.
         d.clusters[0].lon = kInfinity;
         d.clusters[1].lat = -kLargest;
       },
       along},
      // A loop of free macro edges between clusters 0 and 1 must not keep the search going.
      {"free loop",
       [](OverlayDescription& d) {
         d.candidates[0].cost_car_distance = d.candidates[2].cost_car_distance = 0.0f;
       },
       along},
  };
  const RoutingProfile shortest = CarProfile::car_short();
  for (const auto& c : cases) {
    // Each case starts from a fresh description, so one case's damage does not carry into the
    // next.
    OverlayDescription description = three_clusters();
    c.damage(description);
    open(description);
    EXPECT_EQ(macro_dijkstra(*overlay_, *graph_, shortest, 0, 2), c.expected) << c.name;
    // Stitching does not read the costs: the route follows the path the search chose.
    const auto route = try_spine_global_route(*graph_, *overlay_, shortest, 0, 9, 100000, nullptr);
    // The road from node 0 to node 9 has ten nodes, so a full route visits each once; nullptr
    // diagnostics writes nothing.
    if (c.expected) {
      ASSERT_TRUE(route) << c.name << ": " << route.error();
      EXPECT_EQ(route->nodes.size(), 10u) << c.name;
    } else {
      ASSERT_FALSE(route) << c.name;
      // Matches the macro failure text in try_spine_global_route, which places nodes 0 and 9 in
      // clusters 0 and 2.
      EXPECT_EQ(route.error(), "macro spine search could not connect clusters 0 -> 2") << c.name;
    }
  }
}

TEST_F(MacroSearch, PicksTheCheaperOfTwoCandidatesForTheProfile) {
  OverlayDescription description = three_clusters();
  // A second macro edge 0 → 2 that is short but slow.
  OverlayCandidate direct = macro_edge(2, 8, 2000.0f);
  // The shortest profile takes this candidate, while its time of 10000 sends the timed profile
  // through cluster 1.
  direct.cost_car_time = 10000.0f;
  description.candidates.push_back(direct);
  description.adjacency[0].push_back({2, 3});
  open(description);
  CarProfile timed = CarProfile::car_short();
  timed.shortest = false;
  EXPECT_EQ(macro_dijkstra(*overlay_, *graph_, CarProfile::car_short(), 0, 2), (MacroPath{{0, 2}, {3}}));
  EXPECT_EQ(macro_dijkstra(*overlay_, *graph_, timed, 0, 2), (MacroPath{{0, 1, 2}, {0, 1}}));
}

TEST_F(MacroSearch, SkeletonSnapTriesGrowingRadii) {
  open(three_clusters());
  // Node 3 is 760 m from skeleton nodes 2 and 4; the nearer in scan order wins at 5 km.
  const auto near = nearest_skeleton_node(*graph_, *overlay_, 3);
  ASSERT_TRUE(near.has_value());
  EXPECT_TRUE(*near == 2 || *near == 4);
  EXPECT_EQ(nearest_skeleton_node(*graph_, *overlay_, 5), 5u);

  // A lone skeleton node 20 km away is found at the 50 km radius; one 200 km away is not.
  for (const auto& [lon, found] : {std::pair{9.0 + 0.27, true}, {9.0 + 2.7, false}}) {
    // At latitude 47 a degree of longitude is about 76 km, so offsets of 0.27 and 2.7 degrees are
    // about 20 km and 200 km.
    tolvane_routing::GraphDescription graph = road_of_ten();
    graph.nodes.push_back({47.0, lon, 999});
    graph.edges.push_back(road(9, 10, 1000.0));
    graph.edges.push_back(road(10, 9, 1000.0));
    auto opened = open_bytes(dir_, encode(graph), "far.bin");
    ASSERT_TRUE(opened);
    OverlayDescription far = three_clusters(11, 20);
    // The far overlay's single cluster holds only node 10 and has no candidates, so node 10 is the
    // only skeleton node.
    far.clusters = {{47.0f, static_cast<float>(lon), {10}}};
    far.adjacency = {{}};
    far.candidates.clear();
    auto overlay = SpineOverlay::open(dir_.write("far-overlay.bin", encode_overlay(far)), *opened);
    ASSERT_TRUE(overlay) << overlay.error().to_string();
    EXPECT_EQ(nearest_skeleton_node(*opened, *overlay, 0).has_value(), found) << lon;
  }
}

TEST_F(MacroSearch, ChargerSnapLadderStopsAtTheMaximumRadius) {
  open(three_clusters());
  // Node 0 sits at 9.0, node 1 760 m east of it; query points between them, nearer to node 0.
  const double metres_per_degree = tolvane_routing::great_circle_distance_m(47.0, 9.0, 47.0, 10.0);
  struct Case {
    double offset_m;
    double max_radius_m;
    bool found;
  };
  // Node 0 lies offset metres from the query, so each case is found exactly when the offset fits
  // the maximum radius: 180 m within 200 m, but not 250 m.
  const Case cases[] = {{180.0, 200.0, true}, {250.0, 200.0, false}, {250.0, 300.0, true}, {140.0, 150.0, true},
                        {250.0, 150.0, false}};
  for (const auto& c : cases) {
    const double lon = 9.0 + c.offset_m / metres_per_degree;
    EXPECT_EQ(snap_charger_local(*graph_, 47.0, lon, c.max_radius_m).has_value(), c.found)
        << c.offset_m << " m within " << c.max_radius_m;
  }
  // 0.0301 degrees is about 2.3 km east of node 0, and within a 5 km limit the query is expected
  // to snap to node 3.
  EXPECT_EQ(snap_global_routable(*graph_, 47.0, 9.0301, 5000.0), 3u);
}

TEST_F(MacroSearch, ChargersDoNotSnapToMotorwayNodes) {
  tolvane_routing::GraphDescription graph = road_of_ten();
  for (auto& edge : graph.edges) {
    if (edge.from == 0 || edge.from == 1) edge.road_class = 0;  // nodes 0 and 1 only lead onto motorway
  }
  auto opened = open_bytes(dir_, encode(graph), "motorway.bin");
  ASSERT_TRUE(opened);
  // Node 0 fails the local test once all its outgoing edges are motorway, while node 2 keeps
  // ordinary roads.
  EXPECT_FALSE(is_local_node(*opened, 0));
  EXPECT_TRUE(is_local_node(*opened, 2));
  // Node 2 is about 1440 m from the query, node 0 right beside it.
  EXPECT_EQ(snap_charger_local(*opened, 47.0, 9.001, 1500.0), 2u);
  // 0.001 degrees puts the query about 76 m from node 0 and about 684 m from node 1, and both are
  // skipped, so a 1500 m limit reaches node 2 while 1000 m reaches nothing.
  EXPECT_FALSE(snap_charger_local(*opened, 47.0, 9.001, 1000.0).has_value());
}

}  // namespace
}  // namespace spine_overlay

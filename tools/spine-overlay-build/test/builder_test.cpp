#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <graph_synth/synth.hpp>
#include <spine_overlay/spine_route.hpp>
#include <spine_overlay_build/builder.hpp>
#include <spine_overlay_build/evaluation.hpp>

#include "graph_fixtures.hpp"

namespace spine_overlay_build {
namespace {

using namespace tolvane_routing::testing_support;
using spine_overlay::OverlayDescription;
using tolvane_routing::GraphDescription;

// Major roads, two-way unless marked:
//
//   0 ══ 1 ══ 2 ══ 3        0, 3 and 5 are junctions (ends or three ways);
//             ║             1 and 2 pass through and join junction 0's cluster.
//             5 ══ 6        6 is a dead end, so a junction too.
//   7 ── 8                  residential roads (0 ─ 7, 3 ─ 4 too): off the skeleton
GraphDescription major_roads() {
  GraphDescription graph;
  const std::pair<double, double> positions[] = {
      {47.00, 9.00}, {47.00, 9.01}, {47.00, 9.02}, {47.00, 9.03}, {47.05, 9.05},
      {46.99, 9.02}, {46.99, 9.03}, {46.98, 9.00}, {46.98, 9.01}};
  for (std::size_t i = 0; i < std::size(positions); ++i) {
    graph.nodes.push_back({positions[i].first, positions[i].second, static_cast<std::int64_t>(500 + i)});
  }
  const auto two_way = [&](std::uint32_t a, std::uint32_t b, std::uint8_t road_class, bool toll = false) {
    for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
      tolvane_routing::GraphEdge edge = road(from, to, 800.0);
      edge.road_class = road_class;
      edge.toll = toll;
      edge.country = tolvane_routing::country_file_code("AT");
      graph.edges.push_back(edge);
    }
  };
  two_way(0, 1, 4);
  two_way(1, 2, 4, true);
  two_way(2, 3, 4);
  two_way(2, 5, 6);
  two_way(5, 6, 6);
  two_way(7, 8, 11);  // residential
  two_way(0, 7, 11);
  two_way(4, 3, 11);  // node 4 hangs off on a residential road
  return graph;
}
TEST(OverlayBuilder, JunctionsBecomeClustersAndRoadsBetweenThemMacroEdges) {
  const TempDir dir;
  auto graph = open_bytes(dir, encode(major_roads()));
  ASSERT_TRUE(graph);
  BuildStats stats;
  auto overlay = build_overlay(*graph, {}, stats);
  ASSERT_TRUE(overlay) << overlay.error().to_string();

  // Skeleton: 0 1 2 3 5 6; junctions 0, 3, 6 (ends) and 2 (three ways); 1 and 5 pass through.
  EXPECT_EQ(stats.skeleton_nodes, 6u);
  std::map<std::uint32_t, std::vector<std::uint32_t>> members_by_junction;
  for (const auto& cluster : overlay->clusters) members_by_junction[cluster.members.front()] = cluster.members;
  EXPECT_THAT(members_by_junction,
              testing::ElementsAre(testing::Key(0u), testing::Key(2u), testing::Key(3u), testing::Key(6u)));
  EXPECT_THAT(members_by_junction[2], testing::ElementsAre(2u, 5u));
  // Node 1 lies between junctions 0 and 2 and joins the first junction's cluster to reach it.
  EXPECT_THAT(members_by_junction[0], testing::ElementsAre(0u, 1u));

  // The road 0 → 1 → 2 is one macro edge: 1600 m, tolled in Austria for its second half.
  const auto cluster_index = [&](std::uint32_t junction) {
    for (std::uint32_t c = 0; c < overlay->clusters.size(); ++c) {
      if (overlay->clusters[c].members.front() == junction) return c;
    }
    return spine_overlay::kNoCluster;
  };
  const auto& links = overlay->adjacency[cluster_index(0)];
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].neighbour, cluster_index(2));
  const auto& macro_edge = overlay->candidates[links[0].candidate];
  EXPECT_EQ(macro_edge.entry_node, 0u);
  EXPECT_EQ(macro_edge.exit_node, 2u);
  EXPECT_FLOAT_EQ(macro_edge.cost_car_distance, 1600.0f);
  EXPECT_EQ(macro_edge.country_mask, std::uint64_t{1} << *tolvane_routing::country_code_to_bit("AT"));
  // EV costs are kept at least as large as the road is long, so the metre heuristic never overestimates.
  for (const auto& candidate : overlay->candidates) {
    EXPECT_GE(candidate.cost_ev, candidate.cost_car_distance * 0.999f);
    EXPECT_GT(candidate.cost_car_time, 0.0f);
  }
  // Junction 2 reaches 0, 3 and 6; the ends reach 2.
  EXPECT_EQ(overlay->adjacency[cluster_index(2)].size(), 3u);
  EXPECT_EQ(stats.candidates, 6u);
}

TEST(OverlayBuilder, RefusesAGraphWithoutMajorRoads) {
  GraphDescription lanes = small_block();
  for (auto& edge : lanes.edges) edge.road_class = 11;
  const TempDir dir;
  auto graph = open_bytes(dir, encode(lanes));
  ASSERT_TRUE(graph);
  BuildStats stats;
  auto overlay = build_overlay(*graph, {}, stats);
  ASSERT_FALSE(overlay);
  EXPECT_THAT(overlay.error().to_string(), testing::HasSubstr("no open main-component roads"));
}

// Spine-first routes on a generated network, against the best direct route.
TEST(OverlayBuilder, SpineFirstRoutesStayCloseToDirectOnes) {
  auto network = graph_synth::generate_network({.seed = 3, .target_nodes = 20'000, .extent_km = 150.0});
  ASSERT_TRUE(network) << network.error().to_string();
  const TempDir dir;
  ASSERT_TRUE(tolvane_routing::write_graph(*network, dir.path() / "graph.bin"));
  auto graph = tolvane_routing::MappedGraph::open(dir.path() / "graph.bin");
  ASSERT_TRUE(graph);
  BuildStats stats;
  auto description = build_overlay(*graph, {}, stats);
  ASSERT_TRUE(description);
  ASSERT_TRUE(spine_overlay::write_overlay(*description, dir.path() / "overlay.bin"));
  auto overlay = spine_overlay::SpineOverlay::open(dir.path() / "overlay.bin", *graph);
  ASSERT_TRUE(overlay) << overlay.error().to_string();

  for (const tolvane_routing::RoutingProfile& profile :
       {tolvane_routing::RoutingProfile(tolvane_routing::EvProfile::from_config({})),
        tolvane_routing::RoutingProfile(tolvane_routing::CarProfile::car_short())}) {
    const Evaluation result = evaluate_overlay(*graph, *overlay, profile, {.pairs = 40, .min_km = 40.0});
    EXPECT_EQ(result.failures, 0u) << result.first_failure;
    EXPECT_EQ(result.pairs, 40u);
    // Never cheaper than the optimum, and close to it.
    EXPECT_GE(result.median_stretch, 1.0 - 1e-9);
    EXPECT_LT(result.median_stretch, 1.1);
    EXPECT_LT(result.median_path_stretch, 1.1);
  }
}

}  // namespace
}  // namespace spine_overlay_build

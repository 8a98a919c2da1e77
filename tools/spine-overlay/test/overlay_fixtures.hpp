/*
 * Builds the shared test inputs: a ten-node road graph driveable both ways, and a three-cluster
 * overlay description whose candidates and adjacency use that graph's node and candidate indices.
 */
#pragma once

// A road of ten nodes about 760 m apart, driveable both ways, and a
// three-cluster overlay over it:
//
//   0 ─ 1 ─ 2 ─ 3 ─ 4 ─ 5 ─ 6 ─ 7 ─ 8 ─ 9
//   └─ c0 ──┘       └─ c1 ──┘       └c2┘
//          k0: 2 → 4       k1: 6 → 8      (and k2: 4 → 2 back)

#include <spine_overlay/overlay_writer.hpp>

#include "graph_fixtures.hpp"

namespace spine_overlay::testing_support {

using namespace tolvane_routing::testing_support;

inline tolvane_routing::GraphDescription road_of_ten() {
  tolvane_routing::GraphDescription graph;
  // Nodes sit 0.01 degrees of longitude apart on one latitude, and node i carries id 100 + i.
  for (std::uint32_t i = 0; i < 10; ++i) graph.nodes.push_back({47.0, 9.0 + 0.01 * i, 100 + static_cast<std::int64_t>(i)});
  for (std::uint32_t i = 0; i < 10; ++i) {
    if (i > 0) graph.edges.push_back(road(i, i - 1, 760.0));
    // Nine node pairs with an edge each way give 18 edges, the default edge_count of
    // three_clusters.
    if (i < 9) graph.edges.push_back(road(i, i + 1, 760.0));
  }
  for (auto& edge : graph.edges) {
    edge.road_class = 4;  // primary
  }
  return graph;
}

inline OverlayCandidate macro_edge(std::uint32_t entry, std::uint32_t exit, float cost) {
  OverlayCandidate candidate;
  candidate.entry_node = entry;
  candidate.exit_node = exit;
  candidate.cost_car_distance = cost;
  // Time and EV costs are scaled from distance so each field differs: a cost of 1520 gives 152 and
  // 3040.
  candidate.cost_car_time = cost / 10.0f;
  candidate.cost_ev = cost * 2.0f;
  return candidate;
}

inline OverlayDescription three_clusters(std::uint32_t node_count = 10, std::uint32_t edge_count = 18) {
  OverlayDescription overlay;
  overlay.node_count = node_count;
  overlay.edge_count = edge_count;
  overlay.clusters = {{47.0f, 9.01f, {0, 1, 2}}, {47.0f, 9.05f, {4, 5, 6}}, {47.0f, 9.085f, {8, 9}}};
  overlay.candidates = {macro_edge(2, 4, 1520.0f), macro_edge(6, 8, 1520.0f), macro_edge(4, 2, 1520.0f)};
  // Per cluster, links of target cluster and candidate index: 0 reaches 1 by candidate 0, 1
  // reaches 0 by 2 and 2 by 1.
  overlay.adjacency = {{{1, 0}}, {{0, 2}, {2, 1}}, {}};
  return overlay;
}

}  // namespace spine_overlay::testing_support

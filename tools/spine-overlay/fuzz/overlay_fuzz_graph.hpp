#pragma once

// The road the overlay fuzzer opens every input against: ten nodes in a row,
// both ways, so that well-formed overlays can name real nodes and edges.

#include <tolvane_routing/graph_writer.hpp>

namespace overlay_fuzz {

inline tolvane_routing::GraphDescription fuzz_road() {
  tolvane_routing::GraphDescription graph;
  for (std::uint32_t i = 0; i < 10; ++i) {
    graph.nodes.push_back({47.0, 9.0 + 0.01 * i, 100 + static_cast<std::int64_t>(i)});
  }
  for (std::uint32_t i = 0; i < 10; ++i) {
    for (const std::uint32_t j : {i - 1, i + 1}) {
      if (j >= 10) continue;
      tolvane_routing::GraphEdge edge;
      edge.from = i;
      edge.to = j;
      edge.length_m = 760.0;
      edge.road_class = 4;
      graph.edges.push_back(edge);
    }
  }
  return graph;
}

}  // namespace overlay_fuzz

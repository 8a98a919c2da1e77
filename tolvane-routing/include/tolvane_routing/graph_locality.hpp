#pragma once

// Node order for fast searches. A route search touches a node's search state,
// its record and its out-edges, and then those of its neighbours; numbering
// nodes along a space-filling curve puts neighbours next to each other in
// every one of those arrays, so a search runs in cache lines and pages it has
// already loaded instead of jumping across the file.

#include <cstdint>
#include <vector>

#include <tolvane_routing/graph_writer.hpp>

namespace tolvane_routing {

// Position of (x, y) along a Hilbert curve over a 2^16 × 2^16 grid.
std::uint64_t hilbert_index(std::uint32_t x, std::uint32_t y);

// Renumbers the description's nodes in Hilbert order of their positions (ties
// keep their current order) and updates every edge's ends. Edges and their
// order, and so the forbidden edge pairs that index them, are unchanged.
// Returns the new index of each old node.
std::vector<std::uint32_t> order_nodes_by_locality(GraphDescription& graph);

}  // namespace tolvane_routing

/*
 * Renumbers a graph's nodes so that nodes close on the map get close ids. Each node's longitude
 * and latitude are scaled onto a 65536-square grid over the graph's bounding box, and the grid
 * cell is mapped to its position along a Hilbert curve. Nodes are then stably sorted by that key.
 * The node list is rewritten in the new order, edge ends are remapped, and the old-to-new map is
 * returned for callers that hold other per-node data.
 */
#include <tolvane_routing/graph_locality.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace tolvane_routing {

// Walks the curve from the largest quadrant down over 16 levels, each adding half squared times
// the quadrant's rank: 0, 1, 2, 3 for (rx, ry) = (0,0), (0,1), (1,1), (1,0). Example: (65535, 0)
// at the top level has rx 1 and ry 0, so rank 3, and the index starts at 3 · 2^30.
std::uint64_t hilbert_index(std::uint32_t x, std::uint32_t y) {
  constexpr std::uint32_t kSide = 1u << 16;
  std::uint64_t index = 0;
  for (std::uint32_t half = kSide / 2; half > 0; half /= 2) {
    const std::uint32_t rx = (x & half) != 0 ? 1 : 0;
    const std::uint32_t ry = (y & half) != 0 ? 1 : 0;
    index += std::uint64_t{half} * half * ((3 * rx) ^ ry);
    // Rotate the quadrant so that the curve inside it starts and ends where
    // the neighbouring quadrants join it.
    if (ry == 0) {
      if (rx == 1) {
        x = kSide - 1 - x;
        y = kSide - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return index;
}

namespace {

// Scales a coordinate inside [low, high] onto the curve's 16-bit grid.
std::uint32_t grid_cell(double value, double low, double high) {
  // A flat range, where every node shares one latitude or longitude, puts all nodes in cell 0 on
  // that axis instead of dividing by zero.
  if (!(high > low)) return 0;
  const double scaled = std::floor((value - low) / (high - low) * 65535.0);
  return static_cast<std::uint32_t>(std::clamp(scaled, 0.0, 65535.0));
}

}  // namespace

std::vector<std::uint32_t> order_nodes_by_locality(GraphDescription& graph) {
  const std::size_t count = graph.nodes.size();
  if (count == 0) return {};
  double min_lat = graph.nodes[0].lat, max_lat = min_lat, min_lon = graph.nodes[0].lon, max_lon = min_lon;
  for (const GraphNode& node : graph.nodes) {
    min_lat = std::min(min_lat, node.lat);
    max_lat = std::max(max_lat, node.lat);
    min_lon = std::min(min_lon, node.lon);
    max_lon = std::max(max_lon, node.lon);
  }
  std::vector<std::uint64_t> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    const GraphNode& node = graph.nodes[i];
    keys[i] = hilbert_index(grid_cell(node.lon, min_lon, max_lon), grid_cell(node.lat, min_lat, max_lat));
  }
  std::vector<std::uint32_t> old_of_new(count);
  std::iota(old_of_new.begin(), old_of_new.end(), 0u);
  // The sort is stable, so nodes in the same cell keep their input order and the result is the
  // same on every run.
  std::ranges::stable_sort(old_of_new, {}, [&](std::uint32_t old) { return keys[old]; });

  std::vector<std::uint32_t> new_of_old(count);
  std::vector<GraphNode> nodes(count);
  for (std::uint32_t new_index = 0; new_index < count; ++new_index) {
    new_of_old[old_of_new[new_index]] = new_index;
    nodes[new_index] = graph.nodes[old_of_new[new_index]];
  }
  graph.nodes = std::move(nodes);
  for (GraphEdge& edge : graph.edges) {
    // Ends outside the node list stay as they are, for the writer to refuse.
    if (edge.from < count) edge.from = new_of_old[edge.from];
    if (edge.to < count) edge.to = new_of_old[edge.to];
  }
  return new_of_old;
}

}  // namespace tolvane_routing

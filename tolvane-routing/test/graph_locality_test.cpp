/*
 * Tests the Hilbert-curve index and the node renumbering built on it. The first test places each
 * cell of a 256 × 256 square at its curve index, which shows that the index is a one-to-one
 * numbering of the square and that each step moves one cell. The renumbering tests take a shuffled
 * 20 × 20 grid and compare its roads by OSM id, before and after, so the check does not depend on
 * node numbering. They also check that neighbouring nodes end up close in the new numbering and
 * that empty and coincident-node inputs are handled.
 */
#include <tolvane_routing/graph_locality.hpp>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane_routing {
namespace {

TEST(HilbertIndex, WalksTheFirstBlockOneNeighbouringCellAtATime) {
  // The curve's first 256 × 256 indices fill the lower-left 256 × 256 cells,
  // and consecutive indices are cells that share a side.
  constexpr std::uint32_t kSide = 256;
  // Slots are indexed by curve index; UINT32_MAX marks a slot still unfilled, so a second cell
  // landing on the same index trips the check below.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cell_at(kSide * kSide, {UINT32_MAX, UINT32_MAX});
  for (std::uint32_t x = 0; x < kSide; ++x) {
    for (std::uint32_t y = 0; y < kSide; ++y) {
      const std::uint64_t index = hilbert_index(x, y);
      // All indices of this square must fall in [0, 65536), the curve's first block.
      ASSERT_LT(index, cell_at.size()) << x << "," << y;
      ASSERT_EQ(cell_at[index].first, UINT32_MAX) << "index " << index << " given twice";
      cell_at[index] = {x, y};
    }
  }
  for (std::size_t i = 1; i < cell_at.size(); ++i) {
    const auto [x0, y0] = cell_at[i - 1];
    const auto [x1, y1] = cell_at[i];
    // Manhattan distance 1 means the two cells share a side; a diagonal or longer jump would give
    // 2 or more.
    ASSERT_EQ(std::abs(int(x0) - int(x1)) + std::abs(int(y0) - int(y1)), 1) << "step " << i;
  }
  // A 65536 × 65536 square holds 2^32 cells, so its last index is 2^32 − 1.
  EXPECT_EQ(hilbert_index(65535, 0), (std::uint64_t{1} << 32) - 1) << "the curve ends in the lower-right corner";
}

// A 20 × 20 street grid whose nodes are listed in random order.
GraphDescription shuffled_grid() {
  constexpr std::uint32_t kSide = 20;
  std::vector<std::uint32_t> slot(kSide * kSide);
  for (std::uint32_t i = 0; i < slot.size(); ++i) slot[i] = i;
  // The fixed seed makes the shuffle repeatable. slot maps grid position row * 20 + col to the
  // node index it is stored under.
  std::shuffle(slot.begin(), slot.end(), std::mt19937(7));
  GraphDescription graph;
  graph.nodes.resize(slot.size());
  for (std::uint32_t row = 0; row < kSide; ++row) {
    for (std::uint32_t col = 0; col < kSide; ++col) {
      // The OSM id records the grid position (1000 + row * 20 + col), so it still identifies a
      // node after renumbering.
      graph.nodes[slot[row * kSide + col]] = {47.0 + 0.001 * row, 9.0 + 0.001 * col, 1000 + row * kSide + col};
    }
  }
  for (std::uint32_t row = 0; row < kSide; ++row) {
    for (std::uint32_t col = 0; col < kSide; ++col) {
      const std::uint32_t here = slot[row * kSide + col];
      // Each pair of neighbours gets one edge, pointing right or down: 2 × 19 × 20 = 760 edges.
      if (col + 1 < kSide) graph.edges.push_back({.from = here, .to = slot[row * kSide + col + 1], .length_m = 76.0});
      if (row + 1 < kSide) graph.edges.push_back({.from = here, .to = slot[(row + 1) * kSide + col], .length_m = 111.0});
    }
  }
  // These are pairs of edge ids. Renumbering moves nodes only, so the pairs must survive
  // unchanged.
  graph.restriction_pairs = {{0, 1}, {5, 9}};
  return graph;
}

// Each edge as (tail OSM id, head OSM id, length), in edge order.
std::vector<std::tuple<std::int64_t, std::int64_t, double>> edges_by_osm_id(const GraphDescription& graph) {
  std::vector<std::tuple<std::int64_t, std::int64_t, double>> edges;
  for (const GraphEdge& edge : graph.edges) {
    edges.emplace_back(graph.nodes[edge.from].osm_id, graph.nodes[edge.to].osm_id, edge.length_m);
  }
  return edges;
}

double mean_index_gap(const GraphDescription& graph) {
  double sum = 0.0;
  // With no edges this is 0 / 0, which gives NaN; it is only called on the grid.
  for (const GraphEdge& edge : graph.edges) sum += std::abs(double(edge.from) - double(edge.to));
  return sum / static_cast<double>(graph.edges.size());
}

TEST(OrderNodesByLocality, RenumbersNodesWithoutChangingTheRoads) {
  GraphDescription graph = shuffled_grid();
  const auto roads_before = edges_by_osm_id(graph);
  const auto pairs_before = graph.restriction_pairs;
  const double gap_before = mean_index_gap(graph);
  const std::vector<GraphNode> nodes_before = graph.nodes;

  const std::vector<std::uint32_t> new_of_old = order_nodes_by_locality(graph);

  ASSERT_EQ(graph.nodes.size(), nodes_before.size());
  for (std::uint32_t old = 0; old < nodes_before.size(); ++old) {
    // new_of_old[old] is the new position of the node that stood at old.
    EXPECT_EQ(graph.nodes[new_of_old[old]].osm_id, nodes_before[old].osm_id);
  }
  EXPECT_EQ(edges_by_osm_id(graph), roads_before) << "every edge keeps its ends, length and place";
  EXPECT_EQ(graph.restriction_pairs, pairs_before);
  // Neighbours end up close in the numbering: on a 400-node grid a random
  // order puts them about 133 apart, the curve about a tenth of that.
  EXPECT_LT(mean_index_gap(graph), gap_before / 5) << gap_before;
}

TEST(OrderNodesByLocality, HandlesEmptyAndSinglePointGraphs) {
  GraphDescription empty;
  EXPECT_TRUE(order_nodes_by_locality(empty).empty());

  GraphDescription same_place;
  // All three nodes share one point, so their curve indices tie. The OSM ids 3, 1, 2 show the
  // identity result keeps input order rather than sorting by id.
  same_place.nodes = {{47.0, 9.0, 3}, {47.0, 9.0, 1}, {47.0, 9.0, 2}};
  same_place.edges = {{.from = 0, .to = 2, .length_m = 1.0}};
  EXPECT_EQ(order_nodes_by_locality(same_place), (std::vector<std::uint32_t>{0, 1, 2})) << "ties keep their order";
  EXPECT_EQ(same_place.edges[0].to, 2u);
}

}  // namespace
}  // namespace tolvane_routing

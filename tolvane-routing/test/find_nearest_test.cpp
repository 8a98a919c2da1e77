#include <cmath>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include <gtest/gtest.h>

#include "graph_fixtures.hpp"

namespace tolvane_routing {
namespace {

using namespace testing_support;

constexpr double kCell = 0.01;

MappedGraph open_ok(const TempDir& dir, const GraphDescription& graph) {
  auto opened = open_bytes(dir, encode(graph, {.cell_size_deg = kCell}));
  if (!opened) throw std::runtime_error(opened.error().to_string());
  return std::move(*opened);
}

// Nodes joined in a two-way chain, so every node is routable.
GraphDescription chain(const std::vector<std::pair<double, double>>& positions) {
  GraphDescription graph;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    graph.nodes.push_back({positions[i].first, positions[i].second, static_cast<std::int64_t>(100 + i)});
  }
  for (std::uint32_t i = 0; i + 1 < positions.size(); ++i) {
    graph.edges.push_back(road(i, i + 1));
    graph.edges.push_back(road(i + 1, i));
  }
  return graph;
}

const auto kAny = [](std::uint32_t) { return true; };

double distance_to(const MappedGraph& g, std::uint32_t node, double lat, double lon) {
  const auto [node_lat, node_lon] = g.node_lat_lon(node);
  return great_circle_distance_m(lat, lon, node_lat, node_lon);
}

TEST(FindNearest, QueriesJustOutsideTheGridFindTheNearestNodeWithinTheRadius) {
  const TempDir dir;
  const MappedGraph g = open_ok(dir, chain({{47.0, 9.0}, {47.05, 9.05}}));
  const double lat0 = g.grid_lat0();
  const double lon0 = g.grid_lon0();
  const double north = lat0 + g.grid_rows() * static_cast<double>(g.cell_size_deg());
  // Beyond the outermost nodes, but near them: the nearest node, as from inside.
  for (const auto& [lat, lon, node] : std::vector<std::tuple<double, double, std::uint32_t>>{
           {lat0 - 0.002, 9.0, 0u}, {47.0, lon0 - 0.002, 0u}, {north + 0.002, 9.05, 1u}, {47.06, 9.06, 1u}}) {
    const auto nearest = g.find_nearest(lat, lon, 5000.0, kAny);
    ASSERT_TRUE(nearest.has_value()) << lat << ", " << lon;
    EXPECT_EQ(nearest->node, node) << lat << ", " << lon;
    EXPECT_DOUBLE_EQ(nearest->distance_m, distance_to(g, node, lat, lon));
  }
  // Farther than the radius, or not a place at all: nothing.
  const double nan = std::nan("");
  for (const auto& [lat, lon] : std::vector<std::pair<double, double>>{
           {lat0 - 0.1, 9.0}, {nan, 9.0}, {47.0, nan}, {1e308, 9.0}, {-1e308, -1e308}}) {
    EXPECT_FALSE(g.find_nearest(lat, lon, 5000.0, kAny).has_value()) << lat << ", " << lon;
  }
  // Just inside the southern edge the node half a cell away is found.
  EXPECT_EQ(g.find_nearest(lat0 + 1e-5, 9.0, 1e7, kAny)->node, 0u);
}

TEST(FindNearest, RadiusIsInclusive) {
  const TempDir dir;
  const MappedGraph g = open_ok(dir, chain({{47.0, 9.0}, {47.05, 9.05}}));
  const double lat = 47.001;
  const double lon = 9.001;
  const double exact = distance_to(g, 0, lat, lon);
  const auto at_radius = g.find_nearest(lat, lon, exact, kAny);
  ASSERT_TRUE(at_radius.has_value());
  EXPECT_EQ(at_radius->node, 0u);
  EXPECT_EQ(at_radius->distance_m, exact);
  EXPECT_FALSE(g.find_nearest(lat, lon, std::nextafter(exact, 0.0), kAny).has_value());
}

TEST(FindNearest, TiesGoToTheNodeListedFirst) {
  const TempDir dir;
  // Nodes 1 and 2 share a position; node 1 is listed first in its cell.
  const MappedGraph g = open_ok(dir, chain({{47.0, 9.0}, {47.0052, 9.0052}, {47.0052, 9.0052}}));
  const auto nearest = g.find_nearest(47.0051, 9.0051, 1000.0, kAny);
  ASSERT_TRUE(nearest.has_value());
  EXPECT_EQ(nearest->node, 1u);
}

TEST(FindNearest, ACloserNodeAcrossTheCellBorderWins) {
  const TempDir dir;
  const MappedGraph g = open_ok(dir, chain({{47.0, 9.0}, {47.0, 9.0056}}));
  // A query near the eastern border of node 0's cell, much closer to node 1's cell.
  const double cell_east = g.grid_lon0() + (std::floor((9.0f - g.grid_lon0()) / g.cell_size_deg()) + 1) * kCell;
  const double lon = cell_east - 0.0005;
  const auto nearest = g.find_nearest(47.0, lon, 5000.0, kAny);
  ASSERT_TRUE(nearest.has_value());
  EXPECT_LT(distance_to(g, 1, 47.0, lon), distance_to(g, 0, 47.0, lon));
  EXPECT_EQ(nearest->node, 1u);

  // Without node 1 in reach, node 0 is the answer even though it lies behind the border test.
  const auto only_zero = g.find_nearest(47.0, lon, 5000.0, [](std::uint32_t n) { return n == 0; });
  ASSERT_TRUE(only_zero.has_value());
  EXPECT_EQ(only_zero->node, 0u);
}

TEST(FindNearest, AgreesWithAScanOfEveryNode) {
  // A scattered network with one-way spurs; compare against brute force for many queries, inside
  // the grid and around it.
  GraphDescription graph;
  std::uint64_t state = 12345;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
  };
  for (std::int64_t i = 0; i < 400; ++i) graph.nodes.push_back({47.0 + 0.2 * next(), 9.0 + 0.2 * next(), i});
  for (std::uint32_t i = 0; i + 1 < 400; ++i) {
    graph.edges.push_back(road(i, i + 1));
    if (i % 7 != 0) graph.edges.push_back(road(i + 1, i));
  }
  const TempDir dir;
  const MappedGraph g = open_ok(dir, graph);
  const auto routable = [&](std::uint32_t n) { return g.is_routable_snap_node(n); };
  for (int q = 0; q < 600; ++q) {
    // Half of them in a margin around the network, many outside its grid.
    const double margin = q % 2 == 0 ? 0.0 : 0.05;
    const double lat = 47.0 - margin + (0.2 + 2 * margin) * next();
    const double lon = 9.0 - margin + (0.2 + 2 * margin) * next();
    const double radius = q % 3 == 0 ? 500.0 : 20000.0;
    std::optional<NearestNode> expected;
    for (std::uint32_t n = 0; n < g.node_count(); ++n) {
      const double d = distance_to(g, n, lat, lon);
      if (routable(n) && d <= radius && (!expected || d < expected->distance_m)) expected = NearestNode{n, d};
    }
    const auto found = g.find_nearest(lat, lon, radius, routable);
    ASSERT_EQ(found.has_value(), expected.has_value()) << q;
    if (found) {
      EXPECT_EQ(found->distance_m, expected->distance_m) << q;
    }
  }
}

TEST(SnapPredicates, RoutableSkeletonAndLocalCharger) {
  // 0 → 1 → 2 → 0 is the main loop; 3 hangs off it one way and is not in the main component.
  // Node 1's only way out is a motorway link.
  GraphDescription graph;
  graph.nodes = {{47.0, 9.0, 1}, {47.001, 9.0, 2}, {47.002, 9.0, 3}, {47.0005, 9.0005, 4}};
  graph.edges = {road(0, 1), road(1, 2), road(2, 0), road(0, 3)};
  graph.edges[1].road_class = 1;
  const TempDir dir;
  const MappedGraph g = open_ok(dir, graph);
  ASSERT_FALSE(g.in_main_component(3));

  const auto routable = g.find_nearest(47.0005, 9.0005, 1000.0, [&](std::uint32_t n) { return g.is_routable_snap_node(n); });
  ASSERT_TRUE(routable.has_value());
  EXPECT_NE(routable->node, 3u);
  EXPECT_EQ(g.find_nearest(47.0005, 9.0005, 1000.0, kAny)->node, 3u);

  const std::unordered_set<std::uint32_t> none;
  EXPECT_FALSE(g.find_nearest(47.0005, 9.0005, 50000.0, [&](std::uint32_t n) { return none.contains(n); }));
  const std::unordered_set<std::uint32_t> skeleton{2};
  EXPECT_EQ(g.find_nearest(47.0, 9.0, 50000.0, [&](std::uint32_t n) { return skeleton.contains(n); })->node, 2u);

  EXPECT_TRUE(g.is_local_charger_node(0));
  EXPECT_FALSE(g.is_local_charger_node(1));  // motorway link out
  EXPECT_FALSE(g.is_local_charger_node(3));  // outside the main component, no way out
  EXPECT_EQ(g.find_nearest(47.0009, 9.0, 1000.0, [&](std::uint32_t n) { return g.is_local_charger_node(n); })->node,
            0u);
}

TEST(SnapPredicates, AChargerIsNotTiedToANodeOnlyClosedRoadsTouch) {
  // 0 ⇄ 1 ⇄ 2 open; 3 hangs off 2 by a driveway closed to cars (class 6) both ways,
  // 4 by one that cars may leave but not enter.
  GraphDescription graph;
  graph.nodes = {{47.0, 9.0, 1}, {47.001, 9.0, 2}, {47.002, 9.0, 3}, {47.003, 9.0, 4}, {47.002, 9.001, 5}};
  graph.edges = {road(0, 1), road(1, 0), road(1, 2), road(2, 1), road(2, 3), road(3, 2), road(2, 4), road(4, 2)};
  graph.edges[4].access = 6;
  graph.edges[5].access = 6;
  graph.edges[6].access = 7;
  const TempDir dir;
  const MappedGraph g = open_ok(dir, graph);
  ASSERT_TRUE(g.in_main_component(3));
  EXPECT_TRUE(g.is_local_charger_node(2));
  EXPECT_FALSE(g.is_local_charger_node(3));
  EXPECT_FALSE(g.is_local_charger_node(4));
  EXPECT_EQ(g.find_nearest(47.003, 9.0, 1000.0, [&](std::uint32_t n) { return g.is_local_charger_node(n); })->node,
            2u);
}

TEST(SnapPredicates, APositionOnAForestryTrackSnapsToTheRoadCarsUse) {
  // 0 ⇄ 1 ⇄ 2 open; 3 lies 300 m beyond 2 on a forestry track (class 5), both ways.
  GraphDescription graph = chain({{47.0, 9.0}, {47.001, 9.0}, {47.002, 9.0}, {47.0047, 9.0}});
  graph.edges[4].access = 5;
  graph.edges[5].access = 5;
  const TempDir dir;
  const auto snapped = [&](MainComponentEdges edges, double radius_m) -> std::optional<std::uint32_t> {
    auto g = open_bytes(dir, encode(graph, {.cell_size_deg = kCell, .main_component_edges = edges}));
    if (!g) throw std::runtime_error(g.error().to_string());
    const auto routable = [&](std::uint32_t n) { return g->is_routable_snap_node(n); };
    const auto nearest = g->find_nearest(47.0047, 9.0, radius_m, routable);
    if (!nearest) return std::nullopt;
    return nearest->node;
  };
  EXPECT_EQ(snapped(MainComponentEdges::open_to_cars, 1000.0), 2u);
  EXPECT_EQ(snapped(MainComponentEdges::open_to_cars, 200.0), std::nullopt);
  // Written the old way, the track's end is the answer: no route leaves it.
  EXPECT_EQ(snapped(MainComponentEdges::every_edge, 1000.0), 3u);
}

TEST(CellBorder, DistanceToTheNearestBorder) {
  // A point in the middle of a 0.01° cell is half a cell from the nearer (east-west) borders.
  const double inside = dist_query_inside_cell_to_boundary_m(47.005, 9.005, 47.0, 47.01, 9.0, 9.01);
  EXPECT_NEAR(inside, great_circle_distance_m(47.005, 9.005, 47.005, 9.0), 1e-6);
  EXPECT_EQ(dist_query_inside_cell_to_boundary_m(47.0, 9.005, 47.0, 47.01, 9.0, 9.01), 0.0);
}

}  // namespace
}  // namespace tolvane_routing

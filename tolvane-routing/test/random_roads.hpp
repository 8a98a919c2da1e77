#pragma once

// Random little road networks for comparing route searches: a jittered grid
// of two-way and one-way roads of every class, with toll roads in two
// countries, hills, restricted-access driveways and estates (classes 1 to 4),
// roads closed to cars (5 to 7), parallel edges, and forbidden turns as edge
// pairs, as OSM-node triples, or none.

#include <cstdint>
#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/graph_writer.hpp>

namespace tolvane_routing::testing_support {

enum class TurnRules { none, pairs, triples };

inline GraphDescription random_roads(std::uint64_t seed, int side, TurnRules rules) {
  std::mt19937_64 random(seed);
  const auto chance = [&](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p; };
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };

  GraphDescription graph;
  const auto add_node = [&](double lat, double lon) {
    graph.nodes.push_back({.lat = lat, .lon = lon, .osm_id = 5000 + static_cast<std::int64_t>(graph.nodes.size())});
    return static_cast<std::uint32_t>(graph.nodes.size() - 1);
  };
  for (int row = 0; row < side; ++row) {
    for (int col = 0; col < side; ++col) {
      add_node(47.0 + 0.003 * row + 0.0008 * std::uniform_real_distribution<double>(-1, 1)(random),
               9.5 + 0.004 * col + 0.0008 * std::uniform_real_distribution<double>(-1, 1)(random));
    }
  }
  // Never shorter than the straight line, as a road's length on a map is not.
  const auto distance_m = [&](std::uint32_t a, std::uint32_t b) {
    const GreatCircleTarget to(graph.nodes[b].lat, graph.nodes[b].lon);
    return to.distance_from_m(graph.nodes[a].lat, graph.nodes[a].lon) *
           (1.0 + 0.3 * std::uniform_real_distribution<double>(0, 1)(random));
  };
  // Rolling hills, a few percent steep at most.
  const auto height_m = [&](std::uint32_t node) {
    return static_cast<float>(400.0 + 12.0 * std::sin(graph.nodes[node].lat * 900.0) +
                              12.0 * std::cos(graph.nodes[node].lon * 700.0));
  };
  const auto add_road = [&](std::uint32_t a, std::uint32_t b, std::uint8_t access, bool one_way) {
    GraphEdge edge{.from = a, .to = b, .length_m = distance_m(a, b)};
    edge.road_class = static_cast<std::uint8_t>(pick(14));
    edge.maxspeed_kmh = chance(0.3) ? static_cast<std::uint8_t>(20 + 10 * pick(11)) : 0;
    edge.toll = chance(0.12);
    edge.country = static_cast<std::uint8_t>(1 + pick(2));
    edge.access = access;
    if (chance(0.7)) edge.elevation_m = std::pair{height_m(a), height_m(b)};
    graph.edges.push_back(edge);
    if (!one_way) {
      GraphEdge back = edge;
      std::swap(back.from, back.to);
      // A little longer or shorter the other way, so that a loop driven one
      // way round never ties with the same loop driven the other way.
      back.length_m += 0.1 * static_cast<double>(1 + pick(9));
      if (back.elevation_m) std::swap(back.elevation_m->first, back.elevation_m->second);
      graph.edges.push_back(back);
    }
    if (chance(0.03)) graph.edges.push_back(edge);  // a parallel edge
  };
  const auto road_access = [&]() -> std::uint8_t {
    if (chance(0.80)) return 0;
    if (chance(0.6)) return static_cast<std::uint8_t>(1 + pick(4));
    return static_cast<std::uint8_t>(5 + pick(3));
  };
  const auto at = [&](int row, int col) { return static_cast<std::uint32_t>(row * side + col); };
  for (int row = 0; row < side; ++row) {
    for (int col = 0; col < side; ++col) {
      if (col + 1 < side && chance(0.9)) add_road(at(row, col), at(row, col + 1), road_access(), chance(0.15));
      if (row + 1 < side && chance(0.9)) add_road(at(row, col), at(row + 1, col), road_access(), chance(0.15));
      if (row + 1 < side && col + 1 < side && chance(0.15)) {
        add_road(at(row + 1, col + 1), at(row, col), road_access(), chance(0.3));
      }
    }
  }
  // Driveways and small estates behind a private or destination-only road.
  const std::uint32_t grid_nodes = static_cast<std::uint32_t>(graph.nodes.size());
  for (int estate = 0; estate < side; ++estate) {
    const std::uint32_t gate = static_cast<std::uint32_t>(pick(static_cast<int>(grid_nodes)));
    std::uint32_t previous = gate;
    const std::uint8_t access = static_cast<std::uint8_t>(1 + pick(4));
    for (int house = 0, houses = 1 + pick(4); house < houses; ++house) {
      const std::uint32_t node =
          add_node(graph.nodes[previous].lat + 0.0006, graph.nodes[previous].lon + 0.0004 * (house % 2 ? 1 : -1));
      add_road(previous, node, access, false);
      previous = node;
    }
  }

  if (rules == TurnRules::none) return graph;
  // Forbid about one turn in six at junctions: (in-edge, out-edge) pairs through one node.
  std::vector<std::vector<std::uint32_t>> in_edges(graph.nodes.size());
  std::vector<std::vector<std::uint32_t>> out_edges(graph.nodes.size());
  for (std::uint32_t e = 0; e < graph.edges.size(); ++e) {
    out_edges[graph.edges[e].from].push_back(e);
    in_edges[graph.edges[e].to].push_back(e);
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> triples;
  for (std::uint32_t node = 0; node < graph.nodes.size(); ++node) {
    for (const std::uint32_t in : in_edges[node]) {
      for (const std::uint32_t out : out_edges[node]) {
        if (!chance(1.0 / 6.0)) continue;
        pairs.insert({in, out});
        triples.insert({graph.nodes[graph.edges[in].from].osm_id, graph.nodes[node].osm_id,
                        graph.nodes[graph.edges[out].to].osm_id});
      }
    }
  }
  if (rules == TurnRules::pairs) {
    for (const auto& [from, to] : pairs) graph.restriction_pairs.push_back({from, to});
    // Graphs with pairs may carry triples too; both apply.
    for (const auto& [from, via, to] : triples) {
      if (chance(0.2)) graph.restriction_triples.push_back({from, via, to});
    }
  } else {
    for (const auto& [from, via, to] : triples) graph.restriction_triples.push_back({from, via, to});
  }
  return graph;
}

}  // namespace tolvane_routing::testing_support

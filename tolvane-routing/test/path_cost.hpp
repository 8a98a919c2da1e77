#pragma once

// What a route's node list costs under the route search's rules, worked out
// step by step apart from the searches: at each step the cheapest of the
// parallel edges that may be taken after the edge before, with the access
// rule of the trip's private islands, forbidden pairs and triples, the
// approach at the start and the U-turn penalty. Comparisons of searches use
// it to tell an equally cheap path (a tie) from a wrong one.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>
#include <tolvane_routing/router.hpp>

namespace tolvane_routing::testing_support {

inline std::optional<double> path_cost(const MappedGraph& graph, const RoutingProfile& profile,
                                       const std::vector<std::uint32_t>& nodes, std::optional<std::int64_t> approach) {
  if (nodes.empty()) return std::nullopt;
  if (nodes.size() == 1) return 0.0;
  const bool pairs = !graph.restriction_pairs().empty();
  const bool triples = !graph.restriction_triples().empty();
  const auto start_island = private_island_from(graph, nodes.front());
  const auto end_island = private_island_from(graph, nodes.back());
  const std::set<std::uint32_t> island(start_island.begin(), start_island.end());
  const std::set<std::uint32_t> other_island(end_island.begin(), end_island.end());
  const auto terminus = [&](std::uint32_t u, std::uint32_t v) {
    return island.contains(u) || island.contains(v) || other_island.contains(u) || other_island.contains(v);
  };
  const auto cost_of = [&](std::uint32_t e) {
    return std::visit([&](const auto& p) { return p.compute_cost_inline(graph.search_edge(e)); }, profile);
  };

  // Reached states: the edge arrived by (kNoEdge at the start) → cost so far.
  std::map<std::uint32_t, double> reached;
  std::uint32_t start_edge = kNoEdge;
  if (approach && (pairs || triples)) {
    start_edge = graph.incoming_edge_idx_from_source_osm(nodes.front(), *approach).value_or(kNoEdge);
  }
  reached[start_edge] = 0.0;
  const auto tail_of = [&](std::uint32_t edge, std::size_t step) {
    if (step >= 2) return nodes[step - 2];
    for (const InEdge in : graph.in_edges(nodes.front())) {
      if (in.edge == edge) return in.source;
    }
    return kNoNode;
  };
  for (std::size_t step = 1; step < nodes.size(); ++step) {
    const std::uint32_t u = nodes[step - 1];
    const std::uint32_t v = nodes[step];
    std::map<std::uint32_t, double> next;
    for (const std::uint32_t e : graph.out_edges(u)) {
      if (graph.edge_target(e) != v) continue;
      const float cost = cost_of(e);
      if (cost >= kImpassableCost) continue;
      const std::uint8_t access = graph.search_edge(e).access;
      double admitted;
      if (access == 0) {
        admitted = static_cast<double>(cost);
      } else if (access <= 3) {
        admitted = terminus(u, v) ? static_cast<double>(cost)
                                  : static_cast<double>(cost) + static_cast<double>(9.0f * cost);
      } else if (access == 4 && terminus(u, v)) {
        admitted = static_cast<double>(cost);
      } else {
        continue;
      }
      for (const auto& [w, so_far] : reached) {
        double turn = 0.0;
        if (w != kNoEdge) {
          const std::uint32_t previous = tail_of(w, step);
          if (pairs && graph.is_forbidden_pair(w, e)) continue;
          if (triples && graph.is_forbidden_triple(graph.osm_node_id(previous), graph.osm_node_id(u), graph.osm_node_id(v))) {
            continue;
          }
          if (pairs && graph.out_degree(u) >= 3) {
            const auto [plat, plon] = graph.node_lat_lon(previous);
            const auto [ulat, ulon] = graph.node_lat_lon(u);
            const auto [vlat, vlon] = graph.node_lat_lon(v);
            double diff = std::fmod(std::fabs(initial_bearing_deg(plat, plon, ulat, ulon) -
                                              initial_bearing_deg(ulat, ulon, vlat, vlon)),
                                    360.0);
            if (diff > 180.0) diff = 360.0 - diff;
            if (diff > 150.0) turn = 500.0;
          }
        } else if (triples && step == 1 && approach &&
                   graph.is_forbidden_triple(*approach, graph.osm_node_id(u), graph.osm_node_id(v))) {
          continue;
        }
        const double total = so_far + admitted + turn;
        const auto [at, inserted] = next.try_emplace(e, total);
        if (!inserted) at->second = std::min(at->second, total);
      }
    }
    if (next.empty()) return std::nullopt;
    reached = std::move(next);
  }
  double best = std::numeric_limits<double>::infinity();
  for (const auto& [edge, cost] : reached) best = std::min(best, cost);
  return best;
}

}  // namespace tolvane_routing::testing_support

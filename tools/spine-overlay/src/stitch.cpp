/*
 * Turns a macro path into a concrete road route and supplies the path helpers the global route
 * uses. stitch_spine_route walks the chosen candidates, running one A* leg to each candidate's
 * entry node and one along it to its exit node. The node each leg arrived from is handed to the
 * next search as its approach, and every leg is joined into a SpineRoute whose length, cost,
 * energy and time are sums over the legs. join merges node lists without repeating a shared
 * junction, and remove_path_loops cuts detours out of a finished path.
 */
#include <spine_overlay/stitch.hpp>
#include <tolvane_routing/forecast_time.hpp>
#include <unordered_map>

namespace spine_overlay {

using tolvane_routing::CarProfile;
using tolvane_routing::EdgeRecord;
using tolvane_routing::EvProfile;
using tolvane_routing::MappedGraph;

namespace {

// Example: {1,2,3} and {3,4} give {1,2,3,4}, while {1,2} and {5,6} give {1,2,5,6}, since a node is
// dropped only when the ends match.
template <typename T>
std::vector<T> join(std::vector<T> first, std::vector<T> second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  const auto from = second.front() == first.back() ? std::next(second.begin()) : second.begin();
  first.insert(first.end(), from, second.end());
  return first;
}

// Calls `visit` with the edge of every hop that has one.
template <typename Visit>
void for_each_hop_edge(const MappedGraph& graph, const std::vector<std::uint32_t>& nodes,
                       const Visit& visit) {
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    // A hop with no edge between its nodes adds nothing; where several edges exist, only the first
    // is visited.
    if (const auto edge = graph.first_edge_between(nodes[i], nodes[i + 1])) visit(graph.edge(*edge));
  }
}

// Gives the OSM id of the node just before the leg's last one, the node the leg arrived from, for
// the next search to use as its approach; a leg of fewer than two nodes gives none.
std::optional<std::int64_t> approach_from(const MappedGraph& graph, const std::vector<std::uint32_t>& leg) {
  if (leg.size() < 2) return std::nullopt;
  return graph.osm_node_id(leg[leg.size() - 2]);
}

}  // namespace

std::vector<std::int64_t> concat_osm(std::vector<std::int64_t> first, std::vector<std::int64_t> second) {
  return join(std::move(first), std::move(second));
}
std::vector<std::uint32_t> concat_u32(std::vector<std::uint32_t> first, std::vector<std::uint32_t> second) {
  return join(std::move(first), std::move(second));
}
std::vector<std::uint32_t> concat_indices(std::vector<std::uint32_t> first,
                                          std::vector<std::uint32_t> second) {
  return join(std::move(first), std::move(second));
}

void remove_path_loops(std::vector<std::uint32_t>& path) {
  // A path of three nodes or fewer cannot hold a repeat three or more positions apart.
  if (path.size() <= 3) return;
  bool cut = true;
  while (cut) {
    cut = false;
    // Each pass maps every node to its latest index. A cut shifts the indices behind it, so the
    // scan starts over; each cut removes at least three nodes, so the passes end.
    std::unordered_map<std::uint32_t, std::size_t> latest;
    for (std::size_t i = 0; i < path.size(); ++i) {
      const auto [seen, inserted] = latest.try_emplace(path[i], i);
      if (inserted) continue;
      const std::size_t j = seen->second;
      if (i - j >= 3) {
        // Keeps the first visit at j and erases everything up to and including the repeat at i,
        // e.g. A,B,C,D,B,E becomes A,B,E.
        path.erase(path.begin() + static_cast<std::ptrdiff_t>(j) + 1,
                   path.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        cut = true;
        break;
      }
      seen->second = i;  // a back-and-forth of one or two hops stays
    }
  }
}

std::vector<std::int64_t> osm_ids_of(const MappedGraph& graph, const std::vector<std::uint32_t>& nodes) {
  std::vector<std::int64_t> ids;
  ids.reserve(nodes.size());
  for (const std::uint32_t node : nodes) ids.push_back(graph.osm_node_id(node));
  return ids;
}

double graph_path_length_m_pub(const MappedGraph& graph, const std::vector<std::uint32_t>& nodes) {
  double length = 0.0;
  for_each_hop_edge(graph, nodes, [&](const EdgeRecord& edge) { length += edge.length_m; });
  return length;
}

double leg_energy(const MappedGraph& graph, const std::vector<std::uint32_t>& nodes,
                  const tolvane_routing::RoutingProfile& profile) {
  const auto* ev = std::get_if<EvProfile>(&profile);
  if (ev == nullptr) return 0.0;
  double energy = 0.0;
  for_each_hop_edge(graph, nodes, [&](const EdgeRecord& edge) { energy += ev->compute_energy_inline(edge); });
  return energy;
}

double graph_path_travel_time_s(const MappedGraph& graph, const std::vector<std::uint32_t>& nodes,
                                const tolvane_routing::RoutingProfile& profile) {
  double seconds = 0.0;
  for_each_hop_edge(graph, nodes, [&](const EdgeRecord& edge) {
    if (const auto* ev = std::get_if<EvProfile>(&profile)) {
      // The EV hop time also takes the out-degree of the hop's target node.
      seconds += tolvane_routing::forecast_hop_time_s(*ev, edge, graph.out_degree(edge.target), std::nullopt);
    } else {
      // Any profile that is not EV is read as CarProfile; std::get throws if the variant holds
      // some other alternative.
      const float v = tolvane_routing::forecast_road_speed_kmh(std::get<CarProfile>(profile), edge);
      // Converts km/h to m/s: a 1000 m edge at 90 km/h is 25 m/s, so it adds 40 s.
      seconds += edge.length_m / (v / 3.6f);
    }
  });
  return seconds;
}

std::string route_err(const tolvane_routing::RouteFindError& error) { return error.to_string(); }

TextResult<StitchLeg> route_leg(const MappedGraph& graph, const tolvane_routing::RoutingProfile& profile,
                                std::uint32_t from, std::uint32_t to, std::uint64_t max_steps,
                                std::optional<std::int64_t> approach, std::stop_token stop) {
  auto route = tolvane_routing::find_route_with_approach(graph, from, to, profile, max_steps, approach, stop);
  if (!route) return std::unexpected(route_err(route.error()));
  StitchLeg leg;
  // The measurements read route->nodes before the last line moves them into the leg.
  leg.length_m = graph_path_length_m_pub(graph, route->nodes);
  leg.cost = route->cost;
  leg.energy_wh = leg_energy(graph, route->nodes, profile);
  leg.time_s = graph_path_travel_time_s(graph, route->nodes, profile);
  leg.nodes = std::move(route->nodes);
  return leg;
}

TextResult<SpineRoute> stitch_spine_route(const MappedGraph& graph, const SpineOverlay& overlay,
                                          const tolvane_routing::RoutingProfile& profile,
                                          std::uint32_t spine_start, std::uint32_t spine_end,
                                          const std::vector<std::uint32_t>& clusters,
                                          const std::vector<std::uint32_t>& candidates,
                                          std::uint64_t max_steps, std::stop_token stop) {
  if (clusters.empty()) return std::unexpected("empty cluster path");
  // n candidates link n+1 clusters. Past these checks the cluster list is not read again, and the
  // legs follow the candidates alone.
  if (clusters.size() != candidates.size() + 1) {
    return std::unexpected(
        fmt::format("cluster path length {} does not match {} hops", clusters.size(), candidates.size()));
  }
  SpineRoute route;
  const auto append = [&](StitchLeg&& leg) {
    route.length_m += leg.length_m;
    route.cost += leg.cost;
    route.energy_wh += leg.energy_wh;
    route.time_s += leg.time_s;
    // osm_ids_of reads leg.nodes before the next line moves them away.
    route.osm_ids = concat_osm(std::move(route.osm_ids), osm_ids_of(graph, leg.nodes));
    route.nodes = concat_u32(std::move(route.nodes), std::move(leg.nodes));
  };

  // With no candidate, the two spine nodes are joined by one plain leg.
  if (candidates.empty()) {
    auto single = route_leg(graph, profile, spine_start, spine_end, max_steps, std::nullopt, stop);
    if (!single) return std::unexpected(std::move(single.error()));
    append(std::move(*single));
    return route;
  }

  std::uint32_t current = spine_start;
  std::optional<std::int64_t> approach;
  for (const std::uint32_t k : candidates) {
    // The macro search only hands out indices open has checked, and every
    // candidate's nodes are graph nodes; this guards callers with lists of their own.
    if (k >= overlay.candidate_count()) return std::unexpected(fmt::format("invalid candidate index {}", k));
    const OverlayCandidate& macro_edge = overlay.candidate(k);
    auto to_entry = route_leg(graph, profile, current, macro_edge.entry_node, max_steps, approach, stop);
    if (!to_entry) return std::unexpected(std::move(to_entry.error()));
    // Taken before append moves the leg's nodes, so the leg along the candidate starts knowing
    // which node led to its entry.
    const auto along_approach = approach_from(graph, to_entry->nodes);
    append(std::move(*to_entry));
    auto along =
        route_leg(graph, profile, macro_edge.entry_node, macro_edge.exit_node, max_steps, along_approach, stop);
    if (!along) return std::unexpected(std::move(along.error()));
    // Likewise saved before the move, to steer the next leg as it leaves this exit node.
    approach = approach_from(graph, along->nodes);
    append(std::move(*along));
    current = macro_edge.exit_node;
  }
  auto to_end = route_leg(graph, profile, current, spine_end, max_steps, approach, stop);
  if (!to_end) return std::unexpected(std::move(to_end.error()));
  append(std::move(*to_end));
  return route;
}

}  // namespace spine_overlay

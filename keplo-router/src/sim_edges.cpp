/*
 * Builds one simulated hop per pair of consecutive path nodes, with each hop's length, forecast
 * time and energy taken from the EV profile. It returns nothing unless the profile holds an
 * EvProfile and the path has at least two nodes.
 */
#include <keplo_router/sim_edges.hpp>
#include <tolvane_routing/forecast_time.hpp>

namespace keplo_router {

std::vector<SimEdge> build_sim_edges(const tolvane_routing::MappedGraph& graph,
                                     std::span<const std::uint32_t> path,
                                     const tolvane_routing::RoutingProfile& profile) {
  const auto* ev = std::get_if<tolvane_routing::EvProfile>(&profile);
  if (ev == nullptr || path.size() < 2) return {};
  std::vector<SimEdge> hops;
  hops.reserve(path.size() - 1);
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const std::uint32_t from = path[i];
    const std::uint32_t to = path[i + 1];
    const auto edge_id = graph.first_edge_between(from, to);
    if (!edge_id) {
      // A default hop stands in for a missing edge, so the hop index still matches the path index.
      hops.push_back({});
      continue;
    }
    const tolvane_routing::EdgeRecord edge = graph.edge(*edge_id);
    hops.push_back(SimEdge{
        .length_m = edge.length_m,
        .time_s = tolvane_routing::forecast_hop_time_s(*ev, edge, graph.out_degree(to), ev->speed_cap_kmh),
        .energy_wh = ev->compute_energy_inline(edge)});
  }
  return hops;
}

}  // namespace keplo_router

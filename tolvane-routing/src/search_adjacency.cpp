/*
 * Builds a compact, profile-priced copy of a mapped graph's adjacency for the route searches. It
 * holds node positions, latitude cosines and out/in offsets, one out-arc per edge priced by the
 * profile, and in-arcs that mirror those out-arcs. prepare_route_search times the build, logs its
 * size and attaches it to the graph as a shared const object. When node ids would overflow an
 * arc's node bits, it logs a warning and attaches nothing.
 */
#include <tolvane_routing/search_adjacency.hpp>

#include <chrono>

#include <keplo_support/log.hpp>

#include "router_common.hpp"

namespace tolvane_routing {

namespace {

// An arc cannot tell the searches anything they would not work out from the
// record: an edge no trip may use (impassable for the profile, or of an access
// class never opened) keeps its place but costs kImpassableCost.
template <typename Profile>
SearchArc arc_to(std::uint32_t node, const SearchEdge& edge, const Profile& profile) {
  const float cost = router_detail::edge_cost(profile, edge);
  return {node | (std::uint32_t{edge.access} << SearchArc::kAccessShift),
          router_detail::could_drive(cost, edge.access) ? cost : kImpassableCost};
}

}  // namespace

std::optional<SearchAdjacency> SearchAdjacency::build(const MappedGraph& graph, const RoutingProfile& profile) {
  // Node ids run to node_count - 1, so up to kNodeMask + 1 nodes fit the node bits; more would
  // spill into the access bits that arc_to ors in above them.
  if (graph.node_count() > SearchArc::kNodeMask + 1) return std::nullopt;
  SearchAdjacency adjacency;
  adjacency.profile_ = profile;
  // One extra sentinel entry, placed at (0, 0), so that the offsets of node n + 1 end node n's out
  // and in ranges.
  adjacency.nodes_.resize(std::size_t{graph.node_count()} + 1);
  adjacency.cos_lat_.resize(std::size_t{graph.node_count()} + 1);
  for (std::uint32_t n = 0; n <= graph.node_count(); ++n) {
    const auto [lat, lon] = n < graph.node_count() ? graph.node_lat_lon(n) : std::pair(0.0f, 0.0f);
    adjacency.nodes_[n] = {.lat = lat, .lon = lon, .first_out = graph.first_out(n), .first_in = graph.first_in(n)};
    adjacency.cos_lat_[n] = GreatCircleTarget::cos_lat_of(lat);
  }
  adjacency.out_.resize(graph.edge_count());
  adjacency.in_.resize(graph.edge_count());
  std::visit(
      [&](const auto& concrete) {
        for (std::uint32_t e = 0; e < graph.edge_count(); ++e) {
          const SearchEdge edge = graph.search_edge(e);
          adjacency.out_[e] = arc_to(edge.target, edge, concrete);
        }
        // In-arcs are laid out node by node in the order in_edges lists them, so row indices
        // follow the first_in offsets. Each in-arc keeps the forward arc's access bits and cost
        // but points back at the edge's source.
        std::uint32_t row = 0;
        for (std::uint32_t n = 0; n < graph.node_count(); ++n) {
          for (const InEdge in : graph.in_edges(n)) {
            const SearchArc forward = adjacency.out_[in.edge];
            adjacency.in_[row++] = {in.source | (forward.node_and_access & ~SearchArc::kNodeMask), forward.cost};
          }
        }
      },
      profile);
  return adjacency;
}

void prepare_route_search(MappedGraph& graph, const RoutingProfile& profile) {
  const auto started = std::chrono::steady_clock::now();
  auto adjacency = SearchAdjacency::build(graph, profile);
  if (!adjacency) {
    keplo_support::log::warn(kRouterLogTarget, "route search reads edge records: too many nodes for compact arcs",
                             {{"nodes", std::to_string(graph.node_count())}});
    return;
  }
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  keplo_support::log::info(kRouterLogTarget, "route search arcs prepared",
                            {{"edges", std::to_string(graph.edge_count())},
                             {"mib", std::to_string(adjacency->memory_bytes() >> 20)},
                             {"ms", fmt::format("{:.0f}", elapsed.count())}});
  graph.search_adjacency_ = std::make_shared<const SearchAdjacency>(std::move(*adjacency));
}

}  // namespace tolvane_routing

/*
 * Picks and runs the route search for one trip and describes its failures.
 * find_route_with_approach visits the profile variant and first rejects the trip when no drivable
 * road leaves the start or enters the end. It then uses the landmark-guided search when landmarks
 * serve the profile and the trip is not a loop. Otherwise it uses the edge-state search when
 * forbidden edge pairs exist, the node-pair search when there are only triples, and the
 * bidirectional search in all other cases. private_island_from gives the searches the nodes around
 * the trip's ends where restricted roads cost no extra and access class 4 is allowed.
 */
#include <tolvane_routing/router.hpp>

#include <algorithm>
#include <unordered_set>
#include <variant>

#include "guided_search.hpp"
#include "router_common.hpp"

namespace tolvane_routing {

std::string RouteFindError::to_string() const {
  switch (kind_) {
    case Kind::no_route:
      return "No drivable route found between these points on the loaded map (disconnected network or impassable "
             "roads).";
    case Kind::step_budget:
      return fmt::format(
          "Route search hit the step budget ({}). The trip may be too long for this limit—try increasing MaxSteps "
          "or splitting into shorter legs.",
          max_steps_);
    case Kind::cancelled:
      return "Route search cancelled: the request was given up.";
  }
  return {};
}

// Gathers the nodes reachable from `node` over edges of access class 1 to 4 only, depth first,
// seed included. Each node enters once, and the list stops growing at 10000 nodes, so a large
// private network yields a partial island. A node with no such edges is an island of one.
std::vector<std::uint32_t> private_island_from(const MappedGraph& graph, std::uint32_t node) {
  constexpr std::size_t kMaxIslandNodes = 10000;
  std::vector<std::uint32_t> island{node};
  std::unordered_set<std::uint32_t> member{node};
  std::vector<std::uint32_t> stack{node};
  while (!stack.empty() && island.size() < kMaxIslandNodes) {
    const std::uint32_t current = stack.back();
    stack.pop_back();
    for (const std::uint32_t e : graph.out_edges(current)) {
      const EdgeRecord edge = graph.edge(e);
      // Access 0 roads and classes above 4 end the island, and insert's result skips targets
      // already collected.
      if (edge.access < 1 || edge.access > 4 || !member.insert(edge.target).second) continue;
      island.push_back(edge.target);
      stack.push_back(edge.target);
      if (island.size() >= kMaxIslandNodes) break;
    }
  }
  return island;
}

namespace {

// False when no road the profile may drive leaves `start` or enters `end`: a
// driveway closed to cars, say. The searches would learn that only after
// exhausting everything they can reach, which on a large map takes a minute
// and gigabytes of search state.
template <typename Profile>
bool ends_can_connect(const MappedGraph& graph, std::uint32_t start, std::uint32_t end, const Profile& profile) {
  using router_detail::could_drive;
  const auto leaves = std::ranges::any_of(
      graph.out_edges(start), [&](std::uint32_t e) { return could_drive(profile, graph.search_edge(e)); });
  const auto enters = std::ranges::any_of(
      graph.in_edges(end), [&](const InEdge& in) { return could_drive(profile, graph.search_edge(in.edge)); });
  return leaves && enters;
}

}  // namespace

std::expected<RouteResult, RouteFindError> find_route_with_approach(const MappedGraph& graph, std::uint32_t start,
                                                                    std::uint32_t end, const RoutingProfile& profile,
                                                                    std::uint64_t max_steps,
                                                                    std::optional<std::int64_t> approach,
                                                                    std::stop_token stop) {
  return std::visit(
      [&](const auto& concrete) -> std::expected<RouteResult, RouteFindError> {
        // Only checked for distinct, in-range ends; a trip that starts where it ends needs no
        // edge.
        if (start != end && start < graph.node_count() && end < graph.node_count() &&
            !ends_can_connect(graph, start, end, concrete)) {
          return std::unexpected(RouteFindError::no_route());
        }
        // The landmark-steered search answers what the reference searches
        // below define; they serve trips that start where they end and
        // profiles the landmarks do not bound.
        if (const LandmarkTable* landmarks = graph.landmarks();
            start != end && landmarks != nullptr && landmarks->serves(concrete)) {
          return router_detail::guided_search(graph, start, end, concrete, max_steps, approach, stop, *landmarks);
        }
        // The approach reaches only the guided and the two restricted searches; the bidirectional
        // search below is not given it.
        if (!graph.restriction_pairs().empty()) {
          return router_detail::edge_state_search(graph, start, end, concrete, max_steps, approach, stop);
        }
        if (!graph.restriction_triples().empty()) {
          return router_detail::node_pair_search(graph, start, end, concrete, max_steps, approach, stop);
        }
        return router_detail::bidirectional_search(graph, start, end, concrete, max_steps, stop);
      },
      profile);
}

}  // namespace tolvane_routing

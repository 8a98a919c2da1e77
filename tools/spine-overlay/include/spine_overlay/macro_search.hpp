#pragma once

// The search over the overlay's cluster graph, and the snapping helpers that
// tie positions and graph nodes to the skeleton and to routable roads.

#include <cstdint>
#include <optional>
#include <vector>

#include <spine_overlay/overlay.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>

namespace spine_overlay {

// A cluster path and the candidate used for each hop: candidates[i] leads
// from clusters[i] to clusters[i + 1].
struct MacroPath {
  std::vector<std::uint32_t> clusters;
  std::vector<std::uint32_t> candidates;
  friend bool operator==(const MacroPath&, const MacroPath&) = default;
};

// A candidate's stored cost for the profile; the largest finite double for an
// invalid index, a macro edge over toll roads the profile avoids, or a stored
// cost that is negative or not a number.
double candidate_routing_cost(const tolvane_routing::RoutingProfile& profile, const SpineOverlay& overlay,
                              std::uint32_t candidate);

// A* over clusters. A cluster centre that gives no finite distance (a damaged
// file) adds nothing to the estimate, so the queue's order stays defined.
std::optional<MacroPath> macro_dijkstra(const SpineOverlay& overlay, const tolvane_routing::MappedGraph& graph,
                                        const tolvane_routing::RoutingProfile& profile, std::uint32_t from,
                                        std::uint32_t to);

// The nearest skeleton node to `node`, trying 5, 15, 50 and 150 km.
std::optional<std::uint32_t> nearest_skeleton_node(const tolvane_routing::MappedGraph& graph,
                                                   const SpineOverlay& overlay, std::uint32_t node);

std::optional<std::uint32_t> snap_global_routable(const tolvane_routing::MappedGraph& graph, double lat, double lon,
                                                  double radius_m);

// In the main component, with a way out, and no way out onto a motorway or trunk road.
bool is_local_node(const tolvane_routing::MappedGraph& graph, std::uint32_t node);

// The nearest local node, trying 150 m, 300 m, ... up to `max_radius_m`.
std::optional<std::uint32_t> snap_charger_local(const tolvane_routing::MappedGraph& graph, double lat, double lon,
                                                double max_radius_m);

}  // namespace spine_overlay

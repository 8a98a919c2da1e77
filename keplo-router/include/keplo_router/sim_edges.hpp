#pragma once

// What the state-of-charge simulation needs of every hop of a planned path:
// its length, the time it takes and the energy it draws.

#include <cstdint>
#include <span>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>
#include <vector>

namespace keplo_router {

struct SimEdge {
  double length_m = 0.0;
  double time_s = 0.0;
  double energy_wh = 0.0;
  friend bool operator==(const SimEdge&, const SimEdge&) = default;
};

// One SimEdge per hop of `path` (a hop without an edge gives all zeros) for
// the electric car; none at all for the car profile, which has no battery.
// Each hop's time is the route totals' travel-time model, with the speed
// driven capped at the profile's speed cap when it has one.
std::vector<SimEdge> build_sim_edges(const tolvane_routing::MappedGraph& graph,
                                     std::span<const std::uint32_t> path,
                                     const tolvane_routing::RoutingProfile& profile);

}  // namespace keplo_router

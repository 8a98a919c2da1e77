#pragma once

// How long an electric car takes over one edge, for route totals and for the
// charge planner's per-hop simulation: drivers reach a fraction of the road's
// speed, less on slow roads, and lose time at junctions with many ways out.
// Everything per edge is computed in 32-bit floats, so that sums over a path
// come out the same whichever caller adds them up.

#include <cstdint>
#include <optional>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>

namespace tolvane_routing {

// The share of the road's speed a driver actually reaches.
float forecast_speed_factor(float speed_kmh);

// Time lost at the end of an edge whose target is a busy junction.
float forecast_intersection_delay_s(const EvProfile& ev, float speed_kmh);

// The road's speed: the class speed, or the posted limit where that is higher.
template <typename Profile>
float forecast_road_speed_kmh(const Profile& profile, const EdgeRecord& edge) {
  const float class_speed = profile.class_speed_kmh(edge.road_class_code);
  return edge.maxspeed_kmh != 0 ? std::max(static_cast<float>(edge.maxspeed_kmh), class_speed) : class_speed;
}

// Seconds over `edge`, whose target has `target_out_degree` out-edges. A
// positive `speed_cap_kmh` caps the speed actually driven, not the speed the
// factor and the junction delay are chosen by.
float forecast_hop_time_s(const EvProfile& ev, const EdgeRecord& edge, std::uint32_t target_out_degree,
                          std::optional<float> speed_cap_kmh);

}  // namespace tolvane_routing

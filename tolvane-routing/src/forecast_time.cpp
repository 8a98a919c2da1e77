/*
 * Estimates how long a forecast hop takes. The road speed is scaled by the profile's drive factor
 * and by a band factor that falls as the road gets slower, capped when a positive cap is given,
 * and turned into seconds over the edge length. A junction delay is added when the target node has
 * enough outgoing edges.
 */
#include <tolvane_routing/forecast_time.hpp>

namespace tolvane_routing {

float forecast_speed_factor(float speed_kmh) {
  if (speed_kmh >= 100.0f) return 1.0f;
  if (speed_kmh >= 80.0f) return 0.95f;
  if (speed_kmh >= 60.0f) return 0.9f;
  if (speed_kmh >= 50.0f) return 0.78f;
  if (speed_kmh >= 30.0f) return 0.72f;
  return 0.6f;
}

float forecast_intersection_delay_s(const EvProfile& ev, float speed_kmh) {
  if (speed_kmh >= 80.0f) return 0.5f * ev.forecast_intersection_delay_s;
  if (speed_kmh >= 50.0f) return ev.forecast_intersection_delay_s;
  return 1.8f * ev.forecast_intersection_delay_s;
}

float forecast_hop_time_s(const EvProfile& ev, const EdgeRecord& edge, std::uint32_t target_out_degree,
                          std::optional<float> speed_cap_kmh) {
  const float speed_kmh = forecast_road_speed_kmh(ev, edge);
  float driven_kmh = ev.forecast_drive_speed_factor * speed_kmh * forecast_speed_factor(speed_kmh);
  if (speed_cap_kmh && *speed_cap_kmh > 0.0f) driven_kmh = std::min(driven_kmh, *speed_cap_kmh);
  // For example, a 90 km/h road with a drive factor of 1 gives 90 × 0.95 = 85.5 km/h, or 23.75
  // m/s, so 1000 m takes about 42.1 s before any junction delay.
  float seconds = edge.length_m / (driven_kmh / 3.6f);
  if (target_out_degree >= ev.forecast_intersection_min_out_degree) {
    seconds += forecast_intersection_delay_s(ev, speed_kmh);
  }
  return seconds;
}

}  // namespace tolvane_routing

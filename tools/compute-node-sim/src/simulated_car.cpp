/*
 * Derives the car's whole state from elapsed simulated time, keeping nothing between calls.
 * Distance is time times a constant speed along the route, and position, speed, charge, odometer
 * and power all follow from that distance. DriveClock pairs a steady start with the Unix time of
 * the same moment and a time scale. It converts tick numbers at a given rate into steady instants,
 * Unix milliseconds and simulated seconds.
 */
#include <algorithm>
#include <cmath>
#include <compute_node_sim/simulated_car.hpp>

namespace compute_node_sim {

CarState car_state_at(const RoutePolyline& route, const DriveSettings& settings, double sim_seconds) {
  // Converts km/h to m/s: 50 km/h is about 13.9 m/s.
  const double speed_mps = settings.speed_kmh / 3.6;
  CarState state;
  // Negative times clamp to the route start; 60 s at 50 km/h asks for about 833 m along the route.
  state.on_route = route.at_distance(std::max(0.0, sim_seconds) * speed_mps);
  const DetourPlan no_detour{};
  // With no detour, a default-constructed DetourPlan goes through the same offset and position
  // functions.
  const DetourPlan& detour = settings.detour ? *settings.detour : no_detour;
  state.detour_offset_m = detour_offset_m(detour, state.on_route.distance_m);
  state.position = apply_detour(detour, state.on_route);
  // The car stands still once the route end is reached.
  state.speed_kmh = state.on_route.at_end ? 0.0 : settings.speed_kmh;
  state.distance_driven_km = state.on_route.distance_m / 1000.0;
  state.soc_percent = soc_after_percent(settings.start_soc_percent, state.distance_driven_km,
                                        settings.consumption_wh_per_km, settings.battery_kwh);
  state.odometer_km = settings.start_odometer_km + state.distance_driven_km;
  // Wh per km times km per hour is watts.
  state.power_kw = state.speed_kmh * settings.consumption_wh_per_km / 1000.0;
  return state;
}

DriveClock DriveClock::starting_now(double time_scale) {
  const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return DriveClock(Steady::now(), unix_ms, time_scale);
}

std::uint64_t DriveClock::tick_at(Steady::time_point now, double rate_hz) const {
  const double elapsed_s = std::chrono::duration<double>(now - start_).count();
  // Floored: at 5 Hz, 1.19 s elapsed gives tick 5; an instant at or before the start gives tick 0.
  return elapsed_s <= 0.0 ? 0 : static_cast<std::uint64_t>(std::floor(elapsed_s * rate_hz));
}

DriveClock::Steady::time_point DriveClock::tick_time(std::uint64_t tick, double rate_hz) const {
  // Inverse of tick_at: tick 5 at 5 Hz lands 1 s after the start.
  return start_ + std::chrono::duration_cast<Steady::duration>(
                      std::chrono::duration<double>(static_cast<double>(tick) / rate_hz));
}

std::int64_t DriveClock::tick_unix_ms(std::uint64_t tick, double rate_hz) const {
  // Rounded to the nearest millisecond: tick 1 at 3 Hz is 333 ms after the start.
  return start_unix_ms_ +
         static_cast<std::int64_t>(std::llround(static_cast<double>(tick) * 1000.0 / rate_hz));
}

double DriveClock::tick_sim_seconds(std::uint64_t tick, double rate_hz) const {
  // Scaled by time_scale: tick 10 at 20 Hz with a scale of 20 is 10 simulated seconds.
  return static_cast<double>(tick) / rate_hz * time_scale_;
}

double DriveClock::sim_seconds_at(Steady::time_point now) const {
  return std::chrono::duration<double>(now - start_).count() * time_scale_;
}

}  // namespace compute_node_sim

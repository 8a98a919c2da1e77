/*
 * Forecasts a battery's charge along a list of simulated hops. pick_next_stop walks the hops from
 * the current charge to the point where the reserve would first be crossed and picks a station
 * before that point, or takes the requested station once it is reached.
 * assemble_committed_forecast replays the hops with the chosen stops, resetting the charge at each
 * stop, to build legs, a charge-by-distance profile, totals and warnings. Charge is tracked as
 * energy in Wh and turned back into percent of capacity only for output.
 */
#include <keplo_router/soc_forecast.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace keplo_router {
namespace {

// Converts a percent of capacity to Wh: 60 kWh at 25% is 60 * 1000 * 25 / 100 = 15,000 Wh.
double energy_wh_at(double capacity_kwh, double percent) { return capacity_kwh * 1000.0 * percent / 100.0; }

// The energy left on arriving at `distance_m`: `start_wh` less every hop that
// starts before it.
double arrival_energy_wh(double start_wh, std::span<const SimEdge> hops, double distance_m) {
  double energy = start_wh;
  double start_m = 0.0;
  for (const SimEdge& hop : hops) {
    // A hop counts only if it starts strictly before the distance: with hops of 1,000 m each, a
    // station at 1,000 m is reached after one hop, not two.
    if (!(start_m < distance_m)) break;
    energy -= hop.energy_wh;
    start_m += hop.length_m;
  }
  return energy;
}

// The station to stop at when the reserve would be crossed at `crossing_m`.
std::optional<RouteStation> station_before(std::span<const RouteStation> stations, double crossing_m) {
  // The window reaches back kStopWindowM from the crossing but never before the start.
  const double window_start_m = std::max(crossing_m - kStopWindowM, 0.0);
  const RouteStation* best_in_window = nullptr;
  const RouteStation* farthest = nullptr;
  for (const RouteStation& station : stations) {
    const double at = station.distance_along_m;
    // Never the current position, never beyond the crossing.
    if (!(at > 0.0 && at <= crossing_m)) continue;
    // Because of >=, the later station in the list wins a tie in distance.
    if (farthest == nullptr || at >= farthest->distance_along_m) farthest = &station;
    if (at < window_start_m) continue;
    // Most power first; on equal power the nearer to the road, the later one on a tie.
    if (best_in_window == nullptr || station.station_plug_power_kw > best_in_window->station_plug_power_kw ||
        (station.station_plug_power_kw == best_in_window->station_plug_power_kw &&
         station.offset_m <= best_in_window->offset_m)) {
      best_in_window = &station;
    }
  }
  if (best_in_window != nullptr) return *best_in_window;
  // With no station in the window, the one farthest along before the crossing is used.
  if (farthest != nullptr) return *farthest;
  return std::nullopt;
}

}  // namespace

StopPick pick_next_stop(const ChargeParameters& parameters, std::span<const SimEdge> hops,
                        std::span<const RouteStation> stations, const std::optional<RouteStation>& requested,
                        double current_soc_percent) {
  const double capacity_wh = parameters.capacity_kwh * 1000.0;
  const double start_wh = energy_wh_at(parameters.capacity_kwh, current_soc_percent);
  const double reserve_wh = energy_wh_at(parameters.capacity_kwh, parameters.reserve_percent);

  const auto stop_at = [&](const RouteStation& station, bool forced) -> StopPick {
    const double arrival_wh = arrival_energy_wh(start_wh, hops, station.distance_along_m);
    return PickedStop{station, arrival_wh / capacity_wh * 100.0, forced};
  };

  double energy = start_wh;
  double start_m = 0.0;
  for (const SimEdge& hop : hops) {
    // The requested station is checked before each hop is spent, so it wins once reached, even if
    // the reserve would be crossed later.
    if (requested && start_m >= requested->distance_along_m) return stop_at(*requested, true);
    energy -= hop.energy_wh;
    if (energy < reserve_wh) {
      // The crossing is the start of the hop that takes energy under the reserve, which is the
      // last point the walk knows to be at or above it.
      const double crossing_m = start_m;
      const auto station = station_before(stations, crossing_m);
      if (!station) {
        return fmt::format("No compatible charger reachable within {:.0f} km from current position (critical at {:.0f} km)",
                           crossing_m / 1000.0, crossing_m / 1000.0);
      }
      return stop_at(*station, false);
    }
    start_m += hop.length_m;
  }
  // A requested station beyond the last hop's start is still taken as a forced stop.
  if (requested) return stop_at(*requested, true);
  return NoStopNeeded{};
}

SocForecastResult assemble_committed_forecast(double capacity_kwh, double start_soc_percent,
                                              double threshold_percent, std::span<const SimEdge> hops,
                                              std::span<const PlannedChargeStop> stops,
                                              std::vector<std::string> warnings) {
  const double capacity_wh = capacity_kwh * 1000.0;
  const auto soc_of = [&](double energy_wh) { return energy_wh / capacity_wh * 100.0; };

  SocForecastResult forecast;
  double energy = capacity_wh * start_soc_percent / 100.0;
  double distance = 0.0;
  double time = 0.0;
  ForecastLeg leg{.departure_soc_percent = start_soc_percent};
  double leg_start_m = 0.0;
  double leg_start_s = 0.0;
  forecast.soc_profile.push_back({0.0, start_soc_percent});
  const auto close_leg = [&](double arrival_soc) {
    leg.distance_m = distance - leg_start_m;
    leg.time_s = time - leg_start_s;
    leg.arrival_soc_percent = arrival_soc;
    forecast.legs.push_back(leg);
  };

  std::size_t next_stop = 0;
  for (const SimEdge& hop : hops) {
    // This is a while loop so that several stops at one distance are all applied before the next
    // hop. Stops must be in order of distance, and a stop at the route's final distance is never
    // reached by this loop.
    while (next_stop < stops.size() && distance >= stops[next_stop].distance_along_m) {
      const PlannedChargeStop& stop = stops[next_stop];
      const double arrival = soc_of(energy);
      forecast.soc_profile.push_back({distance, arrival});
      close_leg(arrival);
      // Two samples at the same distance draw the charge as a vertical step from arrival to
      // departure.
      forecast.soc_profile.push_back({distance, stop.departure_soc_percent});
      // Charging time adds to the total but falls between legs, because the new leg starts after
      // it.
      time += stop.charge_time_s;
      energy = capacity_wh * stop.departure_soc_percent / 100.0;
      leg = ForecastLeg{.departure_soc_percent = stop.departure_soc_percent};
      leg_start_m = distance;
      leg_start_s = time;
      ++next_stop;
    }
    distance += hop.length_m;
    energy -= hop.energy_wh;
    time += hop.time_s;
    forecast.total_energy_wh += hop.energy_wh;
    leg.energy_wh += hop.energy_wh;
    forecast.soc_profile.push_back({distance, soc_of(energy)});
  }
  const double arrival = soc_of(energy);
  close_leg(arrival);

  // This adds a warning, not a refusal: with a 10% threshold, arriving at 8.4% adds "Arrival SOC
  // 8.4% is below threshold 10.0%".
  if (threshold_percent > arrival) {
    warnings.push_back(fmt::format("Arrival SOC {:.1f}% is below threshold {:.1f}%", arrival, threshold_percent));
  }
  forecast.charge_stops.assign(stops.begin(), stops.end());
  forecast.warnings = std::move(warnings);
  forecast.arrival_soc_percent = arrival;
  forecast.total_time_s = time;
  forecast.total_distance_m = distance;
  return forecast;
}

}  // namespace keplo_router

/*
 * Computes the start charge that makes a trip need its aimed number of charge stops, and the
 * inverse: the battery capacity a plan implies from its energy and charge drop.
 */
#include "trip_charge.hpp"

#include <algorithm>
#include <cmath>

namespace plan_route_bench {

StartCharge start_charge_for(double trip_energy_kwh, const ChargeAim& aim) {
  const double trip_percent = 100.0 * trip_energy_kwh / aim.capacity_kwh;
  const double between_stops_percent = aim.target_percent - aim.reserve_percent;
  StartCharge start;
  // E.g. 187.5 kWh on 75 kWh is 250 %; with 5 % reserve and 80 % target, 75 % lies between stops,
  // so the start is 5 + 250 - 2.5 × 75 = 67.5 %.
  start.start_soc_percent = std::clamp(aim.reserve_percent + trip_percent - aim.aim_stops * between_stops_percent,
                                       aim.lowest_start_percent, aim.highest_start_percent);
  start.ideal_stops = (trip_percent - (start.start_soc_percent - aim.reserve_percent)) / between_stops_percent;
  // A hair of tolerance, so that an aim of exactly 3 charges predicts 3 stops, not 4.
  start.predicted_stops = start.ideal_stops > 0.0 ? static_cast<std::size_t>(std::ceil(start.ideal_stops - 1e-9)) : 0;
  return start;
}

std::optional<double> planned_capacity_kwh(double energy_wh, double start_soc_percent, double arrival_soc_percent) {
  const double drop_percent = start_soc_percent - arrival_soc_percent;
  // Written as !(drop > 0) so that a NaN drop, as well as a zero or negative one, gives nullopt.
  if (!(drop_percent > 0.0)) return std::nullopt;
  // E.g. 52,500 Wh over a drop from 80 % to 10 % is 52.5 kWh / 0.7 = 75 kWh.
  return energy_wh / 1000.0 / (drop_percent / 100.0);
}

}  // namespace plan_route_bench

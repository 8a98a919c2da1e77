#pragma once

// How much charge a trip starts with so that it needs a given number of charge
// stops, from the energy its direct plan takes.
//
// A planner that starts at `s` %, keeps `reserve` % and charges to `target` %
// covers (s - reserve) % of the battery before its first stop and
// (target - reserve) % between stops, so a trip that takes E of a battery
// of capacity C needs
//
//   ideal = (100 × E / C - (s - reserve)) / (target - reserve)
//
// charges: ceil(ideal) stops when stations lie wherever they are needed. The
// start is chosen so that `ideal` equals the aim, within the bounds a start
// charge may take; a trip too short or too long for the aim at those bounds
// gets fewer or more.

#include <cstddef>
#include <optional>

namespace plan_route_bench {

struct ChargeAim {
  double capacity_kwh = 0.0;
  double reserve_percent = 0.0;
  double target_percent = 0.0;
  // Charges beyond what the start charge covers, as a fraction: 2.5 sits
  // between two and three full charges.
  double aim_stops = 0.0;
  double lowest_start_percent = 0.0;
  double highest_start_percent = 100.0;
};

struct StartCharge {
  double start_soc_percent = 0.0;
  double ideal_stops = 0.0;
  // ceil(ideal_stops), and 0 when the start charge covers the trip.
  std::size_t predicted_stops = 0;
};

StartCharge start_charge_for(double trip_energy_kwh, const ChargeAim& aim);

// The battery a plan was made for, from its energy and the state of charge it
// starts and ends with; nullopt when the charge does not drop.
std::optional<double> planned_capacity_kwh(double energy_wh, double start_soc_percent, double arrival_soc_percent);

}  // namespace plan_route_bench

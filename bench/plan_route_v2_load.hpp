#pragma once

// PlanRouteV2 calls against a running server from one or more concurrent
// clients, each with its own connection, timed per call as the client sees it
// (request sent to response decoded). Of every answer only what a benchmark
// reports is kept: its outcome, charge stops, totals and warnings, and where
// its route ends.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "plan_route_load.hpp"

namespace plan_route_bench {

// A trip with the battery it is planned for.
struct BatteryTrip {
  Trip trip;
  double capacity_kwh = 0.0;
  double initial_soc_percent = 0.0;
};

struct PlanV2Answer {
  Outcome outcome = Outcome::failed;
  double latency_ms = 0.0;
  // Refused: the response's message; failed: the gRPC status code and message.
  std::string message;
  std::size_t charge_stops = 0;
  double total_distance_m = 0.0;
  double total_energy_wh = 0.0;
  double arrival_soc_percent = 0.0;
  // The lowest state of charge on arrival at a charge stop; NaN without stops.
  double lowest_stop_arrival_soc_percent = 0.0;
  // From the route's last point to the requested destination; NaN without a route.
  double end_gap_m = 0.0;
  std::size_t response_bytes = 0;
  std::vector<std::string> warnings;
};

struct PlanV2Run {
  std::vector<PlanV2Answer> answers;  // in trip order
  double wall_s = 0.0;                // from the first request to the last answer
};

// Plans every trip once. `clients` threads each open their own connection to
// `address`, wait until it is up, and then take the next unplanned trip in
// turn until none is left.
PlanV2Run run_plan_route_v2_load(const std::string& address, std::span<const BatteryTrip> trips,
                                 std::size_t clients);

}  // namespace plan_route_bench

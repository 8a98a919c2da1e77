#pragma once

// PlanRoute calls against a running server from one or more concurrent
// clients, each with its own connection, timed per call as the client sees it
// (request sent to response decoded).

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace plan_route_bench {

// A trip between two routable nodes, at their coordinates.
struct Trip {
  double from_lat = 0.0;
  double from_lon = 0.0;
  double to_lat = 0.0;
  double to_lon = 0.0;
  double straight_km = 0.0;
};

enum class Outcome { routed, refused, failed };

struct Answer {
  Outcome outcome = Outcome::failed;
  double latency_ms = 0.0;
  // Refused: the response's message; failed: the gRPC status code and message.
  std::string message;
};

struct LoadRun {
  std::vector<Answer> answers;  // in trip order
  double wall_s = 0.0;          // from the first request to the last answer
};

// Plans every trip once. `clients` threads each open their own connection to
// `address`, wait until it is up, and then take the next unplanned trip in
// turn until none is left. Every request carries a GPS fix and a CAN snapshot
// time of the moment it is sent, so the server's freshness prechecks pass.
LoadRun run_plan_route_load(const std::string& address, std::span<const Trip> trips, std::size_t clients);

}  // namespace plan_route_bench

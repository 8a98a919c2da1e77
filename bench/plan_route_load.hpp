#pragma once

// PlanRoute calls against a running server from one or more concurrent
// clients, each with its own connection, timed per call as the client sees it
// (request sent to response decoded).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <tolvane_routing/graph.hpp>

namespace plan_route_bench {

// A trip between two routable nodes, at their coordinates.
struct Trip {
  double from_lat = 0.0;
  double from_lon = 0.0;
  double to_lat = 0.0;
  double to_lon = 0.0;
  double straight_km = 0.0;
};

// A node a car can leave and reach: it may snap there, and at least one of its
// out-edges and one of its in-edges is open to cars. Graphs written before the
// main component was counted over roads open to cars also let positions snap
// to nodes on closed roads (driveways closed to traffic), from which no route
// exists.
bool drivable_end(const tolvane_routing::MappedGraph& graph, std::uint32_t node);

// The trip between two nodes, at their coordinates.
Trip trip_between(const tolvane_routing::MappedGraph& graph, std::uint32_t start, std::uint32_t end);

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

// What `callers` clients got who each, on a connection of their own, kept
// planning trips (taken in turn, round and round) with `deadline` per call
// until `duration` had passed.
struct OverloadRun {
  std::uint64_t calls = 0;
  std::uint64_t routed = 0;
  std::uint64_t refused = 0;
  // gRPC status name ("DEADLINE_EXCEEDED", "RESOURCE_EXHAUSTED", ...) to count.
  std::map<std::string, std::uint64_t> failed;
};
OverloadRun run_plan_route_overload(const std::string& address, std::span<const Trip> trips, std::size_t callers,
                                    std::chrono::milliseconds deadline, std::chrono::seconds duration);

// One call with its own connection and the given deadline.
Answer plan_once(const std::string& address, const Trip& trip, std::chrono::milliseconds deadline);

}  // namespace plan_route_bench

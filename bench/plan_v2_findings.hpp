#pragma once

// What PlanRouteV2 answers showed besides their latencies: answers without a
// route, warnings on routed ones, and routed answers that look wrong (a route
// that does not reach the destination or is shorter than the straight line,
// stops where there are no chargers, an empty battery at a stop, arrival
// below the reserve). Each kind is counted, with the first trips that got it
// so that they can be asked for again.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plan_route_v2_load.hpp"

namespace plan_route_bench {

// A route that ends farther than this from its destination did not arrive.
inline constexpr double kArrivedWithinM = 500.0;
inline constexpr std::size_t kExamplesPerKind = 2;

struct FindingKind {
  std::size_t count = 0;
  // The first kExamplesPerKind trips, as route-client options and the battery.
  std::vector<std::string> trips;
};

struct Findings {
  std::map<std::string, FindingKind> not_routed;  // by message
  std::map<std::string, FindingKind> warnings;    // by message_kind
  std::map<std::string, FindingKind> suspect;     // by what is wrong
};

// A message with its numbers replaced by '#', so that answers that differ
// only in figures (a station, a distance) count as one kind.
std::string message_kind(std::string_view message);

// Adds the answers of one run; answers[i] is the answer to trips[i]. Stops
// are wrong without chargers; with them, an empty battery at a stop and an
// arrival below `reserve_percent` are.
void note_answers(std::span<const PlanV2Answer> answers, std::span<const BatteryTrip> trips, bool with_chargers,
                  double reserve_percent, Findings& findings);

// The findings under a heading, one line per kind and example.
std::string findings_text(std::string_view heading, const Findings& findings);

}  // namespace plan_route_bench

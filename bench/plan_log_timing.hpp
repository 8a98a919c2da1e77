#pragma once

// Where the server's time goes in a charge-stop plan, read from its INFO log.
//
// The planner logs "Continuation iter N: ..." before it routes the remaining
// trip, "  → Commit (...)" before it routes to the stop it chose, one
// "  leg N: ... = X km, Y Wh, Zs" line (and a "    path: ..." line) after each
// leg it routed, "Continuation done: ..." when the plan is complete, and then a
// "POLYLINE-CHECK ..." line per stop. Every line carries a timestamp in
// microseconds, so the time from the line before a route search to its last
// leg line is the search (snapping, spine-first route, direct search for short
// legs), and the rest of a plan's span is its other work: energy per hop,
// chargers along the route, the choice of stop, the forecast and the response.
//
// The lines of plans that run at the same time interleave without a mark of
// whose they are, so the log must come from one client's sequential calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace plan_route_bench {

struct PlanTiming {
  // route_multi_leg calls: one per "Continuation iter" and one per commit.
  std::size_t searches = 0;
  // Legs those calls routed ("  leg N:" lines).
  std::size_t legs = 0;
  // Charge stops committed.
  std::size_t commits = 0;
  // Sum over the searches, from the line before each to its last leg line.
  double search_ms = 0.0;
  // From "Continuation iter 0" to the plan's last line.
  double span_ms = 0.0;
};

// Microseconds since the epoch of a log line's leading "YYYY-MM-DDTHH:MM:SS.ffffffZ"
// timestamp; nullopt for a line without one.
std::optional<std::int64_t> log_line_time_us(std::string_view line);

// The plans in `log` that reached "Continuation done", in log order. A plan
// cut short (refused after a failed search) has no such line and is left out;
// `incomplete`, when given, counts them.
std::vector<PlanTiming> continuation_timings(std::string_view log, std::size_t* incomplete = nullptr);

}  // namespace plan_route_bench

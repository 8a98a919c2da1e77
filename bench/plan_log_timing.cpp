/*
 * Turns the server's INFO log text into timings per plan. log_line_time_us reads the fixed-width
 * timestamp at the start of a line into microseconds. continuation_timings walks the log line by
 * line and keeps only lines that have a timestamp and the planner's target. It feeds them to one
 * OpenPlan at a time, which an iteration-0 line opens and the next iteration-0 line or the end of
 * the log closes. Iteration and commit lines start search stretches that leg lines close, and a
 * "Continuation done" line freezes the plan except for its stop checks.
 */
#include "plan_log_timing.hpp"

#include <charconv>
#include <chrono>

namespace plan_route_bench {
namespace {

// Found anywhere in a line, so the timestamp and level before it may have any width; a line of
// another target, such as a spine or graph line, gives an empty message and is skipped.
constexpr std::string_view kPlannerTarget = "keplo_router::grpc_service: ";

// The digits at [offset, offset + width) of `text` as a number.
std::optional<int> field(std::string_view text, std::size_t offset, std::size_t width) {
  // Rejects text that is too short before reading, so the pointer arithmetic below stays inside
  // the view.
  if (text.size() < offset + width) return std::nullopt;
  int value = 0;
  const char* begin = text.data() + offset;
  const auto [end, error] = std::from_chars(begin, begin + width, value);
  // All `width` characters must be consumed: "1a" stops after one character and gives nullopt
  // rather than 1.
  if (error != std::errc{} || end != begin + width) return std::nullopt;
  return value;
}

// The planner's message of a line, after its target; empty for other lines.
std::string_view planner_message(std::string_view line) {
  const auto at = line.find(kPlannerTarget);
  if (at == std::string_view::npos) return {};
  return line.substr(at + kPlannerTarget.size());
}

// The iteration number of a "Continuation iter N: ..." message.
std::optional<int> iteration_of(std::string_view message) {
  constexpr std::string_view kPrefix = "Continuation iter ";
  if (!message.starts_with(kPrefix)) return std::nullopt;
  message.remove_prefix(kPrefix.size());
  int iteration = 0;
  const auto [end, error] = std::from_chars(message.data(), message.data() + message.size(), iteration);
  // The number must be followed directly by a colon, so "Continuation iter 3x" or a bare
  // "Continuation iter 3" is not an iteration line.
  if (error != std::errc{} || end == message.data() + message.size() || *end != ':') return std::nullopt;
  return iteration;
}

double ms_between(std::int64_t from_us, std::int64_t to_us) { return static_cast<double>(to_us - from_us) / 1000.0; }

struct OpenPlan {
  // Set only from an iteration-0 line until the plan is closed; lines seen while it is false are
  // dropped.
  bool open = false;
  PlanTiming timing;
  std::int64_t start_us = 0;
  // Time of the plan's latest counted line; after "Continuation done" only POLYLINE-CHECK lines
  // move it, so the span includes the stop checks.
  std::int64_t last_us = 0;
  // While a search runs: the time its latest stretch began.
  bool searching = false;
  std::int64_t search_mark_us = 0;
  // Set by the "Continuation done" line; a plan closed without it is counted in `incomplete`, not
  // timed.
  bool done = false;
};

}  // namespace

std::optional<std::int64_t> log_line_time_us(std::string_view line) {
  constexpr std::string_view kSeparators = "--T::.Z";
  // Every separator is checked at its fixed column before any field is parsed, so the fraction
  // must have exactly six digits: with five, the 'Z' lands at column 25 and column 26 fails.
  constexpr std::size_t kSeparatorAt[] = {4, 7, 10, 13, 16, 19, 26};
  for (std::size_t i = 0; i < kSeparators.size(); ++i) {
    if (line.size() <= kSeparatorAt[i] || line[kSeparatorAt[i]] != kSeparators[i]) return std::nullopt;
  }
  const auto year = field(line, 0, 4);
  const auto month = field(line, 5, 2);
  const auto day = field(line, 8, 2);
  const auto hour = field(line, 11, 2);
  const auto minute = field(line, 14, 2);
  const auto second = field(line, 17, 2);
  const auto micro = field(line, 20, 6);
  if (!year || !month || !day || !hour || !minute || !second || !micro) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Day validity comes from year_month_day::ok, so the 30th of February fails here; a second of 60
  // passes.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const auto time = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                    std::chrono::seconds(*second) + std::chrono::microseconds(*micro);
  // One day after the epoch plus 01:02:03 and 4 µs gives 90,123 s, so the result is 90,123,000,004
  // µs.
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

std::vector<PlanTiming> continuation_timings(std::string_view log, std::size_t* incomplete) {
  std::vector<PlanTiming> plans;
  std::size_t cut_short = 0;
  OpenPlan plan;
  // Called both on a new iteration-0 line and at the end of the log; the reset leaves plan.open
  // false, so lines up to the next iteration 0 are dropped.
  const auto close = [&] {
    if (!plan.open) return;
    if (plan.done) {
      plan.timing.span_ms = ms_between(plan.start_us, plan.last_us);
      plans.push_back(plan.timing);
    } else {
      ++cut_short;
    }
    plan = OpenPlan{};
  };

  while (!log.empty()) {
    const auto newline = log.find('\n');
    const std::string_view line = log.substr(0, newline);
    // The last line may lack a newline; removing the whole rest then ends the loop.
    log.remove_prefix(newline == std::string_view::npos ? log.size() : newline + 1);
    const auto time = log_line_time_us(line);
    const std::string_view message = planner_message(line);
    if (!time || message.empty()) continue;
    const std::int64_t time_us = *time;

    const auto iteration = iteration_of(message);
    // Comparing the optional with 0 is true only for a parsed iteration 0, so lines that are not
    // iteration lines (nullopt) and later iterations never open a plan.
    if (iteration == 0) {
      close();
      plan = OpenPlan{.open = true, .start_us = time_us};
    }
    // Lines before the first plan's start belong to a plan the log does not show whole.
    if (!plan.open) continue;
    // A done plan ignores every other line, later iterations and legs included.
    if (plan.done) {
      if (message.starts_with("POLYLINE-CHECK")) plan.last_us = time_us;
      continue;
    }
    plan.last_us = time_us;
    PlanTiming& timing = plan.timing;
    // Any iteration, 0 included, starts a search stretch at its own line.
    if (iteration) {
      ++timing.searches;
      plan.searching = true;
      plan.search_mark_us = time_us;
    } else if (message.starts_with("  → Commit (")) {
      ++timing.searches;
      ++timing.commits;
      plan.searching = true;
      plan.search_mark_us = time_us;
    } else if (message.starts_with("  leg ")) {
      ++timing.legs;
      // Each leg line ends the stretch begun at the mark and starts the next one there, so a
      // search over several legs adds each leg's time in turn.
      if (plan.searching) {
        timing.search_ms += ms_between(plan.search_mark_us, time_us);
        plan.search_mark_us = time_us;
      }
    } else if (message.starts_with("    path: ")) {
      // Logged right after its leg line; the next leg's search starts here.
      if (plan.searching) plan.search_mark_us = time_us;
    } else {
      // Any other planner line (remainder, charge commit, reached) ends the search; `done` is only
      // ever set to true here, because the early continue above keeps a done plan from reaching
      // this line.
      plan.searching = false;
      plan.done = message.starts_with("Continuation done: ");
    }
  }
  close();
  // Written even when no plan is found, so the caller's count covers this log only.
  if (incomplete != nullptr) *incomplete = cut_short;
  return plans;
}

}  // namespace plan_route_bench

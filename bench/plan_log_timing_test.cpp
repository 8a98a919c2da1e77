/*
 * Checks the log reader against hand-built logs. The line helpers write lines in the server's
 * format at chosen microsecond offsets, so each expected search and span time follows from those
 * offsets. One test feeds the timestamp parser good, impossible and malformed stamps. The others
 * check how a plan splits into search time and the rest, and that logging between the legs of one
 * search is left out. They also check that only plans the log shows from iteration 0 to their done
 * line are kept.
 */
#include "plan_log_timing.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace plan_route_bench {
namespace {

// A log line of the planner `at_us` microseconds after 2026-12-13T10:00:00Z.
std::string planner_line(std::int64_t at_us, std::string_view message) {
  // Minutes come from whole seconds with the hour fixed, so offsets must stay under an hour: at
  // 3,600 s the minute field would read 60 and log_line_time_us would reject the line. For
  // example, 46'000 µs becomes minute 00, second 00, fraction 046000.
  const std::int64_t seconds = at_us / 1'000'000;
  return fmt::format("2026-12-13T10:{:02}:{:02}.{:06}Z  INFO keplo_router::grpc_service: {}\n", seconds / 60,
                     seconds % 60, at_us % 1'000'000, message);
}

std::string leg_line(std::int64_t at_us) {
  // Only the "  leg " prefix matters to continuation_timings; the coordinates and figures after it
  // are not read.
  return planner_line(at_us, "  leg 0: (47.0000,9.0000)[node=None]→(48.0000,10.0000)[node=None] = 130.2 km, 1 Wh, 1s");
}

std::string path_line(std::int64_t at_us) {
  // A path line moves the search mark, so where it sits before the next leg decides how much time
  // counts as searching.
  return planner_line(at_us, "    path: 120 nodes, first=1 (47.00000,9.00000) (no hint), last=2 (48.00000,10.00000) "
                             "(no hint)");
}

std::string iteration_line(std::int64_t at_us, int iteration) {
  // The colon right after the number is what iteration_of requires.
  return planner_line(at_us, fmt::format("Continuation iter {}: routing from (47.0000,9.0000)[node=None] → "
                                         "(48.0000,10.0000) through 0 waypoints, current_soc=80.0%",
                                         iteration));
}

TEST(PlanLogTiming, ReadsTheTimestampOfALogLine) {
  struct Case {
    std::string_view line;
    std::optional<std::int64_t> micros;
  };
  // The last microsecond of one year and the first of the next differ by exactly 2, which checks
  // the carry across the year boundary.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00.000000Z  INFO x: y", 0},
      {"1970-01-02T01:02:03.000004Z  INFO x: y", ((24 + 1) * 3600 + 2 * 60 + 3) * 1'000'000LL + 4},
      {"2027-01-01T00:00:00.000001Z", 1'798'761'600'000'001LL},
      {"2026-12-31T23:59:59.999999Z", 1'798'761'599'999'999LL},
      {"2026-02-30T00:00:00.000000Z", std::nullopt},
      {"2026-12-13 10:00:00.000000Z", std::nullopt},
      {"2026-12-13T10:00:00.00000Z", std::nullopt},
      {"2026-12-13T1a:00:00.000000Z", std::nullopt},
      {"  leg 0: no timestamp", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(log_line_time_us(c.line), c.micros) << c.line;
}

TEST(PlanLogTiming, SplitsAPlanWithTwoStopsIntoSearchesAndTheRest) {
  const std::string log =
      iteration_line(0, 0) + leg_line(40'000) + path_line(40'100) + planner_line(45'000, "  remainder: 700.0 km") +
      planner_line(46'000, "  → Commit (auto): 'Highway Fast 12' @ 250.0 km in remainder, arrival 7.0%") +
      leg_line(56'000) + path_line(56'050) + planner_line(57'000, "  Charge commit #1: 'Highway Fast 12'") +
      iteration_line(58'000, 1) + leg_line(88'000) + path_line(88'100) +
      planner_line(92'000, "  remainder: 450.0 km") +
      planner_line(92'500, "  → Commit (auto): 'Town Power 4' @ 260.0 km in remainder, arrival 6.0%") +
      leg_line(100'500) + path_line(100'600) + planner_line(101'000, "  Charge commit #2: 'Town Power 4'") +
      iteration_line(102'000, 2) + leg_line(122'000) + path_line(122'100) +
      planner_line(125'000, "  remainder: 190.0 km") + planner_line(125'500, "  → Reached: appending final remainder") +
      planner_line(130'000, "Continuation done: 700.0 km, 2 committed stops, arrival 30.0%") +
      planner_line(131'000, "POLYLINE-CHECK 'Highway Fast 12': pin=(47.1,9.1)") +
      planner_line(132'000, "POLYLINE-CHECK 'Town Power 4': pin=(47.5,9.5)");
  // Starts at 99 to show that the function writes the count rather than leaving it as it was.
  std::size_t incomplete = 99;
  const auto plans = continuation_timings(log, &incomplete);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(incomplete, 0u);
  // Three iteration lines plus two commits make five searches, each closed by one leg line.
  EXPECT_EQ(plans[0].searches, 5u);
  EXPECT_EQ(plans[0].legs, 5u);
  EXPECT_EQ(plans[0].commits, 2u);
  // 40 + 10 + 30 + 8 + 20 ms of searching in a plan of 132 ms.
  EXPECT_DOUBLE_EQ(plans[0].search_ms, 108.0);
  // The span ends at the second POLYLINE-CHECK at 132 ms, not at the done line at 130 ms.
  EXPECT_DOUBLE_EQ(plans[0].span_ms, 132.0);
}

TEST(PlanLogTiming, ASearchOverSeveralLegsLeavesOutTheLoggingBetweenThem) {
  const std::string log = iteration_line(0, 0) + leg_line(10'000) + path_line(13'000) + leg_line(20'000) +
                          path_line(20'500) + planner_line(21'000, "  remainder: 300.0 km") +
                          planner_line(21'500, "  → Reached: appending final remainder") +
                          planner_line(25'000, "Continuation done: 300.0 km, 0 committed stops, arrival 40.0%");
  const auto plans = continuation_timings(log);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].searches, 1u);
  EXPECT_EQ(plans[0].legs, 2u);
  EXPECT_EQ(plans[0].commits, 0u);
  // 10 ms to the first leg, then 7 ms from the path line at 13 ms to the second leg; the 3 ms
  // between the first leg and its path line is not counted.
  EXPECT_DOUBLE_EQ(plans[0].search_ms, 17.0);
  EXPECT_DOUBLE_EQ(plans[0].span_ms, 25.0);
}

TEST(PlanLogTiming, KeepsOnlyPlansTheLogShowsWhole) {
  const std::string done = "Continuation done: 600.0 km, 0 committed stops, arrival 20.0%";
  const std::string log =
      // The end of a plan that started before the log's section.
      leg_line(0) + planner_line(1'000, done) +
      // A plan refused after its first search failed: no leg line, no end.
      iteration_line(2'000, 0) +
      // Lines of other targets and lines that are no log lines are passed over.
      "2026-12-13T10:00:00.004000Z  INFO tolvane_routing::graph: leg 0 of something else\n" +
      "a line without a timestamp\n" + iteration_line(5'000, 0) + leg_line(9'000) +
      "2026-12-13T10:00:00.012000Z  WARN keplo_router::spine: slow\n" + planner_line(10'000, done) +
      // Planner lines after a plan's end that are not its stop checks belong to no plan.
      leg_line(50'000) + iteration_line(60'000, 1) + iteration_line(70'000, 0) + leg_line(71'000);
  std::size_t incomplete = 0;
  const auto plans = continuation_timings(log, &incomplete);
  ASSERT_EQ(plans.size(), 1u);
  // One count for the plan opened at 2 ms that the next iteration 0 closed without an end, and one
  // for the plan opened at 70 ms that the log ends partway through.
  EXPECT_EQ(incomplete, 2u);
  EXPECT_EQ(plans[0].searches, 1u);
  // From iteration 0 at 5 ms to the leg at 9 ms; the WARN line after it belongs to another target
  // and is skipped.
  EXPECT_DOUBLE_EQ(plans[0].search_ms, 4.0);
  // From 5 ms to the done line at 10 ms; the leg at 50 ms and iteration 1 at 60 ms come after the
  // done line and do not stretch the span.
  EXPECT_DOUBLE_EQ(plans[0].span_ms, 5.0);
}

}  // namespace
}  // namespace plan_route_bench

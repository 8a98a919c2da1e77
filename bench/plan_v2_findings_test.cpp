/*
 * Tests the findings. One table gives routed answers with at most one thing wrong and checks which
 * suspect descriptions note_answers picks. One run of mixed refusals and warned answers checks the
 * counts, the example trips and the text. A last table checks how message_kind replaces numbers.
 */
#include "plan_v2_findings.hpp"

#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace plan_route_bench {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kReservePercent = 5.0;

// A 600 km trip, and an answer to it that nothing is wrong with.
BatteryTrip trip_of_600_km() { return {{47.0, 6.0, 45.0, 12.0, 600.0}, 75.0, 90.0}; }

PlanV2Answer good_answer(std::size_t stops) {
  PlanV2Answer answer;
  answer.outcome = Outcome::routed;
  answer.charge_stops = stops;
  // 720 km is above the 600 km straight line, so the shortness check passes.
  answer.total_distance_m = 720'000.0;
  // The -150 % of a direct plan is not flagged, because the reserve check applies only with
  // chargers.
  answer.arrival_soc_percent = stops > 0 ? 30.0 : -150.0;
  // 6 % is above empty at a stop; NaN without stops is never flagged.
  answer.lowest_stop_arrival_soc_percent = stops > 0 ? 6.0 : kNaN;
  // 3 m is well inside kArrivedWithinM.
  answer.end_gap_m = 3.0;
  return answer;
}

TEST(PlanV2Findings, NamesWhatIsWrongWithARoutedAnswer) {
  struct Case {
    std::string_view name;
    bool with_chargers;
    PlanV2Answer answer;
    std::vector<std::string> suspect;
  };
  // Takes the answer by value, so each case changes its own copy of good_answer.
  const auto changed = [](PlanV2Answer answer, auto change) {
    change(answer);
    return answer;
  };
  const std::vector<Case> cases = {
      {"a plan with stops", true, good_answer(3), {}},
      // A direct plan runs the battery far below empty; that is what it is for.
      {"a direct plan", false, good_answer(0), {}},
      {"stops without chargers", false, good_answer(2), {"charge stops without a charger overlay"}},
      {"empty at a stop", true,
       changed(good_answer(3), [](PlanV2Answer& a) { a.lowest_stop_arrival_soc_percent = -0.1; }),
       {"the battery is empty on arrival at a charge stop"}},
      {"arrival below the reserve", true,
       changed(good_answer(3), [](PlanV2Answer& a) { a.arrival_soc_percent = 4.9; }), {"arrival below the reserve"}},
      {"short of the destination", true, changed(good_answer(3), [](PlanV2Answer& a) { a.end_gap_m = 501.0; }),
       {"the route ends more than 500 m from the destination"}},
      {"no route points", false, changed(good_answer(0), [](PlanV2Answer& a) { a.end_gap_m = kNaN; }),
       {"the route ends more than 500 m from the destination"}},
      {"shorter than the straight line", false,
       changed(good_answer(0), [](PlanV2Answer& a) { a.total_distance_m = 599'000.0; }),
       {"the route is shorter than the great-circle distance"}},
  };
  for (const Case& c : cases) {
    Findings findings;
    const BatteryTrip trip = trip_of_600_km();
    note_answers(std::span(&c.answer, 1), std::span(&trip, 1), c.with_chargers, kReservePercent, findings);
    std::vector<std::string> suspect;
    // The map yields its keys in sorted order; each expected list has at most one entry, so the
    // order does not matter.
    for (const auto& [what, kind] : findings.suspect) suspect.push_back(what);
    EXPECT_EQ(suspect, c.suspect) << c.name;
    EXPECT_TRUE(findings.not_routed.empty()) << c.name;
  }
}

TEST(PlanV2Findings, CountsRefusalsAndWarningsByKindWithTheFirstTrips) {
  std::vector<PlanV2Answer> answers;
  std::vector<BatteryTrip> trips;
  // Each pass adds one refused and one warned answer and two trips, so answers[i] pairs with
  // trips[i]. Refused answers get the trips that start at 80 % (latitudes 47, 48, 49), and warned
  // answers get those that start at 81 %.
  for (int i = 0; i < 3; ++i) {
    PlanV2Answer refused;
    refused.outcome = Outcome::refused;
    refused.message = "No drivable route found";
    answers.push_back(refused);
    PlanV2Answer warned = good_answer(3);
    // The three warnings differ only in figures ('Stop 0' at 100.5 km, arrival -0.2 %, and so on),
    // so they make one kind.
    warned.warnings = {fmt::format("Battery runs empty before charge stop 'Stop {}' at {}.5 km (arrival -{}.2%)", i,
                                   100 + i, i)};
    answers.push_back(warned);
    for (int j = 0; j < 2; ++j) trips.push_back({{47.0 + i, 6.0, 45.0, 12.0, 600.0}, 75.0, 80.0 + j});
  }
  Findings findings;
  note_answers(answers, trips, true, kReservePercent, findings);

  ASSERT_EQ(findings.not_routed.size(), 1u);
  const FindingKind& refused = findings.not_routed.at("No drivable route found");
  EXPECT_EQ(refused.count, 3u);
  ASSERT_EQ(refused.trips.size(), kExamplesPerKind);
  EXPECT_EQ(refused.trips[0], "--from 47.000000,6.000000 --to 45.000000,12.000000, start 80.0 %, battery 75.0 kWh");
  EXPECT_EQ(refused.trips[1], "--from 48.000000,6.000000 --to 45.000000,12.000000, start 80.0 %, battery 75.0 kWh");

  ASSERT_EQ(findings.warnings.size(), 1u);
  // The minus sign stays, because only digits and points between digits count as a number.
  EXPECT_EQ(findings.warnings.begin()->first, "Battery runs empty before charge stop 'Stop #' at # km (arrival -#%)");
  EXPECT_EQ(findings.warnings.begin()->second.count, 3u);
  // The warned answers are good answers with stops, planned with chargers, so no check fires.
  EXPECT_TRUE(findings.suspect.empty());

  const std::string text = findings_text("with chargers", findings);
  EXPECT_NE(text.find("3 × No drivable route found\n"), std::string::npos) << text;
  EXPECT_NE(text.find("e.g. --from 48.000000,6.000000"), std::string::npos) << text;
  EXPECT_EQ(findings_text("without chargers", Findings{}),
            "without chargers: every answer routed, no warnings, nothing suspect\n");
}

TEST(PlanV2Findings, AMessagesKindHasItsNumbersAsHashes) {
  struct Case {
    std::string_view message;
    std::string_view kind;
  };
  const std::vector<Case> cases = {
      {"arrival -24.8% at 535.5 km", "arrival -#% at # km"},
      {"connect to http://127.0.0.1:50051 failed", "connect to http://#:# failed"},
      {"A7 exit 12.", "A# exit #."},
      {"no numbers.", "no numbers."},
  };
  for (const Case& c : cases) EXPECT_EQ(message_kind(c.message), c.kind) << c.message;
}

}  // namespace
}  // namespace plan_route_bench

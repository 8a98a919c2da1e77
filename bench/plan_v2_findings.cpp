/*
 * Sorts PlanRouteV2 answers into kinds of finding. note_answers files each unrouted answer under
 * its message, each warning under its message_kind, and each routed answer that fails a check
 * under a fixed description, all through count_kind. findings_text then prints the three maps in
 * their key order.
 */
#include "plan_v2_findings.hpp"

#include <fmt/format.h>

namespace plan_route_bench {
namespace {

void count_kind(std::map<std::string, FindingKind>& kinds, const std::string& kind, const BatteryTrip& planned) {
  FindingKind& entry = kinds[kind];
  ++entry.count;
  // Every occurrence is counted, but only the first kExamplesPerKind trips are kept as examples.
  if (entry.trips.size() >= kExamplesPerKind) return;
  const Trip& trip = planned.trip;
  entry.trips.push_back(fmt::format("--from {:.6f},{:.6f} --to {:.6f},{:.6f}, start {:.1f} %, battery {:.1f} kWh",
                                    trip.from_lat, trip.from_lon, trip.to_lat, trip.to_lon,
                                    planned.initial_soc_percent, planned.capacity_kwh));
}

}  // namespace

std::string message_kind(std::string_view message) {
  // Returns false past the end, so the look-ahead at i + 1 needs no separate bound check.
  const auto is_digit = [&](std::size_t i) { return i < message.size() && message[i] >= '0' && message[i] <= '9'; };
  std::string kind;
  bool in_number = false;
  for (std::size_t i = 0; i < message.size(); ++i) {
    // A point belongs to the number only with a digit after it; a full stop does not.
    if (is_digit(i) || (in_number && message[i] == '.' && is_digit(i + 1))) {
      if (!in_number) kind.push_back('#');
      in_number = true;
      continue;
    }
    in_number = false;
    kind.push_back(message[i]);
  }
  return kind;
}

void note_answers(std::span<const PlanV2Answer> answers, std::span<const BatteryTrip> trips, bool with_chargers,
                  double reserve_percent, Findings& findings) {
  // Stops at the shorter span, so extra answers or trips are ignored.
  for (std::size_t i = 0; i < answers.size() && i < trips.size(); ++i) {
    const PlanV2Answer& answer = answers[i];
    const BatteryTrip& trip = trips[i];
    if (answer.outcome != Outcome::routed) {
      count_kind(findings.not_routed, answer.message, trip);
      continue;
    }
    for (const std::string& warning : answer.warnings) count_kind(findings.warnings, message_kind(warning), trip);
    const auto suspect = [&](const std::string& what) { count_kind(findings.suspect, what, trip); };
    // Negated so that a NaN gap, which means a route without points, counts as not arriving.
    if (!(answer.end_gap_m <= kArrivedWithinM)) {
      suspect(fmt::format("the route ends more than {:.0f} m from the destination", kArrivedWithinM));
    }
    // straight_km is in kilometres and the route total in metres.
    if (answer.total_distance_m < trip.trip.straight_km * 1000.0) {
      suspect("the route is shorter than the great-circle distance");
    }
    if (!with_chargers && answer.charge_stops > 0) suspect("charge stops without a charger overlay");
    // A NaN lowest stop, which means no stops, compares false and is not flagged.
    if (with_chargers && answer.lowest_stop_arrival_soc_percent < 0.0) {
      suspect("the battery is empty on arrival at a charge stop");
    }
    if (with_chargers && answer.arrival_soc_percent < reserve_percent) suspect("arrival below the reserve");
  }
}

std::string findings_text(std::string_view heading, const Findings& findings) {
  // With nothing to list, only the heading line is returned.
  if (findings.not_routed.empty() && findings.warnings.empty() && findings.suspect.empty()) {
    return fmt::format("{}: every answer routed, no warnings, nothing suspect\n", heading);
  }
  std::string text = fmt::format("{}:\n", heading);
  const auto list = [&](std::string_view title, const std::map<std::string, FindingKind>& kinds) {
    if (kinds.empty()) return;
    text += fmt::format("   {}:\n", title);
    for (const auto& [what, kind] : kinds) {
      text += fmt::format("     {} × {}\n", kind.count, what);
      for (const std::string& trip : kind.trips) text += fmt::format("       e.g. {}\n", trip);
    }
  };
  list("answers without a route (refused or failed)", findings.not_routed);
  list("warnings in routed answers (numbers as #)", findings.warnings);
  list("suspect answers", findings.suspect);
  return text;
}

}  // namespace plan_route_bench

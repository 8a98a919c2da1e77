/*
 * Checks precheck_request's verdicts on a fixed clock. Each row is built from an optional GPS fix
 * time and an optional CAN snapshot time, run under a strict or a lenient PrecheckSettings, and
 * names the one failure expected. The rows show the GPS check winning when both fail, inclusive
 * age limits, a small tolerance for fixes slightly in the future, zero times refused like missing
 * ones, and int64 extremes refused rather than overflowing.
 */
#include <keplo_router/plan_route.hpp>

#include <gtest/gtest.h>

namespace keplo_router {
namespace {

// Fixed clock passed to every precheck_request call, so each age in the table is an exact offset
// from it.
constexpr std::int64_t kNow = 1'765'000'000'000;

// A nullopt argument leaves the field unset, so rows can tell an absent position or CAN time from
// one explicitly set to 0.
KeploEvRouteRequest request_with(std::optional<std::int64_t> fix_ms, std::optional<std::int64_t> can_ms) {
  KeploEvRouteRequest request;
  if (fix_ms) request.mutable_current_position()->set_fix_time_unix_ms(*fix_ms);
  if (can_ms) request.set_vehicle_can_snapshot_unix_ms(*can_ms);
  return request;
}

TEST(PlanRoutePrecheck, GpsThenCanFreshness) {
  // Going by the rows, 120000 ms is the GPS age limit and 300000 ms the CAN limit; the lenient
  // settings drop the CAN limit and flip the flag, and under them neither an hour-old nor an
  // absent CAN time fails.
  const PrecheckSettings strict{120000, 300000, true};
  const PrecheckSettings lenient{120000, std::nullopt, false};
  constexpr auto kNone = KEPLO_ROUTE_PRECHECK_NONE;
  constexpr auto kGps = KEPLO_ROUTE_PRECHECK_GPS_MISSING_OR_STALE;
  constexpr auto kCan = KEPLO_ROUTE_PRECHECK_CAN_STALE_OR_MISSING;
  struct Case {
    const char* what;
    KeploEvRouteRequest request;
    PrecheckSettings settings;
    KeploRoutePrecheckFailure expected;
  };
  const Case cases[] = {
      {"fresh", request_with(kNow - 1000, kNow - 1000), strict, kNone},
      {"no position", request_with(std::nullopt, kNow), strict, kGps},
      {"fix time 0", request_with(0, kNow), strict, kGps},
      {"fix 59 s ahead", request_with(kNow + 59000, kNow), strict, kNone},
      {"fix 61 s ahead", request_with(kNow + 61000, kNow), strict, kGps},
      {"fix at the age limit", request_with(kNow - 120000, kNow), strict, kNone},
      {"fix just too old", request_with(kNow - 120001, kNow), strict, kGps},
      {"both stale: GPS reported", request_with(kNow - 999999, kNow - 999999), strict, kGps},
      {"no CAN data", request_with(kNow, std::nullopt), strict, kCan},
      {"CAN time 0", request_with(kNow, 0), strict, kCan},
      {"CAN too old", request_with(kNow, kNow - 300001), strict, kCan},
      {"CAN an hour old, allowed missing", request_with(kNow, kNow - 3600000), lenient, kNone},
      {"no CAN, allowed missing", request_with(kNow, std::nullopt), lenient, kNone},
      {"fix from the far past saturates", request_with(std::numeric_limits<std::int64_t>::min() + 1, kNow), strict, kGps},
      {"fix from the far future saturates", request_with(std::numeric_limits<std::int64_t>::max(), kNow), strict, kGps},
  };
  // The row's label is streamed into the failure output so a mismatch names its case.
  for (const auto& c : cases) {
    EXPECT_EQ(precheck_request(c.request, c.settings, kNow), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace keplo_router

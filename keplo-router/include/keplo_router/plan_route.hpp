#pragma once

// The legacy PlanRoute call: freshness prechecks on the client's GPS fix and
// CAN data, then one leg to the first waypoint, answered in the compact form.

#include <cstdint>

#include <keplo_router.pb.h>

#include <keplo_router/service_settings.hpp>

namespace keplo_router {

inline constexpr std::uint64_t kPlanRouteMaxSteps = 30'000'000;
// A fix or CAN snapshot up to this far in the future is accepted (clock skew).
inline constexpr std::int64_t kFutureToleranceMs = 60'000;

// The first failing precheck (GPS before CAN), or KEPLO_ROUTE_PRECHECK_NONE.
KeploRoutePrecheckFailure precheck_request(const KeploEvRouteRequest& request, const PrecheckSettings& settings,
                                           std::int64_t now_ms);

// Milliseconds since 1970-01-01 UTC by the wall clock; 0 before that.
std::int64_t wall_clock_now_ms();

}  // namespace keplo_router

/*
 * Serves the plan-route RPC. The request is first prechecked against the wall clock for a fresh
 * GPS fix and, depending on settings, a fresh vehicle CAN timestamp. It is then routed from the
 * current position to the first waypoint. Precheck failures and routing errors come back as
 * unsuccessful responses; only an empty waypoint list becomes an INVALID_ARGUMENT gRPC status.
 */
#include <keplo_router/plan_route.hpp>

#include <chrono>
#include <limits>

#include <keplo_router/grpc_service.hpp>
#include <keplo_router/spine.hpp>

namespace keplo_router {
namespace {

// Computes now minus then, and saturates on overflow: a negative then pushes the result past the
// maximum, otherwise past the minimum.
std::int64_t saturating_age_ms(std::int64_t now_ms, std::int64_t then_ms) {
  std::int64_t age;
  if (__builtin_sub_overflow(now_ms, then_ms, &age)) {
    return then_ms < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return age;
}

bool fresh(std::int64_t now_ms, std::int64_t then_ms, std::uint64_t max_age_ms) {
  const std::int64_t age = saturating_age_ms(now_ms, then_ms);
  // A negative age (a timestamp in the future) passes while within kFutureToleranceMs; otherwise
  // age must not exceed the limit, so with 5000 ms an age of 5000 is fresh and 5001 is stale.
  return age >= -kFutureToleranceMs && (age < 0 || static_cast<std::uint64_t>(age) <= max_age_ms);
}

std::string_view precheck_name(KeploRoutePrecheckFailure failure) {
  switch (failure) {
    case KEPLO_ROUTE_PRECHECK_CAN_STALE_OR_MISSING: return "KeploRoutePrecheckCanStaleOrMissing";
    case KEPLO_ROUTE_PRECHECK_GPS_MISSING_OR_STALE: return "KeploRoutePrecheckGpsMissingOrStale";
    default: return "KeploRoutePrecheckNone";
  }
}

}  // namespace

std::int64_t wall_clock_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // Clamps a clock set before the epoch to 0.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

KeploRoutePrecheckFailure precheck_request(const KeploEvRouteRequest& request, const PrecheckSettings& settings,
                                           std::int64_t now_ms) {
  // A fix time of 0 counts as missing; GPS is checked first, so when GPS and CAN both fail the GPS
  // failure is reported.
  const bool gps_ok = request.has_current_position() && request.current_position().fix_time_unix_ms() >= 1 &&
                      fresh(now_ms, request.current_position().fix_time_unix_ms(), settings.gps_max_age_ms);
  if (!gps_ok) return KEPLO_ROUTE_PRECHECK_GPS_MISSING_OR_STALE;

  const bool has_can = request.has_vehicle_can_snapshot_unix_ms() && request.vehicle_can_snapshot_unix_ms() >= 1;
  bool can_ok = true;
  // When required, a CAN timestamp must be present and its age is checked only if a limit is set;
  // otherwise a missing timestamp passes and a present one is still checked against any limit.
  if (settings.require_can_timestamp) {
    can_ok = has_can && (!settings.can_max_age_ms ||
                         fresh(now_ms, request.vehicle_can_snapshot_unix_ms(), *settings.can_max_age_ms));
  } else if (has_can && settings.can_max_age_ms) {
    can_ok = fresh(now_ms, request.vehicle_can_snapshot_unix_ms(), *settings.can_max_age_ms);
  }
  return can_ok ? KEPLO_ROUTE_PRECHECK_NONE : KEPLO_ROUTE_PRECHECK_CAN_STALE_OR_MISSING;
}

RpcOutcome<KeploEvRouteResponse> KeploRouterGrpc::plan_route(const KeploEvRouteRequest& request,
                                                              std::stop_token caller_gone) const {
  KeploEvRouteResponse response;
  if (const auto failure = precheck_request(request, precheck_, wall_clock_now_ms());
      failure != KEPLO_ROUTE_PRECHECK_NONE) {
    response.set_success(false);
    response.set_message(fmt::format("precheck: {}", precheck_name(failure)));
    response.set_precheck_failure(failure);
    return response;
  }
  if (request.waypoints().empty()) {
    return std::unexpected(
        grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "waypoints must contain at least one destination"));
  }
  const auto& from = request.current_position();
  const auto& to = request.waypoints(0);
  // Only the first waypoint is routed to; later waypoints are not read.
  auto route = plan_route_extras_with_hints(*profile_, kPlanRouteMaxSteps, context_.get(), std::nullopt,
                                            std::nullopt, from.latitude(), from.longitude(), to.latitude(),
                                            to.longitude(), std::move(caller_gone));
  // A routing error is returned as the message, with no precheck failure set.
  if (!route) {
    response.set_success(false);
    response.set_message(route.error());
    return response;
  }
  response.set_success(true);
  response.set_message("ok");
  response.set_route_mode(3);
  response.set_total_distance_m(route->length_m);
  response.mutable_osm_node_ids()->Assign(route->osm_ids.begin(), route->osm_ids.end());
  response.set_route_cost(route->cost);
  response.set_total_energy_wh(route->energy_wh);
  return response;
}

}  // namespace keplo_router

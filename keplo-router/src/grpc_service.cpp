/*
 * Serves the navigation calls of the routing service, keeping at most one navigation session in a
 * slot guarded by a mutex. start_navigation swaps a newly started session into the slot, and
 * stop_navigation empties it. Both, and the destructor, take the old session out under the lock
 * and stop it only after releasing the lock. The lock is thus never held while a session winds
 * down.
 */
#include <keplo_router/grpc_service.hpp>

#include <fmt/format.h>

namespace keplo_router {
std::shared_ptr<const KeploRouterGrpc> KeploRouterGrpc::spine_only(
    std::shared_ptr<const SpineRoutingContext> context, PrecheckSettings precheck,
    std::shared_ptr<const tolvane_routing::RoutingProfile> profile, NavigationSettings navigation,
    std::optional<VehicleChargeInfo> vehicle_charge_info, double spine_min_trip_km,
    std::optional<TelemetryHandle> telemetry) {
  return std::shared_ptr<const KeploRouterGrpc>(
      new KeploRouterGrpc(std::move(context), std::move(precheck), std::move(profile), std::move(navigation),
                          std::move(vehicle_charge_info), spine_min_trip_km, std::move(telemetry)));
}

KeploRouterGrpc::KeploRouterGrpc(std::shared_ptr<const SpineRoutingContext> context, PrecheckSettings precheck,
                                 std::shared_ptr<const tolvane_routing::RoutingProfile> profile,
                                 NavigationSettings navigation, std::optional<VehicleChargeInfo> vehicle_charge_info,
                                 double spine_min_trip_km, std::optional<TelemetryHandle> telemetry)
    : context_(std::move(context)),
      precheck_(std::move(precheck)),
      profile_(std::move(profile)),
      navigation_(std::move(navigation)),
      vehicle_charge_info_(std::move(vehicle_charge_info)),
      spine_min_trip_km_(spine_min_trip_km),
      telemetry_(std::move(telemetry)) {}

// The wait is bounded to five seconds and its result is ignored, so destruction goes ahead even if
// the session has not ended by then.
KeploRouterGrpc::~KeploRouterGrpc() {
  std::optional<NavigationSessionHandle> running;
  {
    std::lock_guard lock(navigation_slot_mutex_);
    running = std::exchange(navigation_slot_, std::nullopt);
  }
  if (!running) return;
  running->stop();
  // A stopped session ends at its next look at the signal, even behind a full channel.
  static_cast<void>(running->wait_ended(std::chrono::seconds(5)));
}

// Returns the channel the new session writes its updates to; the caller streams from it while the
// session runs.
RpcOutcome<std::shared_ptr<UpdateChannel>> KeploRouterGrpc::start_navigation(StartNavigationRequest request) const {
  if (!request.has_initial_route()) {
    return std::unexpected(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "initial_route required"));
  }
  // Shared by the session and the caller; it holds at most kUpdateChannelCapacity updates.
  auto updates = std::make_shared<UpdateChannel>(kUpdateChannelCapacity);
  // The new session starts before the old one is stopped: for a moment both run, each on its own stream.
  NavigationSessionHandle started = NavigationSessionHandle::start(
      std::move(*request.mutable_initial_route()), telemetry_, updates, navigation_);
  std::optional<NavigationSessionHandle> previous;
  {
    std::lock_guard lock(navigation_slot_mutex_);
    previous = std::exchange(navigation_slot_, std::move(started));
  }
  // Stopped outside the lock, so a concurrent start or stop is not held up while the old session
  // winds down.
  if (previous) previous->stop();
  return updates;
}

// Empties the slot and stops whatever was in it. With no session running it still succeeds.
RpcOutcome<google::protobuf::Empty> KeploRouterGrpc::stop_navigation(const StopNavigationRequest&) const {
  std::optional<NavigationSessionHandle> running;
  {
    std::lock_guard lock(navigation_slot_mutex_);
    running = std::exchange(navigation_slot_, std::nullopt);
  }
  if (running) running->stop();
  return google::protobuf::Empty{};
}

RpcOutcome<PlanRouteResponse> KeploRouterGrpc::update_waypoints(const UpdateWaypointsRequest&) const {
  return std::unexpected(grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                                      "UpdateWaypoints will be wired once Phase 3 nav session is complete"));
}

}  // namespace keplo_router

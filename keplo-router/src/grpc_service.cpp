#include <keplo_router/grpc_service.hpp>

#include <fmt/format.h>

namespace keplo_router {
namespace {

grpc::Status not_available_yet(std::string_view method) {
  return {grpc::StatusCode::UNIMPLEMENTED, fmt::format("{} is not available in this build", method)};
}

}  // namespace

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

RpcOutcome<NavigationUpdate> KeploRouterGrpc::start_navigation(const StartNavigationRequest&) const {
  return std::unexpected(not_available_yet("StartNavigation"));
}

RpcOutcome<google::protobuf::Empty> KeploRouterGrpc::stop_navigation(const StopNavigationRequest&) const {
  return std::unexpected(not_available_yet("StopNavigation"));
}

RpcOutcome<PlanRouteResponse> KeploRouterGrpc::update_waypoints(const UpdateWaypointsRequest&) const {
  return std::unexpected(grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                                      "UpdateWaypoints will be wired once Phase 3 nav session is complete"));
}

}  // namespace keplo_router

#pragma once

// The service object: everything a request handler may read, built once at
// start-up and shared by every call.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include <google/protobuf/empty.pb.h>
#include <grpcpp/support/status.h>
#include <keplo_router.pb.h>

#include <keplo_router/nav_session.hpp>
#include <keplo_router/plan_continuation.hpp>
#include <keplo_router/service_settings.hpp>
#include <keplo_router/spine.hpp>
#include <keplo_router/update_channel.hpp>
#include <keplo_router/vehicle_snapshot.hpp>
#include <tolvane_routing/profile.hpp>

namespace keplo_router {

inline constexpr std::string_view kGrpcServiceTarget = "keplo_router::grpc_service";

// A handler's answer: the response message, or an error status for the call.
template <typename Response>
using RpcOutcome = std::expected<Response, grpc::Status>;

class KeploRouterGrpc {
 public:
  // Stops the running navigation session and waits (briefly) for it to end,
  // so that no session thread is left working while the process winds down.
  ~KeploRouterGrpc();

  static std::shared_ptr<const KeploRouterGrpc> spine_only(
      std::shared_ptr<const SpineRoutingContext> context, PrecheckSettings precheck,
      std::shared_ptr<const tolvane_routing::RoutingProfile> profile,
      NavigationSettings navigation, std::optional<VehicleChargeInfo> vehicle_charge_info, double spine_min_trip_km,
      std::optional<TelemetryHandle> telemetry = std::nullopt);

  // The planning calls stop searching once `caller_gone` is requested; what
  // they answer then is not sent to anyone.
  RpcOutcome<KeploEvRouteResponse> plan_route(const KeploEvRouteRequest& request,
                                              std::stop_token caller_gone = {}) const;
  RpcOutcome<PlanRouteResponse> plan_route_v2(const PlanRouteRequest& request,
                                              std::stop_token caller_gone = {}) const;
  // A trip with charge stops at the loaded chargers; the error of the first
  // route search that fails. Needs the routing data.
  spine_overlay::TextResult<PlanRouteResponse> plan_continuation(const ContinuationRequest& request,
                                                                 std::stop_token caller_gone = {}) const;
  // Starts a navigation session for the request's route and stops the one
  // running before, if any; the session's updates arrive in the channel.
  RpcOutcome<std::shared_ptr<UpdateChannel>> start_navigation(StartNavigationRequest request) const;
  // Stops the running session; also when none runs.
  RpcOutcome<google::protobuf::Empty> stop_navigation(const StopNavigationRequest& request) const;
  RpcOutcome<PlanRouteResponse> update_waypoints(const UpdateWaypointsRequest& request) const;

  // The graph, spine overlay and chargers; none in tests that only exercise the wire.
  const SpineRoutingContext* spine_context() const { return context_.get(); }
  const PrecheckSettings& precheck() const { return precheck_; }
  // Shared by every request; handlers copy it before request-specific changes.
  const tolvane_routing::RoutingProfile& profile() const { return *profile_; }
  const NavigationSettings& navigation() const { return navigation_; }
  const std::optional<VehicleChargeInfo>& vehicle_charge_info() const { return vehicle_charge_info_; }
  double spine_min_trip_km() const { return spine_min_trip_km_; }
  // The vehicle's live state from the compute node; always there in the server.
  const std::optional<TelemetryHandle>& telemetry() const { return telemetry_; }

 private:
  KeploRouterGrpc(std::shared_ptr<const SpineRoutingContext> context, PrecheckSettings precheck,
                  std::shared_ptr<const tolvane_routing::RoutingProfile> profile,
                  NavigationSettings navigation, std::optional<VehicleChargeInfo> vehicle_charge_info,
                  double spine_min_trip_km, std::optional<TelemetryHandle> telemetry);

  std::shared_ptr<const SpineRoutingContext> context_;
  PrecheckSettings precheck_;
  std::shared_ptr<const tolvane_routing::RoutingProfile> profile_;
  NavigationSettings navigation_;
  std::optional<VehicleChargeInfo> vehicle_charge_info_;
  // Kept for operators who set it; the spine-first limit itself is fixed.
  double spine_min_trip_km_;
  std::optional<TelemetryHandle> telemetry_;
  // The one navigation session: the only state that changes after start-up.
  // The lock is held only while a handle is swapped, never while a session runs.
  mutable std::mutex navigation_slot_mutex_;
  mutable std::optional<NavigationSessionHandle> navigation_slot_;
};

}  // namespace keplo_router

/*
 * Builds plan-route responses: refused_plan gives a failed response carrying a message and a
 * precheck failure, and add_path_profiles fills in path details for a node sequence. The polyline,
 * elevation profile, maneuvers and per-segment speed limits all come from the same nodes, looked
 * up in the context's graph.
 */
#include <keplo_router/plan_response.hpp>

#include <keplo_router/maneuver.hpp>
#include <keplo_router/route_profiles.hpp>

namespace keplo_router {

PlanRouteResponse refused_plan(std::string message, KeploRoutePrecheckFailure precheck_failure) {
  PlanRouteResponse response;
  response.set_success(false);
  response.set_message(std::move(message));
  response.set_precheck_failure(precheck_failure);
  return response;
}

void add_path_profiles(PlanRouteResponse& response, const SpineRoutingContext* context,
                       std::span<const std::uint32_t> nodes) {
  // Without a routing context nothing is added, and the response keeps only what the caller
  // already set.
  if (context == nullptr) return;
  const tolvane_routing::MappedGraph& graph = context->graph;
  // Reserves one polyline point per node, since each node adds exactly one point.
  response.mutable_route_polyline()->Reserve(static_cast<int>(nodes.size()));
  for (const std::uint32_t node : nodes) {
    const auto [lat, lon] = graph.node_lat_lon(node);
    LatLon* point = response.add_route_polyline();
    point->set_latitude(lat);
    point->set_longitude(lon);
  }
  for (const ElevationPoint& point : build_elevation_profile(nodes, &graph)) {
    ElevationSample* sample = response.add_elevation_profile();
    sample->set_distance_m(point.distance_m);
    sample->set_elevation_m(point.elevation_m);
  }
  for (ManeuverInstruction& maneuver : build_maneuvers(graph, nodes)) {
    *response.add_maneuvers() = std::move(maneuver);
  }
  const auto speeds = build_segment_speeds(nodes, &graph);
  // Assign replaces any speeds already in the field rather than adding to them.
  response.mutable_segment_max_speed_kmh()->Assign(speeds.begin(), speeds.end());
}

}  // namespace keplo_router

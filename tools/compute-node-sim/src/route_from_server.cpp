/*
 * Turns a start and end coordinate into a list of route positions. It asks a gRPC routing service
 * for a route, then maps the OSM node ids it returns onto coordinates from a locally mapped graph.
 * fetch_route opens the graph first, then plan_route connects over an insecure channel, waits up
 * to connect_timeout and sends the current position plus one "destination" waypoint under a
 * separate call deadline. Both a failed call and a reply whose success flag is false are errors.
 * Ids are resolved through a hash map over every graph node, and an id missing from the graph
 * fails the whole route rather than being skipped.
 */
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <keplo_router.grpc.pb.h>

#include <compute_node_sim/route_from_server.hpp>
#include <cstdint>
#include <tolvane_routing/graph.hpp>
#include <unordered_map>

namespace compute_node_sim {

using keplo_support::fail;
using keplo_support::Result;

namespace {

// Wall-clock milliseconds since the Unix epoch, used as the fix time of the reported start
// position.
std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<keplo_router::KeploEvRouteResponse> plan_route(const RouteRequest& request) {
  const auto channel = grpc::CreateChannel(request.server, grpc::InsecureChannelCredentials());
  // WaitForConnected returns false once the deadline passes with no connection, so an absent
  // server fails here with its own message rather than inside PlanRoute.
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + request.connect_timeout)) {
    return fail("no routing server answered at {} within {} s", request.server,
                request.connect_timeout.count());
  }
  keplo_router::KeploEvRouteRequest route_request;
  auto* position = route_request.mutable_current_position();
  position->set_latitude(request.from.lat);
  position->set_longitude(request.from.lon);
  position->set_fix_time_unix_ms(now_unix_ms());
  // The CAN snapshot time is copied from the fix time, so both stamps name the same instant.
  route_request.set_vehicle_can_snapshot_unix_ms(position->fix_time_unix_ms());
  auto* waypoint = route_request.add_waypoints();
  waypoint->set_latitude(request.to.lat);
  waypoint->set_longitude(request.to.lon);
  waypoint->set_label("destination");

  auto stub = keplo_router::KeploEvRoutingService::NewStub(channel);
  grpc::ClientContext context;
  // This deadline covers only the PlanRoute call; the time spent connecting was bounded separately
  // above.
  context.set_deadline(std::chrono::system_clock::now() + request.call_timeout);
  keplo_router::KeploEvRouteResponse response;
  const grpc::Status status = stub->PlanRoute(&context, route_request, &response);
  if (!status.ok()) return fail("PlanRoute at {} failed: {}", request.server, status.error_message());
  // A call can succeed at the transport level and still carry a refusal, which is turned into an
  // error with the server's message.
  if (!response.success()) return fail("the routing server refused the route: {}", response.message());
  return response;
}

}  // namespace

Result<std::vector<LatLon>> fetch_route(const RouteRequest& request) {
  // Opened before the call, so that a wrong path fails at once.
  auto graph = tolvane_routing::MappedGraph::open(request.graph);
  if (!graph) return std::move(graph.error()).context("open graph {}", request.graph.string());

  auto response = plan_route(request);
  if (!response) return std::move(response.error());

  // Key is the OSM id, value the graph's own node index; if two nodes shared an id, emplace would
  // keep the first.
  std::unordered_map<std::int64_t, std::uint32_t> node_of_osm_id;
  node_of_osm_id.reserve(graph->node_count());
  for (std::uint32_t n = 0; n < graph->node_count(); ++n) node_of_osm_id.emplace(graph->osm_node_id(n), n);

  std::vector<LatLon> positions;
  positions.reserve(static_cast<std::size_t>(response->osm_node_ids_size()));
  for (const std::int64_t osm_id : response->osm_node_ids()) {
    const auto found = node_of_osm_id.find(osm_id);
    // One unknown id means the server used a different graph, so the route is refused instead of
    // returned with gaps.
    if (found == node_of_osm_id.end()) {
      return fail("OSM node {} of the route is not in {}; is it the server's graph?", osm_id,
                  request.graph.string());
    }
    const auto [lat, lon] = graph->node_lat_lon(found->second);
    positions.push_back({lat, lon});
  }
  return positions;
}

}  // namespace compute_node_sim

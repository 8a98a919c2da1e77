/*
 * Plans a trip through intermediate stops as a chain of single-leg routes and joins them into one
 * route. build_leg_requests turns the start, the stops and the destination into legs, each
 * starting where the previous one ended. route_multi_leg plans the legs in order, logs each one,
 * and adds its ids, nodes, length, cost, energy and time to the running total. append_segment does
 * the same joining for a segment and its simulation edges, held by the caller.
 */
#include <fmt/format.h>

#include <keplo_router/grpc_service.hpp>
#include <keplo_router/multi_leg.hpp>
#include <keplo_support/log.hpp>

namespace keplo_router {
namespace {

// Formats an optional node hint for the log, as "Some(42)" or "None".
std::string hint_text(std::optional<std::uint32_t> hint) {
  return hint ? fmt::format("Some({})", *hint) : std::string("None");
}

// Whether the planner ended where the caller asked it to.
std::string_view hint_marker(std::optional<std::uint32_t> hint, std::uint32_t node) {
  if (!hint) return "(no hint)";
  return *hint == node ? "✓match" : "✗MISMATCH";
}

// The first line is always logged. The path line needs a context to look up node positions and a
// non-empty path.
void log_leg(std::size_t index, const LegRequest& leg, const DistanceRouteResult& route,
             const SpineRoutingContext* context) {
  keplo_support::log::info(
      kGrpcServiceTarget,
      fmt::format(
          "  leg {}: ({:.4f},{:.4f})[node={}]→({:.4f},{:.4f})[node={}] = {:.1f} km, {:.0f} Wh, {:.0f}s",
          index, leg.from_lat, leg.from_lon, hint_text(leg.from_hint), leg.to_lat, leg.to_lon,
          hint_text(leg.to_hint), route.length_m / 1000.0, route.energy_wh, route.time_s));
  if (context == nullptr || route.nodes.empty()) return;
  const std::uint32_t first = route.nodes.front();
  const std::uint32_t last = route.nodes.back();
  const auto [first_lat, first_lon] = context->graph.node_lat_lon(first);
  const auto [last_lat, last_lon] = context->graph.node_lat_lon(last);
  keplo_support::log::info(
      kGrpcServiceTarget,
      fmt::format("    path: {} nodes, first={} ({:.5f},{:.5f}) {}, last={} ({:.5f},{:.5f}) {}",
                  route.nodes.size(), first, first_lat, first_lon, hint_marker(leg.from_hint, first), last,
                  last_lat, last_lon, hint_marker(leg.to_hint, last)));
}

}  // namespace

// N stops give N + 1 legs. With stops s1 and s2 the legs are start→s1, s1→s2 and s2→destination,
// and with no stops there is a single start→destination leg. A stop's node hint is the end hint of
// one leg and the start hint of the next.
std::vector<LegRequest> build_leg_requests(std::optional<std::uint32_t> start_hint,
                                           std::span<const RouteStop> stops,
                                           std::optional<std::uint32_t> end_hint, double start_lat,
                                           double start_lon, double dest_lat, double dest_lon) {
  std::vector<LegRequest> legs;
  legs.reserve(stops.size() + 1);
  LegRequest next{.from_hint = start_hint, .from_lat = start_lat, .from_lon = start_lon};
  for (const RouteStop& stop : stops) {
    next.to_lat = stop.lat;
    next.to_lon = stop.lon;
    next.to_hint = stop.node_hint;
    legs.push_back(next);
    next = LegRequest{.from_hint = stop.node_hint, .from_lat = stop.lat, .from_lon = stop.lon};
  }
  next.to_lat = dest_lat;
  next.to_lon = dest_lon;
  next.to_hint = end_hint;
  legs.push_back(next);
  return legs;
}

spine_overlay::TextResult<MultiLegRoute> route_multi_leg(
    const SpineRoutingContext* context, std::optional<std::uint32_t> start_hint,
    std::span<const RouteStop> stops, std::optional<std::uint32_t> end_hint, double start_lat,
    double start_lon, double dest_lat, double dest_lon, const tolvane_routing::RoutingProfile& profile,
    std::stop_token stop) {
  MultiLegRoute trip;
  const auto legs = build_leg_requests(start_hint, stops, end_hint, start_lat, start_lon, dest_lat, dest_lon);
  trip.leg_end_distances_m.reserve(legs.size());
  // The first leg that fails ends the whole trip with its error, and the legs already planned are
  // dropped.
  for (std::size_t index = 0; index < legs.size(); ++index) {
    const LegRequest& leg = legs[index];
    auto routed =
        plan_route_extras_with_hints(profile, kMultiLegMaxSteps, context, leg.from_hint, leg.to_hint,
                                     leg.from_lat, leg.from_lon, leg.to_lat, leg.to_lon, stop);
    if (!routed) return std::unexpected(std::move(routed.error()));
    log_leg(index, leg, *routed, context);

    DistanceRouteResult& route = trip.route;
    route.osm_ids = spine_overlay::concat_osm(std::move(route.osm_ids), std::move(routed->osm_ids));
    route.nodes = spine_overlay::concat_u32(std::move(route.nodes), std::move(routed->nodes));
    route.length_m += routed->length_m;
    route.cost += routed->cost;
    route.energy_wh += routed->energy_wh;
    route.time_s += routed->time_s;
    // Distances are cumulative: legs of 3000 m and 5000 m give leg ends of 3000 and 8000.
    trip.leg_end_distances_m.push_back(route.length_m);
  }
  return trip;
}

// sim_edges are plainly appended, while ids and nodes go through the same concatenation that
// route_multi_leg uses.
void append_segment(std::vector<std::int64_t>& osm_ids, std::vector<std::uint32_t>& nodes,
                    std::vector<SimEdge>& sim_edges, double& length_m, const DistanceRouteResult& segment,
                    std::span<const SimEdge> segment_sim_edges) {
  osm_ids = spine_overlay::concat_osm(std::move(osm_ids), segment.osm_ids);
  nodes = spine_overlay::concat_u32(std::move(nodes), segment.nodes);
  sim_edges.insert(sim_edges.end(), segment_sim_edges.begin(), segment_sim_edges.end());
  length_m += segment.length_m;
}

}  // namespace keplo_router

#pragma once

// A trip from the current position through intermediate stops to a
// destination, routed leg by leg and joined into one route.

#include <cstdint>
#include <keplo_router/sim_edges.hpp>
#include <keplo_router/spine.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <tolvane_routing/profile.hpp>
#include <vector>

namespace keplo_router {

// The step budget of each point-to-point search within one leg.
inline constexpr std::uint64_t kMultiLegMaxSteps = 30'000'000;

// An intermediate stop; a hint is a graph node already chosen for it.
struct RouteStop {
  double lat = 0.0;
  double lon = 0.0;
  std::optional<std::uint32_t> node_hint;
};

// One leg as it is handed to the planner.
struct LegRequest {
  std::optional<std::uint32_t> from_hint;
  double from_lat = 0.0;
  double from_lon = 0.0;
  double to_lat = 0.0;
  double to_lon = 0.0;
  std::optional<std::uint32_t> to_hint;
  friend bool operator==(const LegRequest&, const LegRequest&) = default;
};

struct MultiLegRoute {
  // The legs joined: a node shared by consecutive legs is listed once, totals are summed.
  DistanceRouteResult route;
  // The route's running length at the end of each leg, in leg order.
  std::vector<double> leg_end_distances_m;
};

// The legs of a trip with n stops: start → stop 1 → … → stop n → destination.
std::vector<LegRequest> build_leg_requests(std::optional<std::uint32_t> start_hint,
                                           std::span<const RouteStop> stops,
                                           std::optional<std::uint32_t> end_hint, double start_lat,
                                           double start_lon, double dest_lat, double dest_lon);

// Routes every leg in order with the spine-first planner and joins them. The
// first failing leg fails the whole trip with that leg's error text. Logs one
// or two INFO lines per leg. Every search gives up once `stop` is requested.
spine_overlay::TextResult<MultiLegRoute> route_multi_leg(
    const SpineRoutingContext* context, std::optional<std::uint32_t> start_hint,
    std::span<const RouteStop> stops, std::optional<std::uint32_t> end_hint, double start_lat,
    double start_lon, double dest_lat, double dest_lon, const tolvane_routing::RoutingProfile& profile,
    std::stop_token stop = {});

// Appends a routed segment to a route being built: its OSM ids and nodes
// (without repeating the node the route already ends at), its sim edges
// unchanged, and its length to the running length.
void append_segment(std::vector<std::int64_t>& osm_ids, std::vector<std::uint32_t>& nodes,
                    std::vector<SimEdge>& sim_edges, double& length_m, const DistanceRouteResult& segment,
                    std::span<const SimEdge> segment_sim_edges);

}  // namespace keplo_router

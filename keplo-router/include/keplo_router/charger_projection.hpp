#pragma once

// Chargers along a planned path: which of them lie within a corridor of the
// route, where along it each one is reached, and, among chargers close
// together, the one worth stopping at.

#include <cstdint>
#include <optional>
#include <routing_store/charger_records.hpp>
#include <span>
#include <string>
#include <tolvane_routing/graph.hpp>
#include <vector>

namespace keplo_router {

// Chargers are tied to the local road they stand on within this distance.
inline constexpr double kStationSnapRadiusM = 1500.0;
// Of two stations closer than this along the route, only the better one stays.
inline constexpr double kStationThinningM = 2000.0;

// A charger placed on a path.
struct RouteStation {
  std::string station_label;
  std::string station_plug_display;
  // The local road node the charger snaps to; always set for projected stations.
  std::optional<std::uint32_t> node;
  // From the path's start to the path node the station is attached to, measured
  // great-circle between consecutive path nodes.
  double distance_along_m = 0.0;
  double latitude = 0.0;
  double longitude = 0.0;
  std::int64_t station_id = 0;
  double station_plug_power_kw = 0.0;
  // Great-circle from the charger to its attachment node.
  double offset_m = 0.0;
  bool is_user_requested = false;
  friend bool operator==(const RouteStation&, const RouteStation&) = default;
};

// How the nearest-node search walks a path: it samples every `stride`-th node
// (about one per 500 m of route, at least every node, at most every 50th),
// and an attachment node may move up to `window` nodes away from an inner one.
struct ProjectionSampling {
  std::size_t stride = 1;
  std::size_t window = 20;
  friend bool operator==(const ProjectionSampling&, const ProjectionSampling&) = default;
};
ProjectionSampling projection_sampling(std::size_t node_count, double path_length_m);

// The charger's operator, else its network, else "Station #<id>".
std::string station_label_of(const routing_store::ChargerRecord& charger);

// The usable chargers within `corridor_width_m` of `path`, sorted by distance
// along it and thinned to one per 2 km stretch. Nodes inside a stretch of
// flagged edges (motorway carriageways) are not offered as attachment points:
// a charger beside one is attached to the nearest unflagged path node nearby.
std::vector<RouteStation> project_chargers_onto_route(const tolvane_routing::MappedGraph& graph,
                                                      std::span<const std::uint32_t> path,
                                                      std::span<const routing_store::ChargerRecord> chargers,
                                                      const std::vector<std::string>& vehicle_plugs,
                                                      std::optional<float> power_limit_kw,
                                                      double corridor_width_m);

// The same projection without ruling out, before the nearest-node search, the
// chargers that no path node lies within the corridor of: every charger in the
// path's box is searched for. The results are the same; tests compare the two.
std::vector<RouteStation> project_chargers_onto_route_reference(
    const tolvane_routing::MappedGraph& graph, std::span<const std::uint32_t> path,
    std::span<const routing_store::ChargerRecord> chargers, const std::vector<std::string>& vehicle_plugs,
    std::optional<float> power_limit_kw, double corridor_width_m);

}  // namespace keplo_router

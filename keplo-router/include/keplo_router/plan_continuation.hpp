#pragma once

// A whole trip with charge stops: route what is left of the trip, find where
// the battery would fall below the reserve, commit the best charger before
// that point (or the one the driver asked for), drive there, charge to the
// target and go on from the stop, until the destination is in reach.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <keplo_router.pb.h>

#include <keplo_router/charger_projection.hpp>
#include <keplo_router/soc_forecast.hpp>
#include <routing_store/charger_records.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>

namespace keplo_router {

// Committed stops after which planning ends, destination reached or not.
inline constexpr int kMaxChargeCommits = 20;
// A charge-here pin without a known station id takes the nearest usable charger this close.
inline constexpr double kPinChargerRadiusM = 250.0;
// Chargers this far from the route are offered as stops.
inline constexpr double kChargeCorridorWidthM = 5000.0;
// Plugging in and paying, then unplugging and leaving, on top of the charging itself.
inline constexpr double kChargeStopOverheadS = 120.0 + 240.0;
// A charger whose usable power is unknown or 0 is planned at this power, never divided by 0.
inline constexpr double kMinChargePowerKw = 0.05;

// The waypoint type of a charge-here pin; every other type is a plain via point.
inline constexpr std::int32_t kChargeHerePin = 1;

struct ContinuationRequest {
  // The intermediate stops in request order, charge-here pins among them.
  std::vector<PlanRouteWaypoint> waypoints;
  // Used by every route search.
  tolvane_routing::RoutingProfile search_profile;
  // The search profile with the request's learned consumption; drives the SOC simulation.
  tolvane_routing::RoutingProfile simulation_profile;
  ChargeParameters charge;
  double start_lat = 0.0;
  double start_lon = 0.0;
  double dest_lat = 0.0;
  double dest_lon = 0.0;
  std::optional<float> max_charge_power_kw;
  std::vector<std::string> plug_types;
};

// The charge-here pins among `waypoints` as stops the driver asked for, in
// ascending distance along the remaining route. A pin's charger is the one
// with its station id, else the nearest usable one within 250 m; its distance
// is where the remaining route reaches the pin (`leg_end_distances_m`, one
// entry per waypoint), else that of the corridor station nearest to it. Pins
// without a usable charger are logged and left out. `source_index` receives,
// per returned stop, the index of the waypoint it came from.
std::vector<RouteStation> build_forced_stops_for_remainder(
    const tolvane_routing::MappedGraph& graph, std::span<const PlanRouteWaypoint> waypoints,
    std::span<const double> leg_end_distances_m, std::span<const RouteStation> corridor_stations,
    std::span<const routing_store::ChargerRecord> chargers, const std::vector<std::string>& plug_types,
    std::optional<float> max_charge_power_kw, std::vector<std::size_t>* source_index = nullptr);

}  // namespace keplo_router

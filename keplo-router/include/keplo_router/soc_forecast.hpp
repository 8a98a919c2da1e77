#pragma once

// The state-of-charge planner's two pure steps on one planned route: where the
// next charge stop has to be (walking the battery down the route's hops until
// the reserve would be broken, then looking back for the best charger), and
// the forecast of the finished route with its committed stops (legs between
// stops, SOC samples along the way, totals, the low-arrival warning).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <keplo_router/charger_projection.hpp>
#include <keplo_router/sim_edges.hpp>

namespace keplo_router {

// Stations this far back from where the reserve would be crossed compete by power.
inline constexpr double kStopWindowM = 5000.0;

struct ChargeParameters {
  double capacity_kwh = 0.0;
  double start_soc_percent = 0.0;
  double reserve_percent = 0.0;
  double target_soc_percent = 0.0;
};

struct PickedStop {
  RouteStation station;
  double arrival_soc_percent = 0.0;
  // The stop is the user-requested one that was handed in.
  bool is_forced = false;
};

struct NoStopNeeded {
  friend bool operator==(const NoStopNeeded&, const NoStopNeeded&) = default;
};

// No stop needed, the stop to make, or why no reachable charger will do.
using StopPick = std::variant<NoStopNeeded, PickedStop, std::string>;

// Where the reserve would be crossed on the remaining route (`hops`), and the
// station to stop at before it; with `requested`, that stop when the route
// reaches it first. `stations` are in ascending distance along the route.
StopPick pick_next_stop(const ChargeParameters& parameters, std::span<const SimEdge> hops,
                        std::span<const RouteStation> stations, const std::optional<RouteStation>& requested,
                        double current_soc_percent);

// A committed charge stop; one to one the protocol's ChargeStop, `node` apart.
struct PlannedChargeStop {
  std::string station_label;
  std::string station_plug_display;
  std::optional<std::uint32_t> node;
  double latitude = 0.0;
  double longitude = 0.0;
  std::int64_t station_id = 0;
  // On the full route.
  double distance_along_m = 0.0;
  double arrival_soc_percent = 0.0;
  double departure_soc_percent = 0.0;
  double charge_time_s = 0.0;
  double charge_energy_kwh = 0.0;
  double station_plug_power_kw = 0.0;
  bool is_user_requested = false;
  friend bool operator==(const PlannedChargeStop&, const PlannedChargeStop&) = default;
};

// One stretch between start, stops and end. Its time is driving only.
struct ForecastLeg {
  double distance_m = 0.0;
  double time_s = 0.0;
  double energy_wh = 0.0;
  double departure_soc_percent = 0.0;
  double arrival_soc_percent = 0.0;
  friend bool operator==(const ForecastLeg&, const ForecastLeg&) = default;
};

struct SocPoint {
  double distance_m = 0.0;
  double soc_percent = 0.0;
  friend bool operator==(const SocPoint&, const SocPoint&) = default;
};

struct SocForecastResult {
  std::vector<ForecastLeg> legs;
  std::vector<PlannedChargeStop> charge_stops;
  std::vector<SocPoint> soc_profile;
  std::vector<std::string> warnings;
  double arrival_soc_percent = 0.0;
  double total_energy_wh = 0.0;
  // Driving and charging.
  double total_time_s = 0.0;
  double total_distance_m = 0.0;
};

// The forecast of the whole route (`hops`) with its committed `stops` (in
// ascending distance). The SOC is not clamped: what the numbers give is
// reported. Appends "Arrival SOC …% is below threshold …%" to `warnings`
// when the arrival is under `threshold_percent`.
SocForecastResult assemble_committed_forecast(double capacity_kwh, double start_soc_percent,
                                              double threshold_percent, std::span<const SimEdge> hops,
                                              std::span<const PlannedChargeStop> stops,
                                              std::vector<std::string> warnings);

}  // namespace keplo_router

#pragma once

// What one PlanRouteV2 request changes for its own plan: the search profile
// (its toll avoidance), the simulation profile (its learned consumption
// factors and speed cap), and the battery figures it plans with. The shared
// profile is copied, never changed.

#include <optional>
#include <string>
#include <vector>

#include <keplo_router.pb.h>

#include <keplo_router/service_settings.hpp>
#include <keplo_router/vehicle_snapshot.hpp>
#include <tolvane_routing/profile.hpp>

namespace keplo_router {

// The battery of a request without vehicle data, in kWh.
inline constexpr double kDefaultBatteryKwh = 17.6;
inline constexpr double kDefaultInitialSocPercent = 80.0;
inline constexpr double kDefaultReservePercent = 5.0;
inline constexpr double kDefaultTargetPercent = 95.0;

// Intermediate stops one request may ask for. Every stop is a route search,
// and charge planning routes what is left of the trip again after each stop.
inline constexpr int kMaxPlanWaypoints = 25;
// A learned consumption factor above this is not a measurement of a car.
inline constexpr double kMaxLearnedFactor = 100.0;
inline constexpr double kMaxBatteryKwh = 1000.0;

// Why the request cannot be planned, for the driver to read, or none: a
// position or stop off the globe or not a number, too many stops, a starting
// charge outside 0..100 % or not a number, a learned factor that is infinite
// or above 100. (The presence of the position and destination is checked
// before this, with answers of their own.)
std::optional<std::string> plan_request_problem(const PlanRouteRequest& request);

// Why the battery figures a plan would use cannot be planned with, or none.
std::optional<std::string> battery_problem(double capacity_kwh, double initial_soc_percent);

// The shared profile with the request's toll avoidance: country keys in upper
// case, replacing the profile's own entry for the same country. Where the
// request names one country under several spellings ("at" and "AT"), tolls
// there are avoided when any of them asks for it.
tolvane_routing::RoutingProfile search_profile_for(const tolvane_routing::RoutingProfile& shared,
                                                   const PlanRouteRequest& request);

// The search profile with the request's speed cap and learned factors, each
// taken only when greater than 0 (electric car only; a car profile is copied).
tolvane_routing::RoutingProfile simulation_profile_for(const tolvane_routing::RoutingProfile& search,
                                                       const PlanRouteRequest& request);

// The vehicle's configured battery, else the request's, else 17.6 kWh.
double battery_capacity_kwh_for(const std::optional<VehicleChargeInfo>& vehicle, const PlanRouteRequest& request);

// The request's initial SOC when greater than 0, else the latest snapshot's, else 80 %.
double initial_soc_percent_for(const PlanRouteRequest& request, const std::optional<TelemetryHandle>& telemetry);

struct ChargeSettings {
  std::vector<std::string> plug_types;
  std::optional<float> max_charge_power_kw;
  double target_percent = kDefaultTargetPercent;
  double reserve_percent = kDefaultReservePercent;
};

// From the vehicle's configuration when the service has one: its plugs, power
// limit, target (a fraction in the file) and reserve (its minimum charge as a
// share of `capacity_kwh`, else 5 %); otherwise no plugs, no limit, 95 and 5 %.
ChargeSettings charge_settings_for(const std::optional<VehicleChargeInfo>& vehicle, double capacity_kwh);

}  // namespace keplo_router

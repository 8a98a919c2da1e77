/*
 * Checks a plan-route request for out-of-range inputs and works out the settings used to plan it.
 * plan_request_problem and battery_problem return the first problem found as a message, or nullopt
 * when every check passes. search_profile_for copies the shared routing profile and lays the
 * request's toll avoidance over it. simulation_profile_for then copies that search profile and
 * applies the request's speed cap and learned energy factors to an EV profile. The remaining
 * functions pick battery capacity, starting charge and charge settings from the vehicle, then the
 * request or telemetry, then defaults.
 */
#include <keplo_router/plan_inputs.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

namespace keplo_router {
namespace {

// Returns an upper-cased copy, byte by byte; the cast to unsigned char keeps bytes above 127 from
// reaching std::toupper as negative values.
std::string upper_case(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  return text;
}

std::optional<std::string> position_problem(std::string_view what, double lat, double lon) {
  // isfinite rejects NaN and infinity before the range test; for example latitude 91 fails, while
  // -90 and 90 pass.
  if (std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90.0 && std::abs(lon) <= 180.0) {
    return std::nullopt;
  }
  return fmt::format("{} ({}, {}) is not a position: latitude must lie within -90..90 and longitude within "
                     "-180..180 degrees",
                     what, lat, lon);
}

// Only values above kMaxLearnedFactor are reported, because the negated comparison lets NaN, zero
// and negatives through, and simulation_profile_for skips those same values.
std::optional<std::string> learned_factor_problem(std::string_view name, double value) {
  // A value of 0 or less, or not a number, is not used at all.
  if (!(value > kMaxLearnedFactor)) return std::nullopt;
  return fmt::format("{} {} is out of range (at most {:.0f})", name, value, kMaxLearnedFactor);
}

}  // namespace

// Checks run in a fixed order and stop at the first failure: waypoint count, current position,
// destination, each waypoint, initial charge, then the learned factors.
std::optional<std::string> plan_request_problem(const PlanRouteRequest& request) {
  // The count is checked before any positions, so an oversized list is never walked.
  if (request.waypoints_size() > kMaxPlanWaypoints) {
    return fmt::format("too many waypoints: {} (at most {})", request.waypoints_size(), kMaxPlanWaypoints);
  }
  const auto& position = request.current_position();
  if (auto problem = position_problem("current_position", position.latitude(), position.longitude())) return problem;
  const auto& destination = request.destination();
  if (auto problem = position_problem("destination", destination.latitude(), destination.longitude())) {
    return problem;
  }
  for (int i = 0; i < request.waypoints_size(); ++i) {
    const auto& waypoint = request.waypoints(i);
    // Messages number waypoints from 1, so index 0 is reported as "waypoint 1".
    if (auto problem = position_problem(fmt::format("waypoint {}", i + 1), waypoint.latitude(), waypoint.longitude())) {
      return problem;
    }
  }
  const double soc = request.initial_soc_percent();
  // The negated form also rejects NaN; 0 is accepted because initial_soc_percent_for treats 0 or
  // less as "not given".
  if (!(soc >= 0.0 && soc <= 100.0)) {
    return fmt::format("initial_soc_percent {} is out of range (0 to 100; 0 takes the vehicle's own)", soc);
  }
  for (const auto& [name, value] :
       {std::pair<std::string_view, double>{"learned_energy_scale", request.learned_energy_scale()},
        {"learned_uphill_energy_factor", request.learned_uphill_energy_factor()},
        {"learned_downhill_energy_factor", request.learned_downhill_energy_factor()}}) {
    if (auto problem = learned_factor_problem(name, value)) return problem;
  }
  return std::nullopt;
}

std::optional<std::string> battery_problem(double capacity_kwh, double initial_soc_percent) {
  // The negated range test rejects NaN as well as capacities of 0 or less or above kMaxBatteryKwh.
  if (!(capacity_kwh > 0.0 && capacity_kwh <= kMaxBatteryKwh)) {
    return fmt::format("battery capacity {} kWh is out of range (above 0, at most {:.0f})", capacity_kwh,
                       kMaxBatteryKwh);
  }
  // Only finiteness is checked here, because the value resolved by initial_soc_percent_for can
  // come from telemetry, which plan_request_problem never sees.
  if (!std::isfinite(initial_soc_percent)) {
    return fmt::format("the vehicle's state of charge ({}) is not a number", initial_soc_percent);
  }
  return std::nullopt;
}

tolvane_routing::RoutingProfile search_profile_for(const tolvane_routing::RoutingProfile& shared,
                                                   const PlanRouteRequest& request) {
  tolvane_routing::RoutingProfile profile = shared;
  // With no toll avoidance, or an empty map, the request gets an unchanged copy of the shared
  // profile.
  if (!request.has_toll_avoidance() || request.toll_avoidance().avoid_tolls().empty()) return profile;
  // The request's own entries first, so that no spelling's verdict depends on the map's order.
  tolvane_routing::TollAvoidance requested;
  for (const auto& [code, avoid] : request.toll_avoidance().avoid_tolls()) {
    // Codes are case-folded and duplicates are ORed, so "at" = false and "AT" = true give AT =
    // true whatever order the map yields them in.
    bool& entry = requested[upper_case(code)];
    entry = entry || avoid;
  }
  // Every alternative of the profile variant must offer toll_avoid_countries and
  // set_toll_avoid_countries for this generic lambda to compile.
  std::visit(
      [&](auto& concrete) {
        tolvane_routing::TollAvoidance countries = concrete.toll_avoid_countries();
        // A requested code replaces the shared profile's verdict for that code; codes the request
        // does not mention keep the shared value.
        for (const auto& [code, avoid] : requested) countries[code] = avoid;
        concrete.set_toll_avoid_countries(std::move(countries));
      },
      profile);
  return profile;
}

tolvane_routing::RoutingProfile simulation_profile_for(const tolvane_routing::RoutingProfile& search,
                                                       const PlanRouteRequest& request) {
  tolvane_routing::RoutingProfile profile = search;
  // Only an EvProfile receives the overrides; any other profile kind is returned as a plain copy
  // of the search profile.
  if (auto* ev = std::get_if<tolvane_routing::EvProfile>(&profile)) {
    // "> 0" is false for a value that is not a number, which leaves the profile's own.
    if (request.plan_max_speed_kmh() > 0.0) ev->speed_cap_kmh = static_cast<float>(request.plan_max_speed_kmh());
    if (request.learned_energy_scale() > 0.0) ev->energy_scale = request.learned_energy_scale();
    if (request.learned_uphill_energy_factor() > 0.0) ev->uphill_energy_factor = request.learned_uphill_energy_factor();
    if (request.learned_downhill_energy_factor() > 0.0) {
      ev->downhill_energy_factor = request.learned_downhill_energy_factor();
    }
  }
  return profile;
}

// Precedence is the known vehicle, then the request's vehicle_config, then kDefaultBatteryKwh.
double battery_capacity_kwh_for(const std::optional<VehicleChargeInfo>& vehicle, const PlanRouteRequest& request) {
  if (vehicle) return vehicle->battery_capacity_kwh;
  if (request.has_vehicle_config()) return request.vehicle_config().battery_capacity_kwh();
  return kDefaultBatteryKwh;
}

double initial_soc_percent_for(const PlanRouteRequest& request, const std::optional<TelemetryHandle>& telemetry) {
  // A request value of 0 or less, or NaN, falls through to telemetry and then to
  // kDefaultInitialSocPercent.
  if (request.initial_soc_percent() > 0.0) return request.initial_soc_percent();
  if (telemetry) return telemetry->snapshot().soc_percent;
  return kDefaultInitialSocPercent;
}

ChargeSettings charge_settings_for(const std::optional<VehicleChargeInfo>& vehicle, double capacity_kwh) {
  // Without vehicle data the default-constructed ChargeSettings are returned unchanged.
  if (!vehicle) return {};
  ChargeSettings settings;
  settings.plug_types = vehicle->plug_types;
  settings.max_charge_power_kw = vehicle->max_charge_power_kw;
  // charge_target_pct is scaled by 100, so it is held as a fraction: 0.8 becomes 80 percent.
  settings.target_percent = static_cast<double>(vehicle->charge_target_pct) * 100.0;
  // The reserve is min_charge_kwh as a share of capacity; 10 kWh on a 50 kWh pack gives 20
  // percent.
  settings.reserve_percent = vehicle->min_charge_kwh
                                 ? static_cast<double>(*vehicle->min_charge_kwh) / capacity_kwh * 100.0
                                 : kDefaultReservePercent;
  return settings;
}

}  // namespace keplo_router

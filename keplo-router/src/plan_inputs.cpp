#include <keplo_router/plan_inputs.hpp>

#include <algorithm>
#include <cctype>

namespace keplo_router {
namespace {

std::string upper_case(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  return text;
}

}  // namespace

tolvane_routing::RoutingProfile search_profile_for(const tolvane_routing::RoutingProfile& shared,
                                                   const PlanRouteRequest& request) {
  tolvane_routing::RoutingProfile profile = shared;
  if (!request.has_toll_avoidance() || request.toll_avoidance().avoid_tolls().empty()) return profile;
  // The request's own entries first, so that no spelling's verdict depends on the map's order.
  tolvane_routing::TollAvoidance requested;
  for (const auto& [code, avoid] : request.toll_avoidance().avoid_tolls()) {
    bool& entry = requested[upper_case(code)];
    entry = entry || avoid;
  }
  std::visit(
      [&](auto& concrete) {
        tolvane_routing::TollAvoidance countries = concrete.toll_avoid_countries();
        for (const auto& [code, avoid] : requested) countries[code] = avoid;
        concrete.set_toll_avoid_countries(std::move(countries));
      },
      profile);
  return profile;
}

tolvane_routing::RoutingProfile simulation_profile_for(const tolvane_routing::RoutingProfile& search,
                                                       const PlanRouteRequest& request) {
  tolvane_routing::RoutingProfile profile = search;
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

double battery_capacity_kwh_for(const std::optional<VehicleChargeInfo>& vehicle, const PlanRouteRequest& request) {
  if (vehicle) return vehicle->battery_capacity_kwh;
  if (request.has_vehicle_config()) return request.vehicle_config().battery_capacity_kwh();
  return kDefaultBatteryKwh;
}

double initial_soc_percent_for(const PlanRouteRequest& request, const std::optional<TelemetryHandle>& telemetry) {
  if (request.initial_soc_percent() > 0.0) return request.initial_soc_percent();
  if (telemetry) return telemetry->snapshot().soc_percent;
  return kDefaultInitialSocPercent;
}

ChargeSettings charge_settings_for(const std::optional<VehicleChargeInfo>& vehicle, double capacity_kwh) {
  if (!vehicle) return {};
  ChargeSettings settings;
  settings.plug_types = vehicle->plug_types;
  settings.max_charge_power_kw = vehicle->max_charge_power_kw;
  settings.target_percent = static_cast<double>(vehicle->charge_target_pct) * 100.0;
  settings.reserve_percent = vehicle->min_charge_kwh
                                 ? static_cast<double>(*vehicle->min_charge_kwh) / capacity_kwh * 100.0
                                 : kDefaultReservePercent;
  return settings;
}

}  // namespace keplo_router

#pragma once

// The vehicle energy configuration: one vehicle's mass, battery, consumption,
// efficiencies, per-road-class tables, charging limits and forecast tuning.
// Defaults describe a mid-size EV; every field may be overridden from YAML.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane_routing {

struct EvConfig {
  std::optional<std::string> name;
  float vehicle_mass_kg = 2000.0f;
  float battery_capacity_kwh = 75.0f;
  float base_consumption_wh_per_km = 180.0f;
  float regen_efficiency = 0.65f;
  float motor_efficiency = 0.9f;
  float aero_factor = 0.6f;
  std::optional<float> time_weight;
  // Keyed by road class name ("motorway", "residential", ...).
  std::map<std::string, float> road_class_factors;
  std::map<std::string, float> speed_table;
  std::optional<float> initial_charge_kwh;
  std::optional<float> min_charge_kwh;
  // A fraction of the battery: 0.8 means 80 %.
  float charge_target_pct = 0.8f;
  std::optional<float> max_charge_power_kw;
  std::vector<std::string> plug_types;
  std::optional<float> forecast_drive_speed_factor;
  std::optional<float> forecast_intersection_delay_s;
  std::optional<std::uint32_t> forecast_intersection_min_out_degree;

  friend bool operator==(const EvConfig&, const EvConfig&) = default;
};

}  // namespace tolvane_routing

#pragma once

// The read-only settings the service object hands to its request handlers and
// navigation sessions, derived once from the command line and vehicle file.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tolvane_routing/config.hpp>

namespace keplo_router {

// Freshness limits of the legacy PlanRoute call.
struct PrecheckSettings {
  std::uint64_t gps_max_age_ms = 0;
  // Absent when CAN data may be missing (development only).
  std::optional<std::uint64_t> can_max_age_ms;
  bool require_can_timestamp = true;

  friend bool operator==(const PrecheckSettings&, const PrecheckSettings&) = default;
};

// Cadences and thresholds of a navigation session.
struct NavigationSettings {
  std::chrono::milliseconds nav_update_interval{1000};
  std::chrono::milliseconds offroute_watchdog_interval{5000};
  double offroute_threshold_m = 75.0;
  std::uint32_t offroute_debounce_ticks = 3;
  std::chrono::milliseconds soc_watchdog_interval{30000};
  double soc_replan_delta_pct = 15.0;
  double soc_replan_reserve_margin_pct = 5.0;
  double soc_hard_reserve_pct = 5.0;

  friend bool operator==(const NavigationSettings&, const NavigationSettings&) = default;
};

// What charge planning needs of the vehicle configuration.
struct VehicleChargeInfo {
  std::vector<std::string> plug_types;
  std::optional<float> max_charge_power_kw;
  std::optional<float> min_charge_kwh;
  float battery_capacity_kwh = 0.0f;
  float charge_target_pct = 0.0f;

  static VehicleChargeInfo from_config(const tolvane_routing::EvConfig& config) {
    return {config.plug_types, config.max_charge_power_kw, config.min_charge_kwh,
            config.battery_capacity_kwh, config.charge_target_pct};
  }

  friend bool operator==(const VehicleChargeInfo&, const VehicleChargeInfo&) = default;
};

}  // namespace keplo_router

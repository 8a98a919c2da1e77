/*
 * Converts one simulated car state into the two protobuf messages the streams send. gps_update
 * reports the position with repeatable noise keyed by seed and fix index. telemetry_update fills
 * the vehicle fields from state of charge, distance, odometer, speed and power, derives the pack
 * figures from the drive settings, and uses fixed values for temperatures and the 12 V rail. Every
 * timestamp in a message is the single unix_ms passed in by the caller.
 */
#include <compute_node_sim/messages.hpp>

namespace compute_node_sim {

navigation::GpsUpdate gps_update(const CarState& state, const DriveSettings& settings,
                                 std::uint64_t fix_index, std::int64_t unix_ms) {
  const LatLon reported =
      apply_offset(state.position, gps_noise(settings.seed, fix_index, settings.gps_noise_m));
  navigation::GpsUpdate update;
  update.mutable_position()->set_latitude(reported.lat);
  update.mutable_position()->set_longitude(reported.lon);
  update.set_speed_kmh(state.speed_kmh);
  update.set_direction_degrees(state.on_route.heading_deg);
  update.set_timestamp(static_cast<std::uint64_t>(unix_ms));
  update.set_satellite_count(kSatelliteCount);
  // Accuracy reports the noise sigma, or kQuietAccuracyM when there is no noise.
  update.set_accuracy_meters(settings.gps_noise_m > 0.0 ? settings.gps_noise_m : kQuietAccuracyM);
  update.set_distance_driven_km(state.distance_driven_km);
  return update;
}

navigation::VehicleTelemetryUpdate telemetry_update(const CarState& state, const DriveSettings& settings,
                                                    std::int64_t unix_ms) {
  const auto stamp = static_cast<std::uint64_t>(unix_ms);
  // A pack of about 96 cells in series: roughly 320 V empty, 400 V full.
  const double pack_voltage_v = 320.0 + 0.8 * state.soc_percent;
  const double remaining_kwh = state.soc_percent / 100.0 * settings.battery_kwh;
  // 10 km at 150 Wh/km gives 1.5 kWh; the same figure is also sent as the total consumed.
  const double trip_energy_kwh = state.distance_driven_km * settings.consumption_wh_per_km / 1000.0;

  navigation::VehicleTelemetryUpdate update;
  update.set_source_ok(true);
  update.set_received_at_unix_ms(stamp);
  update.set_can_timestamp_ms(stamp);
  update.set_last_pack_voltage_ms(stamp);
  update.set_last_pack_current_ms(stamp);
  update.set_last_speed_ms(stamp);
  update.set_soc_percent(state.soc_percent);
  update.set_soc_internal_percent(state.soc_percent);
  update.set_pack_voltage_v(pack_voltage_v);
  // Current is power over voltage: 20 kW at 80 percent charge (384 V) is about 52 A.
  update.set_pack_current_a(state.power_kw * 1000.0 / pack_voltage_v);
  update.set_lv_12v_v(14.2);
  update.set_range_km(range_km(state.soc_percent, settings.consumption_wh_per_km, settings.battery_kwh));
  update.set_trip_energy_kwh(trip_energy_kwh);
  update.set_odometer_km(state.odometer_km);
  update.set_odometer_fused_km(state.odometer_km);
  update.set_vehicle_speed_kmh(state.speed_kmh);
  update.set_is_charging(false);
  update.set_peak_draw_kw(state.power_kw);
  // The per-km figures are left unset until the car has moved.
  if (state.distance_driven_km > 0.0) {
    update.set_trip_wh_per_km_from_start(settings.consumption_wh_per_km);
    update.set_trip_wh_per_km_from_reset(settings.consumption_wh_per_km);
  }
  update.set_trip_distance_from_start_km(state.distance_driven_km);
  update.set_trip_distance_from_reset_km(state.distance_driven_km);
  update.set_total_consumed_kwh(trip_energy_kwh);
  update.set_pack_usable_kwh_nominal(settings.battery_kwh);
  update.set_pack_usable_kwh_effective(settings.battery_kwh);
  update.set_pack_usable_kwh_cap_config(settings.battery_kwh);
  update.set_pack_usable_kwh_vehicle_hint(settings.battery_kwh);
  update.set_pack_full_calibrated(true);
  update.set_remaining_pack_energy_kwh_estimate(remaining_kwh);
  // With a 60 kWh pack at 25 percent, 15 kWh remain and 45 kWh is reported as the energy to full.
  update.set_energy_to_full_kwh_estimate(settings.battery_kwh - remaining_kwh);
  update.set_ignition_on(true);
  update.set_ambient_outdoor_c(15.0);
  update.set_bms_pack_max_c(27.0);
  update.set_bms_pack_min_c(24.0);
  update.set_bms_pack_mean_c(25.5);
  update.set_bms_coolant_in_c(22.0);
  update.set_instant_power_kw(state.power_kw);
  return update;
}

}  // namespace compute_node_sim

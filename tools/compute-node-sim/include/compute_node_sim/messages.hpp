#pragma once

// The car's state as the compute node's wire messages.

#include <navigation.pb.h>

#include <compute_node_sim/simulated_car.hpp>
#include <cstdint>

namespace compute_node_sim {

// Horizontal accuracy reported when no noise is added: a good open-sky fix.
inline constexpr double kQuietAccuracyM = 2.5;
inline constexpr std::uint32_t kSatelliteCount = 11;

// The GPS fix number `fix_index` of the drive, stamped unix_ms; noise (when
// the settings ask for it) depends on the seed and fix_index only.
navigation::GpsUpdate gps_update(const CarState& state, const DriveSettings& settings,
                                 std::uint64_t fix_index, std::int64_t unix_ms);

navigation::VehicleTelemetryUpdate telemetry_update(const CarState& state, const DriveSettings& settings,
                                                    std::int64_t unix_ms);

}  // namespace compute_node_sim

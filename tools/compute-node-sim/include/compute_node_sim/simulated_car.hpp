#pragma once

// The one car every subscriber watches: a route, how it is driven, and a clock
// that started when the simulator did. A stream asks for the car at one of its
// ticks; the answer depends only on the tick's time, so two subscribers asking
// for the same tick see the same car.

#include <chrono>
#include <compute_node_sim/drive.hpp>
#include <cstdint>
#include <optional>

namespace compute_node_sim {

struct DriveSettings {
  double speed_kmh = 50.0;
  // Simulated seconds per wall-clock second.
  double time_scale = 1.0;
  double start_soc_percent = 80.0;
  double battery_kwh = 60.0;
  // What the car really uses; the planner's nominal figure plays no part in the drain.
  double consumption_wh_per_km = 160.0;
  double start_odometer_km = 12000.0;
  // Standard deviation of the north and east position noise; 0 for none.
  double gps_noise_m = 0.0;
  std::uint64_t seed = 1;
  std::optional<DetourPlan> detour;
};

// The car at one moment of the drive.
struct CarState {
  PointOnRoute on_route;
  // Where the car is reported: on the route, or off it during a detour (before noise).
  LatLon position;
  double detour_offset_m = 0.0;
  double speed_kmh = 0.0;
  double distance_driven_km = 0.0;
  double soc_percent = 0.0;
  double odometer_km = 0.0;
  // The drive's power draw at this moment.
  double power_kw = 0.0;
};

// The car after sim_seconds of driving: at speed until the end of the route,
// then standing there.
CarState car_state_at(const RoutePolyline& route, const DriveSettings& settings, double sim_seconds);

// When a stream publishing at rate_hz sends its tick number `tick`: ticks are
// counted from the simulator's start, the same for every subscriber.
class DriveClock {
 public:
  using Steady = std::chrono::steady_clock;

  DriveClock(Steady::time_point start, std::int64_t start_unix_ms, double time_scale)
      : start_(start), start_unix_ms_(start_unix_ms), time_scale_(time_scale) {}

  // A clock that starts now.
  static DriveClock starting_now(double time_scale);

  // The last tick at or before `now`.
  std::uint64_t tick_at(Steady::time_point now, double rate_hz) const;
  Steady::time_point tick_time(std::uint64_t tick, double rate_hz) const;
  // Wall-clock time of the tick, milliseconds since the Unix epoch.
  std::int64_t tick_unix_ms(std::uint64_t tick, double rate_hz) const;
  // Simulated seconds since the start at the tick.
  double tick_sim_seconds(std::uint64_t tick, double rate_hz) const;
  double sim_seconds_at(Steady::time_point now) const;

 private:
  Steady::time_point start_;
  std::int64_t start_unix_ms_;
  double time_scale_;
};

class SimulatedCar {
 public:
  SimulatedCar(RoutePolyline route, DriveSettings settings, DriveClock clock)
      : route_(std::move(route)), settings_(settings), clock_(clock) {}

  const RoutePolyline& route() const { return route_; }
  const DriveSettings& settings() const { return settings_; }
  const DriveClock& clock() const { return clock_; }

  CarState state_at_tick(std::uint64_t tick, double rate_hz) const {
    return car_state_at(route_, settings_, clock_.tick_sim_seconds(tick, rate_hz));
  }
  CarState state_now() const {
    return car_state_at(route_, settings_, clock_.sim_seconds_at(DriveClock::Steady::now()));
  }

 private:
  RoutePolyline route_;
  DriveSettings settings_;
  DriveClock clock_;
};

}  // namespace compute_node_sim

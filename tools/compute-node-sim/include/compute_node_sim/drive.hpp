#pragma once

// The simulated drive as plain arithmetic: where the car is after a distance
// along its route, which way it points, how much battery it has left, where a
// detour puts the reported position and how GPS noise scatters it. No clocks,
// no gRPC: every function here is a function of its arguments.

#include <cstdint>
#include <keplo_support/error.hpp>
#include <optional>
#include <vector>

namespace compute_node_sim {

struct LatLon {
  double lat = 0.0;
  double lon = 0.0;
};

// Where the car is at some distance along the route.
struct PointOnRoute {
  LatLon position;
  // Initial bearing of the segment the car is on, degrees clockwise from north.
  double heading_deg = 0.0;
  // The distance along the route, clamped to [0, length_m].
  double distance_m = 0.0;
  bool at_end = false;
};

// The route as a polyline with the great-circle length of every segment
// measured once. Consecutive repeated positions are dropped.
class RoutePolyline {
 public:
  // Fails on fewer than two distinct positions or a position outside the
  // latitude/longitude ranges.
  static keplo_support::Result<RoutePolyline> make(std::vector<LatLon> positions);

  double length_m() const { return start_distance_m_.back(); }
  const std::vector<LatLon>& positions() const { return positions_; }

  // Position and heading at distance_m along the route. Within a segment the
  // position is interpolated linearly in latitude and longitude, which is
  // exact enough for road segments; before the start it is the start, past the
  // end the end (with the last segment's heading).
  PointOnRoute at_distance(double distance_m) const;

 private:
  std::vector<LatLon> positions_;
  // start_distance_m_[i]: distance along the route at positions_[i].
  std::vector<double> start_distance_m_;
};

// The position reached from `from` by going distance_m along a great circle
// that starts with bearing_deg.
LatLon destination_point(LatLon from, double bearing_deg, double distance_m);

// Battery charge after driving distance_km at consumption_wh_per_km with a
// battery of battery_kwh, starting at start_soc_percent; never below zero.
double soc_after_percent(double start_soc_percent, double distance_km, double consumption_wh_per_km,
                         double battery_kwh);

// How far the charge left would go at consumption_wh_per_km.
double range_km(double soc_percent, double consumption_wh_per_km, double battery_kwh);

// A stretch of the route over which the reported position leaves the road
// sideways and comes back: the offset grows linearly over the first quarter of
// length_m, holds at offset_m for the middle half and shrinks back over the
// last quarter.
struct DetourPlan {
  double start_m = 0.0;
  double offset_m = 0.0;
  double length_m = 1000.0;

  double end_m() const { return start_m + length_m; }
};

// Sideways offset, metres to the right of the direction of travel, at
// distance_m along the route.
double detour_offset_m(const DetourPlan& detour, double distance_m);

// The reported position: the point on the route moved detour_offset_m to the
// right of its heading.
LatLon apply_detour(const DetourPlan& detour, const PointOnRoute& point);

// Gaussian GPS noise: north and east offsets each with standard deviation
// sigma_m. The offsets of fix number `fix_index` depend only on the seed and
// that index, so every subscriber is sent the same noisy fix.
struct NoiseOffset {
  double north_m = 0.0;
  double east_m = 0.0;
};

NoiseOffset gps_noise(std::uint64_t seed, std::uint64_t fix_index, double sigma_m);

LatLon apply_offset(LatLon position, NoiseOffset offset);

}  // namespace compute_node_sim

/*
 * Geometry and battery arithmetic for the simulated drive. RoutePolyline turns raw positions into
 * a polyline with cumulative distances and finds the point at any distance along it.
 * destination_point, detour_offset_m and apply_detour push that point sideways for a planned
 * detour, while gps_noise and apply_offset add repeatable Gaussian error to a fix.
 * soc_after_percent and range_km derive charge and range from distance, consumption and pack size.
 */
#include <algorithm>
#include <cmath>
#include <compute_node_sim/drive.hpp>
#include <random>
#include <tolvane_routing/geo.hpp>

namespace compute_node_sim {

using keplo_support::fail;
using keplo_support::Result;
using tolvane_routing::kDegreesPerRadian;
using tolvane_routing::kRadiansPerDegree;

namespace {

constexpr double kEarthRadiusM = tolvane_routing::kEarthDiameterM / 2.0;

// Spreads (seed, index) over all 64 bits so neighbouring fixes get unrelated
// generator states.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

}  // namespace

// Rejects the whole route at the first position out of range, numbering positions from 1. A
// position at zero distance from the last kept one is dropped, so every segment has positive
// length, which at_distance divides by.
Result<RoutePolyline> RoutePolyline::make(std::vector<LatLon> positions) {
  RoutePolyline route;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const LatLon& p = positions[i];
    if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || std::abs(p.lat) > 90.0 || std::abs(p.lon) > 180.0) {
      return fail("position {} ({}, {}) is not a latitude and longitude in degrees", i + 1, p.lat, p.lon);
    }
    if (!route.positions_.empty()) {
      const LatLon& last = route.positions_.back();
      const double step_m = tolvane_routing::great_circle_distance_m(last.lat, last.lon, p.lat, p.lon);
      if (step_m <= 0.0) continue;
      // Each entry is the distance from the first position: steps of 100 m and 150 m give 0, 100
      // and 250.
      route.start_distance_m_.push_back(route.start_distance_m_.back() + step_m);
    } else {
      route.start_distance_m_.push_back(0.0);
    }
    route.positions_.push_back(p);
  }
  // An empty input gets its own message. One position, or repeats of a single position, fail the
  // distinct check instead.
  if (positions.empty()) return fail("the route has no positions");
  if (route.positions_.size() < 2) return fail("the route needs at least two distinct positions");
  return route;
}

PointOnRoute RoutePolyline::at_distance(double distance_m) const {
  const double clamped_m = std::clamp(distance_m, 0.0, length_m());
  // The segment [i, i + 1] that holds clamped_m; the last one at the very end.
  const auto after = std::upper_bound(start_distance_m_.begin(), start_distance_m_.end(), clamped_m);
  // With start distances 0, 100 and 250: 120 m gives upper_bound index 2, so i = 1 and the
  // fraction is 20/150. At 250 m upper_bound reaches the end, the min caps the index at 2, so i =
  // 1 and the fraction is 1. At 0 m, i = 0.
  const std::size_t i =
      std::min(static_cast<std::size_t>(after - start_distance_m_.begin()), positions_.size() - 1) - 1;
  const LatLon& a = positions_[i];
  const LatLon& b = positions_[i + 1];
  const double fraction =
      (clamped_m - start_distance_m_[i]) / (start_distance_m_[i + 1] - start_distance_m_[i]);
  PointOnRoute point;
  // Interpolates linearly in degrees between the segment's two ends.
  point.position = {a.lat + fraction * (b.lat - a.lat), a.lon + fraction * (b.lon - a.lon)};
  // The heading is the bearing from a to b, so it is constant along each segment.
  point.heading_deg = tolvane_routing::initial_bearing_deg(a.lat, a.lon, b.lat, b.lon);
  point.distance_m = clamped_m;
  point.at_end = clamped_m >= length_m();
  return point;
}

LatLon destination_point(LatLon from, double bearing_deg, double distance_m) {
  // Angular distance in radians on a sphere of radius kEarthRadiusM.
  const double angle = distance_m / kEarthRadiusM;
  const double bearing = bearing_deg * kRadiansPerDegree;
  const double lat1 = from.lat * kRadiansPerDegree;
  const double lon1 = from.lon * kRadiansPerDegree;
  const double lat2 =
      std::asin(std::sin(lat1) * std::cos(angle) + std::cos(lat1) * std::sin(angle) * std::cos(bearing));
  const double lon2 = lon1 + std::atan2(std::sin(bearing) * std::sin(angle) * std::cos(lat1),
                                        std::cos(angle) - std::sin(lat1) * std::sin(lat2));
  // Longitude back into [-180, 180).
  const double lon_deg = std::fmod(lon2 * kDegreesPerRadian + 540.0, 360.0) - 180.0;
  // Wraps longitude: 190 becomes (190 + 540) mod 360 - 180 = -170.
  return {lat2 * kDegreesPerRadian, lon_deg};
}

double soc_after_percent(double start_soc_percent, double distance_km, double consumption_wh_per_km,
                         double battery_kwh) {
  // 100 km at 150 Wh/km from a 60 kWh pack uses 15000 of 60000 Wh, which is 25 percent. The result
  // never drops below 0.
  const double used_percent = distance_km * consumption_wh_per_km / (battery_kwh * 1000.0) * 100.0;
  return std::max(0.0, start_soc_percent - used_percent);
}

double range_km(double soc_percent, double consumption_wh_per_km, double battery_kwh) {
  // Zero or negative consumption gives 0 instead of dividing by zero. 50 percent of 60 kWh at 150
  // Wh/km gives 200 km.
  if (consumption_wh_per_km <= 0.0) return 0.0;
  return soc_percent / 100.0 * battery_kwh * 1000.0 / consumption_wh_per_km;
}

// Ramps up over the first quarter of the detour, holds, then ramps down over the last quarter.
// With length 1000 m and offset 30 m, the ramp is 250 m: 100 m in gives 30 × 100/250 = 12 m, and
// 500 m in gives 30 m. At or beyond either end the offset is 0.
double detour_offset_m(const DetourPlan& detour, double distance_m) {
  if (detour.offset_m <= 0.0 || detour.length_m <= 0.0) return 0.0;
  const double into_m = distance_m - detour.start_m;
  if (into_m <= 0.0 || into_m >= detour.length_m) return 0.0;
  const double ramp_m = detour.length_m / 4.0;
  const double from_nearer_end_m = std::min(into_m, detour.length_m - into_m);
  return detour.offset_m * std::min(1.0, from_nearer_end_m / ramp_m);
}

LatLon apply_detour(const DetourPlan& detour, const PointOnRoute& point) {
  const double offset_m = detour_offset_m(detour, point.distance_m);
  if (offset_m == 0.0) return point.position;
  // Moves the point sideways, 90 degrees from the segment heading, by the ramped offset.
  return destination_point(point.position, point.heading_deg + 90.0, offset_m);
}

NoiseOffset gps_noise(std::uint64_t seed, std::uint64_t fix_index, double sigma_m) {
  // A zero or negative sigma means no noise.
  if (sigma_m <= 0.0) return {};
  // The generator depends only on seed and fix_index, so the same fix always gets the same noise.
  std::mt19937_64 generator(mix(mix(seed) ^ fix_index));
  std::normal_distribution<double> normal(0.0, sigma_m);
  NoiseOffset offset;
  offset.north_m = normal(generator);
  offset.east_m = normal(generator);
  return offset;
}

LatLon apply_offset(LatLon position, NoiseOffset offset) {
  const double metres_per_degree = kEarthRadiusM * kRadiansPerDegree;
  // Clamped away from zero so the east step never divides by zero at a pole.
  const double cos_lat = std::max(1e-6, std::cos(position.lat * kRadiansPerDegree));
  return {position.lat + offset.north_m / metres_per_degree,
          position.lon + offset.east_m / (metres_per_degree * cos_lat)};
}

}  // namespace compute_node_sim

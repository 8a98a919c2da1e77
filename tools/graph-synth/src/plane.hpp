#pragma once

// Planning happens on a flat plane in kilometres east (x) and north (y) of the
// network's centre; only nodes are turned into latitude and longitude. At a few
// hundred kilometres the flattening bends shapes a little but never lengths:
// edge lengths are measured on the sphere from the final positions.

#include <cmath>
#include <numbers>

#include <tolvane_routing/geo.hpp>

namespace graph_synth {

inline constexpr double kKmPerDegree =
    tolvane_routing::kEarthDiameterM / 2000.0 * tolvane_routing::kRadiansPerDegree;

struct Point {
  double x_km = 0.0;
  double y_km = 0.0;

  friend Point operator+(Point a, Point b) { return {a.x_km + b.x_km, a.y_km + b.y_km}; }
  friend Point operator-(Point a, Point b) { return {a.x_km - b.x_km, a.y_km - b.y_km}; }
  friend Point operator*(double k, Point a) { return {k * a.x_km, k * a.y_km}; }
};

inline double distance_km(Point a, Point b) { return std::hypot(a.x_km - b.x_km, a.y_km - b.y_km); }
inline double angle_of(Point from, Point to) { return std::atan2(to.y_km - from.y_km, to.x_km - from.x_km); }
inline Point polar(double radius_km, double angle_rad) {
  return {radius_km * std::cos(angle_rad), radius_km * std::sin(angle_rad)};
}
// The point (x, y) of a frame turned by `angle_rad` counter-clockwise.
inline Point rotate(Point p, double angle_rad) {
  const double c = std::cos(angle_rad);
  const double s = std::sin(angle_rad);
  return {c * p.x_km - s * p.y_km, s * p.x_km + c * p.y_km};
}
// Into [-pi, pi).
inline double wrap_angle(double a) {
  a = std::fmod(a + std::numbers::pi, 2.0 * std::numbers::pi);
  if (a < 0) a += 2.0 * std::numbers::pi;
  return a - std::numbers::pi;
}

struct LatLon {
  double lat = 0.0;
  double lon = 0.0;
};

class LocalFrame {
 public:
  LocalFrame(double center_lat, double center_lon) : lat0_(center_lat), lon0_(center_lon) {}

  LatLon to_lat_lon(Point p) const {
    const double lat = lat0_ + p.y_km / kKmPerDegree;
    return {lat, lon0_ + p.x_km / (kKmPerDegree * std::cos(lat * tolvane_routing::kRadiansPerDegree))};
  }
  Point to_plane(LatLon at) const {
    return {(at.lon - lon0_) * kKmPerDegree * std::cos(at.lat * tolvane_routing::kRadiansPerDegree),
            (at.lat - lat0_) * kKmPerDegree};
  }

 private:
  double lat0_;
  double lon0_;
};

}  // namespace graph_synth

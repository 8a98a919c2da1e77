#pragma once

// Geometry on the WGS84 sphere shared by every subsystem that measures between
// positions. Degrees in, metres or degrees out, 64-bit throughout.

#include <cmath>

namespace tolvane_routing {

inline constexpr double kEarthDiameterM = 12742000.0;
inline constexpr double kRadiansPerDegree = 0.017453292519943295;
inline constexpr double kDegreesPerRadian = 57.29577951308232;

// Haversine distance. The square-root argument is deliberately not clamped, so
// results match other implementations of the same formula bit for bit.
double great_circle_distance_m(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg);

// Distances from many places to one target, as great_circle_distance_m(lat,
// lon, target) computes them bit for bit, with the target's cosine computed
// once: the route search's heuristic measures every node it reaches this way.
class GreatCircleTarget {
 public:
  GreatCircleTarget(double lat_deg, double lon_deg)
      : lat_deg_(lat_deg), lon_deg_(lon_deg), cos_lat_(cos_lat_of(lat_deg)) {}

  // The cosine the formula takes of a latitude; places measured often may keep theirs.
  static double cos_lat_of(double lat_deg) { return std::cos(lat_deg * kRadiansPerDegree); }

  double distance_from_m(double lat_deg, double lon_deg) const {
    return distance_from_m(lat_deg, lon_deg, cos_lat_of(lat_deg));
  }
  // With the place's cos_lat_of(lat_deg) already known.
  double distance_from_m(double lat_deg, double lon_deg, double cos_lat) const {
    const double half_dlat = (lat_deg_ - lat_deg) * kRadiansPerDegree / 2.0;
    const double half_dlon = (lon_deg_ - lon_deg) * kRadiansPerDegree / 2.0;
    const double sin_dlat = std::sin(half_dlat);
    const double sin_dlon = std::sin(half_dlon);
    const double a = sin_dlat * sin_dlat + cos_lat * cos_lat_ * sin_dlon * sin_dlon;
    return kEarthDiameterM * std::asin(std::sqrt(a));
  }

 private:
  double lat_deg_;
  double lon_deg_;
  double cos_lat_;
};

// Initial bearing from A to B, clockwise from north, in [0, 360).
double initial_bearing_deg(double lat_a_deg, double lon_a_deg, double lat_b_deg, double lon_b_deg);

// Bearings from one place to many, as initial_bearing_deg computes them bit
// for bit, with the origin's sine and cosine computed once.
class BearingFrom {
 public:
  BearingFrom(double lat_deg, double lon_deg)
      : lon_deg_(lon_deg),
        sin_lat_(std::sin(lat_deg * kRadiansPerDegree)),
        cos_lat_(std::cos(lat_deg * kRadiansPerDegree)) {}

  double to(double lat_deg, double lon_deg) const {
    const double lat_b = lat_deg * kRadiansPerDegree;
    const double dlon = (lon_deg - lon_deg_) * kRadiansPerDegree;
    const double y = std::sin(dlon) * std::cos(lat_b);
    const double x = cos_lat_ * std::sin(lat_b) - sin_lat_ * std::cos(lat_b) * std::cos(dlon);
    return std::fmod(std::atan2(y, x) * kDegreesPerRadian + 360.0, 360.0);
  }

 private:
  double lon_deg_;
  double sin_lat_;
  double cos_lat_;
};

}  // namespace tolvane_routing

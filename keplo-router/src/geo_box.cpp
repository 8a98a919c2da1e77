#include <algorithm>
#include <cmath>
#include <keplo_router/geo_box.hpp>
#include <tolvane_routing/geo.hpp>

namespace keplo_router {
namespace {

using tolvane_routing::GreatCircleTarget;
using tolvane_routing::kEarthDiameterM;
using tolvane_routing::kRadiansPerDegree;

// Both computations round at about 1e-15 relative within the reach; the bound
// gives up a million times that.
constexpr double kRelativeSlack = 1e-9;
// Covers the absolute part of the rounding: a foot point computed on a segment
// can land a few units in the last place outside the segment's box (about
// 1e-8 m), and the sine of a half angle near 180° (across the antimeridian)
// is off by about 1e-16 absolute. A millimetre is far above both and far below
// any distance that decides which part of a road is nearer.
constexpr double kAbsoluteSlackM = 1e-3;

// The haversine's sin²(Δ/2) of a difference in degrees, Δ within ±360°.
double half_angle_sine_squared(double difference_deg) {
  const double s = std::sin(difference_deg * kRadiansPerDegree / 2.0);
  return s * s;
}

}  // namespace

bool within_bounded_area(double latitude, double longitude) {
  // Written so that NaN is outside.
  return std::fabs(latitude) <= kBoundedLatitudeDeg && std::fabs(longitude) <= kBoundedLongitudeDeg;
}

GeoBox GeoBox::around(std::span<const std::pair<double, double>> points) {
  GeoBox box{points.front().first, points.front().first, points.front().second, points.front().second};
  for (const auto& [lat, lon] : points) {
    box.lat_min = std::min(box.lat_min, lat);
    box.lat_max = std::max(box.lat_max, lat);
    box.lon_min = std::min(box.lon_min, lon);
    box.lon_max = std::max(box.lon_max, lon);
  }
  box.cos_lat_min =
      std::min(GreatCircleTarget::cos_lat_of(box.lat_min), GreatCircleTarget::cos_lat_of(box.lat_max));
  return box;
}

GeoBox GeoBox::around(const GeoBox& a, const GeoBox& b) {
  // The union's edges are edges of the two, so its smaller edge cosine is theirs.
  return {std::min(a.lat_min, b.lat_min), std::max(a.lat_max, b.lat_max), std::min(a.lon_min, b.lon_min),
          std::max(a.lon_max, b.lon_max), std::min(a.cos_lat_min, b.cos_lat_min)};
}

double GeoBox::distance_lower_bound_m(double latitude, double longitude, double cos_latitude) const {
  // Latitude differences stay within ±180°, where sin²(Δ/2) grows with |Δ|:
  // the nearer edge gives the least.
  double lat_term = 0.0;
  if (latitude < lat_min) {
    lat_term = half_angle_sine_squared(lat_min - latitude);
  } else if (latitude > lat_max) {
    lat_term = half_angle_sine_squared(latitude - lat_max);
  }
  // Longitude differences reach 360°, and sin²(Δ/2) falls again past 180°
  // (the way round the other side is shorter): the least is at one of the
  // edges, the farther one only when it is more than 180° away.
  double lon_term = 0.0;
  if (longitude < lon_min || longitude > lon_max) {
    const bool west = longitude < lon_min;
    const double nearer_deg = west ? lon_min - longitude : longitude - lon_max;
    const double farther_deg = west ? lon_max - longitude : longitude - lon_min;
    lon_term = half_angle_sine_squared(nearer_deg);
    if (farther_deg > 180.0) lon_term = std::min(lon_term, half_angle_sine_squared(farther_deg));
  }
  const double a = lat_term + cos_latitude * cos_lat_min * lon_term;
  const double bound_m = kEarthDiameterM * std::asin(std::sqrt(std::min(a, 1.0)));
  return bound_m * (1.0 - kRelativeSlack) - kAbsoluteSlackM;
}

}  // namespace keplo_router

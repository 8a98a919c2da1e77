#pragma once

// A latitude/longitude box and how near a position can be to anything inside
// it by great-circle distance: what lets a search over a long polyline skip
// the parts of it that cannot hold the nearest point.

#include <span>
#include <utility>

namespace keplo_router {

// Where the bound below is guaranteed: latitudes within ±85° (no road reaches
// further, and the cosines the distance formula multiplies stay well away from
// 0), longitudes within ±180°, and distances up to 10,000 km (towards the
// antipode the arc sine amplifies rounding without limit).
inline constexpr double kBoundedLatitudeDeg = 85.0;
inline constexpr double kBoundedLongitudeDeg = 180.0;
inline constexpr double kBoundedReachM = 10'000'000.0;

// True for a finite position within the latitudes and longitudes above.
bool within_bounded_area(double latitude, double longitude);

struct GeoBox {
  double lat_min = 0.0;
  double lat_max = 0.0;
  double lon_min = 0.0;
  double lon_max = 0.0;
  // The smaller cosine of the two bounding latitudes. The cosine is concave
  // between -90° and 90°, so no latitude inside has a smaller one.
  double cos_lat_min = 1.0;

  // The box around (lat, lon) points; there must be at least one.
  static GeoBox around(std::span<const std::pair<double, double>> points);
  // The box around two boxes.
  static GeoBox around(const GeoBox& a, const GeoBox& b);

  // Never more than tolvane_routing::great_circle_distance_m(latitude,
  // longitude, q_lat, q_lon) as computed, for any q in the box, within the
  // area and reach above. The haversine's terms are each bounded over the box
  // (the latitude term at the nearer edge, the longitude term at one of its
  // edges, the target's cosine by cos_lat_min), and the result is lowered by a
  // little more than the rounding of both computations, so that a point of the
  // box exactly as far as some other never bounds above it. `cos_latitude` is
  // tolvane_routing::GreatCircleTarget::cos_lat_of(latitude).
  double distance_lower_bound_m(double latitude, double longitude, double cos_latitude) const;
};

}  // namespace keplo_router

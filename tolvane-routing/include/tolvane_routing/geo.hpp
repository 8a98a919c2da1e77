#pragma once

// Geometry on the WGS84 sphere shared by every subsystem that measures between
// positions. Degrees in, metres or degrees out, 64-bit throughout.

namespace tolvane_routing {

inline constexpr double kEarthDiameterM = 12742000.0;
inline constexpr double kRadiansPerDegree = 0.017453292519943295;
inline constexpr double kDegreesPerRadian = 57.29577951308232;

// Haversine distance. The square-root argument is deliberately not clamped, so
// results match other implementations of the same formula bit for bit.
double great_circle_distance_m(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg);

// Initial bearing from A to B, clockwise from north, in [0, 360).
double initial_bearing_deg(double lat_a_deg, double lon_a_deg, double lat_b_deg, double lon_b_deg);

}  // namespace tolvane_routing

#include <tolvane_routing/geo.hpp>

#include <cmath>

namespace tolvane_routing {

double great_circle_distance_m(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg) {
  const double half_dlat = (lat2_deg - lat1_deg) * kRadiansPerDegree / 2.0;
  const double half_dlon = (lon2_deg - lon1_deg) * kRadiansPerDegree / 2.0;
  const double sin_dlat = std::sin(half_dlat);
  const double sin_dlon = std::sin(half_dlon);
  const double a = sin_dlat * sin_dlat + std::cos(lat1_deg * kRadiansPerDegree) *
                                             std::cos(lat2_deg * kRadiansPerDegree) * sin_dlon *
                                             sin_dlon;
  return kEarthDiameterM * std::asin(std::sqrt(a));
}

double initial_bearing_deg(double lat_a_deg, double lon_a_deg, double lat_b_deg, double lon_b_deg) {
  const double lat_a = lat_a_deg * kRadiansPerDegree;
  const double lat_b = lat_b_deg * kRadiansPerDegree;
  const double dlon = (lon_b_deg - lon_a_deg) * kRadiansPerDegree;
  const double y = std::sin(dlon) * std::cos(lat_b);
  const double x = std::cos(lat_a) * std::sin(lat_b) - std::sin(lat_a) * std::cos(lat_b) * std::cos(dlon);
  return std::fmod(std::atan2(y, x) * kDegreesPerRadian + 360.0, 360.0);
}

}  // namespace tolvane_routing

#include <tolvane_routing/geo.hpp>

namespace tolvane_routing {

// The cached forms in the header hold the formulas; the free functions are
// their one-off use.
double great_circle_distance_m(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg) {
  return GreatCircleTarget(lat2_deg, lon2_deg).distance_from_m(lat1_deg, lon1_deg);
}

double initial_bearing_deg(double lat_a_deg, double lon_a_deg, double lat_b_deg, double lon_b_deg) {
  return BearingFrom(lat_a_deg, lon_a_deg).to(lat_b_deg, lon_b_deg);
}

}  // namespace tolvane_routing

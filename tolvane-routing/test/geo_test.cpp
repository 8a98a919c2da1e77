#include <tolvane_routing/geo.hpp>

#include <cmath>
#include <random>
#include <utility>

#include <gtest/gtest.h>

namespace tolvane_routing {
namespace {

TEST(GreatCircle, KnownDistances) {
  EXPECT_EQ(great_circle_distance_m(47.1, 9.5, 47.1, 9.5), 0.0);
  // One degree of latitude is a 360th of the circumference 12742000·π.
  EXPECT_NEAR(great_circle_distance_m(0.0, 0.0, 1.0, 0.0), 111194.93, 0.01);
  // Along a meridian at 60° north one degree of longitude is about half as long.
  EXPECT_NEAR(great_circle_distance_m(60.0, 10.0, 60.0, 11.0), 55597.2, 0.5);
  // Symmetric.
  EXPECT_EQ(great_circle_distance_m(42.5, 1.5, 39.3, -76.6), great_circle_distance_m(39.3, -76.6, 42.5, 1.5));
}

TEST(Bearing, CompassPointsAndRange) {
  struct Case {
    double lat_b, lon_b, expected;
  };
  const Case cases[] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 90.0}, {-1.0, 0.0, 180.0}, {0.0, -1.0, 270.0}};
  for (const auto& c : cases) {
    EXPECT_NEAR(initial_bearing_deg(0.0, 0.0, c.lat_b, c.lon_b), c.expected, 1e-9) << c.expected;
  }
  // Due north of a point is 0, never 360; the same point gives 0 too.
  EXPECT_EQ(initial_bearing_deg(10.0, 10.0, 10.0, 10.0), 0.0);
  const double west_of_north = initial_bearing_deg(0.0, 0.0, 1.0, -0.001);
  EXPECT_GT(west_of_north, 359.0);
  EXPECT_LT(west_of_north, 360.0);
}

}  // namespace
}  // namespace tolvane_routing

namespace tolvane_routing {
namespace {

// The formulas written out plainly, one step each, as the route search's
// results are defined by them: the cached forms must give the very same
// doubles, or searches would order their heaps differently.
double plain_distance_m(double lat1, double lon1, double lat2, double lon2) {
  const double k = 0.017453292519943295;
  const double s_lat = std::sin((lat2 - lat1) * k / 2.0);
  const double s_lon = std::sin((lon2 - lon1) * k / 2.0);
  return 12742000.0 * std::asin(std::sqrt(s_lat * s_lat + std::cos(lat1 * k) * std::cos(lat2 * k) * s_lon * s_lon));
}
double plain_bearing_deg(double lat_a, double lon_a, double lat_b, double lon_b) {
  const double k = 0.017453292519943295;
  const double dlon = (lon_b - lon_a) * k;
  const double y = std::sin(dlon) * std::cos(lat_b * k);
  const double x =
      std::cos(lat_a * k) * std::sin(lat_b * k) - std::sin(lat_a * k) * std::cos(lat_b * k) * std::cos(dlon);
  return std::fmod(std::atan2(y, x) * 57.29577951308232 + 360.0, 360.0);
}

TEST(CachedGeometry, MatchesTheFormulasBitForBit) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> lat(-89.0, 89.0);
  std::uniform_real_distribution<double> lon(-180.0, 180.0);
  std::uniform_real_distribution<double> nearby(-0.05, 0.05);
  for (int i = 0; i < 2000; ++i) {
    const double lat_a = lat(random), lon_a = lon(random);
    const GreatCircleTarget target(lat_a, lon_a);
    const BearingFrom from(lat_a, lon_a);
    for (const auto& [lat_b, lon_b] : {std::pair{lat(random), lon(random)},
                                      std::pair{lat_a + nearby(random), lon_a + nearby(random)},
                                      std::pair{lat_a, lon_a}}) {
      ASSERT_EQ(target.distance_from_m(lat_b, lon_b), plain_distance_m(lat_b, lon_b, lat_a, lon_a));
      ASSERT_EQ(target.distance_from_m(lat_b, lon_b, GreatCircleTarget::cos_lat_of(lat_b)),
                plain_distance_m(lat_b, lon_b, lat_a, lon_a));
      ASSERT_EQ(from.to(lat_b, lon_b), plain_bearing_deg(lat_a, lon_a, lat_b, lon_b));
    }
  }
}

}  // namespace
}  // namespace tolvane_routing

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <keplo_router/geo_box.hpp>
#include <limits>
#include <random>
#include <tolvane_routing/geo.hpp>
#include <utility>
#include <vector>

namespace keplo_router {
namespace {

using tolvane_routing::great_circle_distance_m;
using tolvane_routing::GreatCircleTarget;
using LatLonPair = std::pair<double, double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double bound_m(const GeoBox& box, double lat, double lon) {
  return box.distance_lower_bound_m(lat, lon, GreatCircleTarget::cos_lat_of(lat));
}

TEST(WithinBoundedArea, LatitudesTo85AndLongitudesTo180) {
  struct Case {
    double lat, lon;
    bool within;
  };
  const Case cases[] = {
      {0.0, 0.0, true},       {85.0, 180.0, true},    {-85.0, -180.0, true},   {85.0001, 0.0, false},
      {-85.0001, 0.0, false}, {0.0, 180.0001, false}, {0.0, -180.0001, false}, {kNaN, 0.0, false},
      {0.0, kNaN, false},     {kInf, 0.0, false},     {0.0, -kInf, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(within_bounded_area(c.lat, c.lon), c.within) << c.lat << ", " << c.lon;
  }
}

TEST(GeoBoxAround, SpansItsPointsAndMergesLikeTheUnion) {
  const std::vector<LatLonPair> west = {{47.0, 9.5}, {47.4, 9.1}, {46.8, 9.3}};
  const std::vector<LatLonPair> east = {{60.0, 10.0}, {59.5, 10.6}};
  const GeoBox w = GeoBox::around(west);
  EXPECT_EQ(w.lat_min, 46.8);
  EXPECT_EQ(w.lat_max, 47.4);
  EXPECT_EQ(w.lon_min, 9.1);
  EXPECT_EQ(w.lon_max, 9.5);
  // The higher latitude has the smaller cosine.
  EXPECT_EQ(w.cos_lat_min, GreatCircleTarget::cos_lat_of(47.4));
  const GeoBox south = GeoBox::around(std::vector<LatLonPair>{{-30.0, 0.0}, {-10.0, 1.0}});
  EXPECT_EQ(south.cos_lat_min, GreatCircleTarget::cos_lat_of(-30.0));

  std::vector<LatLonPair> both = west;
  both.insert(both.end(), east.begin(), east.end());
  const GeoBox merged = GeoBox::around(w, GeoBox::around(east));
  const GeoBox direct = GeoBox::around(both);
  EXPECT_EQ(merged.lat_min, direct.lat_min);
  EXPECT_EQ(merged.lat_max, direct.lat_max);
  EXPECT_EQ(merged.lon_min, direct.lon_min);
  EXPECT_EQ(merged.lon_max, direct.lon_max);
  EXPECT_EQ(merged.cos_lat_min, direct.cos_lat_min);
}

// The property the polyline search rests on: no point of a box is nearer, as
// the distance is computed, than the box's bound. Boxes from a metre to tens
// of degrees across, anywhere in the bounded area (the antimeridian included),
// measured from inside, beside, and far away, to the corners, the edges, the
// point of the box nearest in degrees and points inside.
TEST(GeoBoxBound, NeverAboveTheDistanceToAnyPointOfTheBox) {
  std::mt19937_64 rng(20261213);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::array<double, 5> extents_deg = {1e-5, 1e-3, 0.1, 2.0, 30.0};
  const std::array<double, 6> reaches_deg = {0.0, 1e-4, 0.01, 1.0, 20.0, 80.0};
  std::size_t measured = 0;
  for (int round = 0; round < 400; ++round) {
    const double extent = extents_deg[static_cast<std::size_t>(round) % extents_deg.size()];
    const double lat0 = -85.0 + unit(rng) * (170.0 - extent);
    // Every fourth box ends at a longitude of ±180°.
    double lon0 = -180.0 + unit(rng) * (360.0 - extent);
    if (round % 4 == 1) lon0 = 180.0 - extent;
    if (round % 4 == 3) lon0 = -180.0;
    const GeoBox box = GeoBox::around(std::vector<LatLonPair>{{lat0, lon0}, {lat0 + extent, lon0 + extent}});

    for (const double reach : reaches_deg) {
      const double lat =
          std::clamp(lat0 + extent / 2 + (unit(rng) - 0.5) * 2 * (reach + extent), -85.0, 85.0);
      double lon = lon0 + extent / 2 + (unit(rng) - 0.5) * 2 * (reach + extent);
      // Past ±180° the position is the same place seen from the other side.
      if (lon > 180.0) lon -= 360.0;
      if (lon < -180.0) lon += 360.0;
      const double bound = bound_m(box, lat, lon);

      std::vector<LatLonPair> targets = {
          {box.lat_min, box.lon_min},
          {box.lat_min, box.lon_max},
          {box.lat_max, box.lon_min},
          {box.lat_max, box.lon_max},
          {std::clamp(lat, box.lat_min, box.lat_max), std::clamp(lon, box.lon_min, box.lon_max)},
          {std::clamp(lat, box.lat_min, box.lat_max), box.lon_min},
          {std::clamp(lat, box.lat_min, box.lat_max), box.lon_max},
          {box.lat_min, std::clamp(lon, box.lon_min, box.lon_max)},
          {box.lat_max, std::clamp(lon, box.lon_min, box.lon_max)},
      };
      for (int k = 0; k < 16; ++k) {
        // Towards the poleward edge, where a sphere's nearest point leaves the clamped one.
        const double s = k < 8 ? unit(rng) : 1.0 - unit(rng) * 1e-3;
        const double lat_in = lat0 >= 0.0 ? box.lat_min + s * extent : box.lat_max - s * extent;
        targets.emplace_back(std::clamp(lat_in, box.lat_min, box.lat_max),
                             std::clamp(box.lon_min + unit(rng) * extent, box.lon_min, box.lon_max));
      }
      for (const auto& [q_lat, q_lon] : targets) {
        const double distance = great_circle_distance_m(lat, lon, q_lat, q_lon);
        if (distance > kBoundedReachM) continue;
        ++measured;
        EXPECT_LE(bound, distance) << "box " << box.lat_min << ".." << box.lat_max << " x " << box.lon_min
                                   << ".." << box.lon_max << ", from " << lat << ", " << lon << " to "
                                   << q_lat << ", " << q_lon;
      }
    }
  }
  // Nearly every pair is within reach; the check above must not have been skipped wholesale.
  EXPECT_GT(measured, 20000u);
}

// A bound of 0 everywhere would keep the search correct and make it a full
// scan: near small boxes it must come close to the true distance.
TEST(GeoBoxBound, TightNearSmallBoxes) {
  struct Case {
    const char* what;
    LatLonPair box_sw;
    double extent_deg;
    LatLonPair from;
    LatLonPair nearest;  // the box's nearest point, for the distance to compare with
  };
  const Case cases[] = {
      {"north of the box", {47.0, 9.0}, 0.01, {47.02, 9.005}, {47.01, 9.005}},
      {"east of the box at 70°N", {70.0, 20.0}, 0.01, {70.005, 20.05}, {70.005, 20.01}},
      {"beyond a corner", {-33.9, 18.4}, 0.001, {-33.95, 18.5}, {-33.9, 18.401}},
      {"across the antimeridian, west of a box at 180°",
       {-17.8, 179.9},
       0.1,
       {-17.75, -179.95},
       {-17.75, 180.0}},
      {"across the antimeridian, east of a box at -180°",
       {65.0, -180.0},
       0.05,
       {65.02, 179.97},
       {65.02, -180.0}},
      {"a metre away", {52.0, 13.0}, 0.001, {52.0005, 13.001 + 1.5e-5}, {52.0005, 13.001}},
  };
  for (const Case& c : cases) {
    const auto [lat0, lon0] = c.box_sw;
    const GeoBox box =
        GeoBox::around(std::vector<LatLonPair>{{lat0, lon0}, {lat0 + c.extent_deg, lon0 + c.extent_deg}});
    const double distance =
        great_circle_distance_m(c.from.first, c.from.second, c.nearest.first, c.nearest.second);
    const double bound = bound_m(box, c.from.first, c.from.second);
    EXPECT_LE(bound, distance) << c.what;
    EXPECT_GE(bound, 0.999 * distance - 2e-3) << c.what;
  }
}

TEST(GeoBoxBound, InsideTheBoxNothingIsExcluded) {
  const GeoBox box = GeoBox::around(std::vector<LatLonPair>{{47.0, 9.0}, {47.5, 9.5}});
  for (const LatLonPair& at : {LatLonPair{47.2, 9.2}, LatLonPair{47.0, 9.0}, LatLonPair{47.5, 9.5}}) {
    EXPECT_LT(bound_m(box, at.first, at.second), 0.0) << at.first << ", " << at.second;
  }
}

}  // namespace
}  // namespace keplo_router

// The drive's arithmetic on a tiny route worked out by hand.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <compute_node_sim/drive.hpp>
#include <compute_node_sim/simulated_car.hpp>
#include <tolvane_routing/geo.hpp>

namespace compute_node_sim {
namespace {

using testing::HasSubstr;

// One hundredth of a degree of a great circle on the sphere of radius 6371 km:
// 6371000 m × π / 180 × 0.01.
constexpr double kHundredthDegreeM = 1111.9492664455872;

//   B (0.01, 0) ───────▶ C (0.01, 0.01)
//   ▲
//   │  north along the prime meridian, then east
//   A (0, 0)
RoutePolyline north_then_east() {
  // EXPECT_TRUE rather than ASSERT_TRUE because ASSERT_* only works in functions returning void;
  // on failure the error text of make is printed.
  auto route = RoutePolyline::make({{0.0, 0.0}, {0.01, 0.0}, {0.01, 0.01}});
  EXPECT_TRUE(route) << route.error().to_string();
  return *route;
}

// Metres between two positions on the same sphere the route code measures with, so the offsets
// below can be checked in metres rather than degrees.
double metres_between(LatLon a, LatLon b) {
  return tolvane_routing::great_circle_distance_m(a.lat, a.lon, b.lat, b.lon);
}

// at_distance clamps the asked distance to the route, interpolates within the segment it falls in,
// and reports that segment's bearing.
TEST(RoutePolyline, PositionAndHeadingAlongTheRoute) {
  const RoutePolyline route = north_then_east();
  // East along the parallel 0.01° is shorter by cos(0.01°), a difference far below a millimetre.
  EXPECT_NEAR(route.length_m(), 2.0 * kHundredthDegreeM, 0.001);

  // One probe: the distance asked for, then the position, heading and at_end flag expected back.
  struct Case {
    double distance_m;
    LatLon position;
    double heading_deg;
    bool at_end;
  };
  // A metre past the corner is 1 m along the east segment, so its longitude is 0.01 / 1111.95
  // degrees (cos of 0.01° latitude is practically 1) and the heading has turned from 0 to 90.
  const Case cases[] = {
      {-50.0, {0.0, 0.0}, 0.0, false},                       // before the start: the start
      {0.0, {0.0, 0.0}, 0.0, false},                         // the start
      {kHundredthDegreeM / 4.0, {0.0025, 0.0}, 0.0, false},  // a quarter up the first segment
      {kHundredthDegreeM + 1.0, {0.01, 0.01 / kHundredthDegreeM}, 90.0, false},  // a metre past the corner
      {kHundredthDegreeM * 1.5, {0.01, 0.005}, 90.0, false},                     // half-way along the second
      {2.0 * kHundredthDegreeM + 1e6, {0.01, 0.01}, 90.0, true}  // past the end: standing at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance_m);
    const PointOnRoute point = route.at_distance(c.distance_m);
    EXPECT_NEAR(point.position.lat, c.position.lat, 1e-7);
    EXPECT_NEAR(point.position.lon, c.position.lon, 1e-7);
    EXPECT_NEAR(point.heading_deg, c.heading_deg, 1e-3);
    EXPECT_EQ(point.at_end, c.at_end);
    // The reported distance is the clamped one: −50 comes back as 0, and length + 1e6 as the
    // length itself.
    EXPECT_NEAR(point.distance_m, std::clamp(c.distance_m, 0.0, route.length_m()), 1e-9);
  }
}

// Equal steps south and west near the equator make a bearing of 225°; any distance inside the
// single segment gives the same heading.
TEST(RoutePolyline, HeadingIsTheSegmentBearingClockwiseFromNorth) {
  // South-west: from (0.01, 0.01) to (0, 0).
  auto route = RoutePolyline::make({{0.01, 0.01}, {0.0, 0.0}});
  ASSERT_TRUE(route);
  EXPECT_NEAR(route->at_distance(10.0).heading_deg, 225.0, 0.01);
}

// Consecutive duplicates collapse, so four positions become two; half of 1111.95 m then lands at
// latitude 0.005, proving the distance runs along the one remaining segment.
TEST(RoutePolyline, RepeatedPositionsAreDroppedAndShortRoutesRejected) {
  auto route = RoutePolyline::make({{0.0, 0.0}, {0.0, 0.0}, {0.01, 0.0}, {0.01, 0.0}});
  ASSERT_TRUE(route);
  EXPECT_EQ(route->positions().size(), 2u);
  EXPECT_NEAR(route->at_distance(kHundredthDegreeM / 2.0).position.lat, 0.005, 1e-7);

  // Each rejected input with a piece of its error text; positions count from 1, so latitude 91 is
  // "position 2" and the NaN longitude "position 1".
  const std::pair<std::vector<LatLon>, const char*> rejected[] = {
      {{}, "no positions"},
      {{{47.0, 9.0}}, "at least two distinct positions"},
      {{{47.0, 9.0}, {47.0, 9.0}}, "at least two distinct positions"},
      {{{47.0, 9.0}, {91.0, 9.0}}, "position 2"},
      {{{47.0, NAN}, {47.0, 9.0}}, "position 1"},
  };
  for (const auto& [positions, message] : rejected) {
    const auto bad = RoutePolyline::make(positions);
    ASSERT_FALSE(bad) << message;
    EXPECT_THAT(bad.error().to_string(), HasSubstr(message));
  }
}

// SoC falls by distance × Wh/km ÷ 1000 ÷ pack kWh × 100 and stops at 0: 10 km at 200 Wh/km is 2
// kWh, 5 % of 40 kWh, so 50 becomes 45.
TEST(Battery, SocDrainsWithDistanceAndStopsAtEmpty) {
  struct Case {
    double start_soc, distance_km, wh_per_km, battery_kwh, soc;
  };
  const Case cases[] = {
      {80.0, 0.0, 160.0, 60.0, 80.0},
      {80.0, 100.0, 160.0, 60.0, 80.0 - 16.0 / 60.0 * 100.0},  // 16 kWh of 60
      {50.0, 10.0, 200.0, 40.0, 45.0},                         // 2 kWh of 40
      {10.0, 100.0, 160.0, 60.0, 0.0},                         // runs out, never below empty
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(soc_after_percent(c.start_soc, c.distance_km, c.wh_per_km, c.battery_kwh), c.soc, 1e-9);
  }
  // 50 % of 40 kWh is 20 kWh; at 0.2 kWh/km that is 100 km. With zero consumption the range is 0,
  // not infinite.
  EXPECT_NEAR(range_km(50.0, 200.0, 40.0), 100.0, 1e-9);  // 20 kWh at 200 Wh/km
  EXPECT_EQ(range_km(50.0, 0.0, 40.0), 0.0);
}

// 1050 m is half-way up the 100 m ramp, hence 25 m; 1375 m is 75 m into the ramp down, leaving a
// quarter, 12.5 m. Before 1000 and from 1400 on the offset is 0.
TEST(Detour, OffsetRisesHoldsAndComesBack) {
  const DetourPlan detour{.start_m = 1000.0, .offset_m = 50.0, .length_m = 400.0};
  // Ramps of a quarter of the length: 100 m out, 200 m at full offset, 100 m back.
  const std::pair<double, double> expected[] = {{0.0, 0.0},     {999.0, 0.0},   {1050.0, 25.0},
                                                {1100.0, 50.0}, {1250.0, 50.0}, {1300.0, 50.0},
                                                {1375.0, 12.5}, {1400.0, 0.0},  {5000.0, 0.0}};
  for (const auto& [distance_m, offset_m] : expected) {
    EXPECT_NEAR(detour_offset_m(detour, distance_m), offset_m, 1e-9) << distance_m;
  }
}

// At 400 m the car heads north on the first segment, so "right" is east, a bearing of 90° from the
// road position.
TEST(Detour, ReportedPositionMovesRightOfTheDirectionOfTravel) {
  const RoutePolyline route = north_then_east();
  const DetourPlan detour{.start_m = 100.0, .offset_m = 80.0, .length_m = 600.0};
  // Heading north at 400 m, inside the full-offset stretch: 80 m to the east.
  const PointOnRoute on_road = route.at_distance(400.0);
  const LatLon reported = apply_detour(detour, on_road);
  EXPECT_NEAR(metres_between(on_road.position, reported), 80.0, 0.01);
  EXPECT_NEAR(tolvane_routing::initial_bearing_deg(on_road.position.lat, on_road.position.lon, reported.lat,
                                                   reported.lon),
              90.0, 0.01);
  // After the detour the reported position is the route's again.
  const PointOnRoute back = route.at_distance(800.0);
  // 800 m lies beyond start + length (700 m), so the position is returned unchanged, checked with
  // exact equality.
  const LatLon after = apply_detour(detour, back);
  EXPECT_EQ(after.lat, back.position.lat);
  EXPECT_EQ(after.lon, back.position.lon);
}

// gps_noise takes a seed, a fix index and a sigma. Over 40 000 draws the standard error of the
// mean is 5 / 200 = 0.025 m, so the 0.15 tolerance is six standard errors.
TEST(GpsNoise, GaussianWithTheAskedSpreadAndRepeatablePerFix) {
  constexpr double kSigmaM = 5.0;
  constexpr int kFixes = 20000;
  double sum = 0.0, sum_squares = 0.0;
  for (int i = 0; i < kFixes; ++i) {
    const NoiseOffset offset = gps_noise(7, static_cast<std::uint64_t>(i), kSigmaM);
    for (const double value : {offset.north_m, offset.east_m}) {
      sum += value;
      sum_squares += value * value;
    }
  }
  const double mean = sum / (2 * kFixes);
  const double sd = std::sqrt(sum_squares / (2 * kFixes) - mean * mean);
  EXPECT_NEAR(mean, 0.0, 0.15);
  EXPECT_NEAR(sd, kSigmaM, 0.1);

  // The same seed and index give the same draw; changing either gives another; a sigma of 0 gives
  // no offset.
  const NoiseOffset again = gps_noise(7, 123, kSigmaM);
  EXPECT_EQ(again.north_m, gps_noise(7, 123, kSigmaM).north_m);
  EXPECT_NE(again.north_m, gps_noise(8, 123, kSigmaM).north_m);
  EXPECT_NE(again.north_m, gps_noise(7, 124, kSigmaM).north_m);
  EXPECT_EQ(gps_noise(7, 123, 0.0).north_m, 0.0);
}

TEST(GpsNoise, OffsetsMoveThePositionByTheirLength) {
  const LatLon start{47.0, 9.0};
  // 30 m north and 40 m east is a 3-4-5 triangle, 50 m away; a negative east offset moves west by
  // its length.
  EXPECT_NEAR(metres_between(start, apply_offset(start, {.north_m = 30.0, .east_m = 40.0})), 50.0, 0.01);
  EXPECT_NEAR(metres_between(start, apply_offset(start, {.north_m = 0.0, .east_m = -12.0})), 12.0, 0.01);
}

// At 10 m/s, 50 s is 500 m. That 0.5 km at 200 Wh/km uses 100 Wh, 0.2 % of 50 kWh. The power is 36
// km/h × 200 Wh/km = 7200 W.
TEST(CarState, DrivesAtSpeedThenStandsAtTheEnd) {
  const RoutePolyline route = north_then_east();
  DriveSettings settings;
  settings.speed_kmh = 36.0;  // 10 m/s
  settings.start_soc_percent = 80.0;
  settings.battery_kwh = 50.0;
  settings.consumption_wh_per_km = 200.0;
  settings.start_odometer_km = 12000.0;

  const CarState driving = car_state_at(route, settings, 50.0);
  EXPECT_NEAR(driving.on_route.distance_m, 500.0, 1e-9);
  EXPECT_EQ(driving.speed_kmh, 36.0);
  EXPECT_NEAR(driving.distance_driven_km, 0.5, 1e-12);
  EXPECT_NEAR(driving.odometer_km, 12000.5, 1e-9);
  EXPECT_NEAR(driving.soc_percent, 80.0 - 0.1 / 50.0 * 100.0, 1e-9);  // 100 Wh of 50 kWh
  EXPECT_NEAR(driving.power_kw, 7.2, 1e-9);

  // 10 000 s at 10 m/s would be 100 km, far beyond the roughly 2.2 km route, so the car stands at
  // its last position.
  const CarState parked = car_state_at(route, settings, 10000.0);
  EXPECT_TRUE(parked.on_route.at_end);
  EXPECT_EQ(parked.speed_kmh, 0.0);
  EXPECT_EQ(parked.power_kw, 0.0);
  EXPECT_NEAR(parked.position.lat, 0.01, 1e-12);
  EXPECT_NEAR(parked.position.lon, 0.01, 1e-12);
  EXPECT_NEAR(parked.distance_driven_km, route.length_m() / 1000.0, 1e-12);
  // Standing still drains nothing more.
  EXPECT_EQ(car_state_at(route, settings, 20000.0).soc_percent, parked.soc_percent);
}

// With a rate of 2 per second, 2600 ms holds 5.2 periods and tick_at floors that to 5. Times
// before the start give tick 0. Tick 5 falls at 2500 ms, which is added to the Unix start. The
// scale of 10 turns it into 25 s of drive time.
TEST(DriveClock, TicksAreSharedAndScaled) {
  const auto start = DriveClock::Steady::now();
  const DriveClock clock(start, 1'700'000'000'000, 10.0);
  EXPECT_EQ(clock.tick_at(start + std::chrono::milliseconds(2600), 2.0), 5u);
  EXPECT_EQ(clock.tick_at(start - std::chrono::seconds(1), 2.0), 0u);
  EXPECT_EQ(clock.tick_time(5, 2.0), start + std::chrono::milliseconds(2500));
  EXPECT_EQ(clock.tick_unix_ms(5, 2.0), 1'700'000'002'500);
  EXPECT_NEAR(clock.tick_sim_seconds(5, 2.0), 25.0, 1e-12);  // 2.5 s of wall time ten times over
}

}  // namespace
}  // namespace compute_node_sim

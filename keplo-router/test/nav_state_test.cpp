/*
 * Tests the navigation state functions one call at a time, without threads. `NavState::from_plan`
 * copies a `PlanRouteResponse`. Then `project_onto_polyline` and `read_position` place a fix on
 * the route, and dead reckoning from the odometer is anchored in `state.odometer_anchor`. The file
 * also covers the arrival-charge forecasts, the remaining distance, the four update builders, and
 * the off-route and SOC watchdogs. The watchdogs keep their state in `NavState` (`offroute_ticks`,
 * `reroute_sent`, `soc_replan_sent`), so their step tables must run in order on one state. The
 * helpers place routes, fixes and positions by metres along the meridian at longitude 10.
 */
#include <keplo_router/nav_state.hpp>

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tolvane_routing/geo.hpp>

#include "graph_fixtures.hpp"

namespace keplo_router {
namespace {

using testing::ElementsAre;
using tolvane_routing::great_circle_distance_m;
using tolvane_routing::kRadiansPerDegree;
using tolvane_routing::testing_support::LogCapture;
using LatLonPair = std::pair<double, double>;

// Expected as the off-route distance whenever there is no route to project onto.
constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Projections come out of trigonometry; a micrometre is far below anything that matters.
constexpr double kTolM = 1e-6;

// Routes run north along this meridian, where a degree of latitude is exactly
// this many metres of great-circle distance. Vertices sit on binary fractions
// of a degree, so the segment arithmetic at them is exact.
constexpr double kLon = 10.0;
// About 111195 m per degree of latitude on a 6371 km sphere.
constexpr double kMetresPerDegree = 6371000.0 * kRadiansPerDegree;
// This is 2⁻⁷ of a degree, so `kStraight` has three segments of about 868.7 m, roughly 2606 m in
// all.
constexpr double kStep = 0.0078125;  // about 869 m
const std::vector<LatLonPair> kStraight = {
    {50.0, kLon}, {50.0 + kStep, kLon}, {50.0 + 2 * kStep, kLon}, {50.0 + 3 * kStep, kLon}};

// Inverse of `kMetresPerDegree`: 1300 m along gives latitude 50 + 1300 / 111195 ≈ 50.01169.
double lat_at(double along_m) { return 50.0 + along_m / kMetresPerDegree; }

// Sums the great-circle lengths of the segments; with fewer than two points it returns 0.
double length_of(const std::vector<LatLonPair>& points) {
  double total = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    total +=
        great_circle_distance_m(points[i - 1].first, points[i - 1].second, points[i].first, points[i].second);
  }
  return total;
}

// Sets only the polyline and a total distance equal to its length, so plans built from it have no
// legs, energy or time.
PlanRouteResponse plan_through(const std::vector<LatLonPair>& points) {
  PlanRouteResponse plan;
  for (const auto& [lat, lon] : points) {
    LatLon* point = plan.add_route_polyline();
    point->set_latitude(lat);
    point->set_longitude(lon);
  }
  plan.set_total_distance_m(length_of(points));
  return plan;
}

// 100 km, 20 kWh and two hours, leaving at 80 % to arrive at 40 %.
PlanRouteResponse trip_plan(bool with_leg = true) {
  // The total is overridden to 100 km although the polyline is only about 2.6 km long.
  // `route_length_m` then follows the plan's figure, as the next test shows.
  PlanRouteResponse plan = plan_through(kStraight);
  plan.set_total_distance_m(100000.0);
  plan.set_total_time_s(7200.0);
  plan.set_total_energy_wh(20000.0);
  plan.set_arrival_soc_percent(40.0);
  if (with_leg) plan.add_legs()->set_departure_soc_percent(80.0);
  return plan;
}

ManeuverInstruction maneuver(std::uint32_t id, ManeuverKind kind, double along_m,
                             const std::string& street = "") {
  ManeuverInstruction m;
  m.set_id(id);
  m.set_kind(kind);
  m.set_distance_along_route_m(along_m);
  m.set_street_name(street);
  return m;
}

// The snapshot fields are latitude, longitude, charge (fixed at 55 %), odometer in km and whether
// the odometer source is usable.
VehicleSnapshot fix_at(double along_m, double odometer_km, bool source_ok = true) {
  return {lat_at(along_m), kLon, 55.0, odometer_km, source_ok};
}

// Builds an `NavPosition` directly with a chosen distance along and off the route, bypassing
// projection.
NavPosition position_at(double along_m, double soc_percent, double off_route_m = 0.0) {
  return {lat_at(along_m), kLon, soc_percent, along_m, off_route_m};
}

std::vector<std::uint32_t> ids_of(const NavigationUpdate& update) {
  std::vector<std::uint32_t> ids;
  for (const auto& m : update.upcoming_maneuvers()) ids.push_back(m.id());
  return ids;
}

// Searching resumes one character after each match, so overlapping matches are counted too.
std::size_t occurrences(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

TEST(NavStateFromPlan, CopiesThePlanAndStartsUnarmed) {
  PlanRouteResponse plan = trip_plan();
  plan.add_maneuvers()->CopyFrom(maneuver(1, MANEUVER_ARRIVE, 100000.0));
  // The maneuvers land both in the copied plan and in `state.maneuvers`. No odometer anchor is set
  // and neither watchdog has fired.
  const NavState state = NavState::from_plan(plan);
  EXPECT_EQ(state.polyline.points(), kStraight);
  EXPECT_EQ(state.route_length_m, 100000.0);
  EXPECT_EQ(state.planned_arrival_soc_percent, 40.0);
  EXPECT_EQ(state.plan.maneuvers_size(), 1);
  EXPECT_EQ(state.maneuvers.size(), 1u);
  EXPECT_FALSE(state.odometer_anchor);
  EXPECT_EQ(state.offroute_ticks, 0u);
  EXPECT_FALSE(state.reroute_sent);
  EXPECT_FALSE(state.soc_replan_sent);
}

TEST(ProjectOntoPolyline, NearestPointAlongTheRoute) {
  const double segment_m = length_of({kStraight[0], kStraight[1]});
  const double total_m = length_of(kStraight);
  struct Case {
    const char* what;
    std::vector<LatLonPair> polyline;
    LatLonPair at;
    double along_m;
    double off_route_m;
  };
  // The first segment ends near 869 m, so 1300 m falls on the second. A point before the start
  // projects to 0 m along, and one past the end to `total_m`, the polyline's length. With no
  // points at all, the result is `kMaxDouble` off route.
  const Case cases[] = {
      {"on the second segment", kStraight, {lat_at(1300.0), kLon}, 1300.0, 0.0},
      {"beside the second segment: the foot keeps the latitude",
       kStraight,
       {lat_at(1300.0), kLon + 0.001},
       1300.0,
       great_circle_distance_m(lat_at(1300.0), kLon + 0.001, lat_at(1300.0), kLon)},
      {"before the start", kStraight, {49.99, kLon}, 0.0, great_circle_distance_m(49.99, kLon, 50.0, kLon)},
      {"past the end",
       kStraight,
       {50.1, kLon},
       total_m,
       great_circle_distance_m(50.1, kLon, kStraight.back().first, kLon)},
      {"on the vertex two segments share", kStraight, kStraight[1], segment_m, 0.0},
      {"a repeated point is a segment of no length",
       {kStraight[0], kStraight[0], kStraight[1]},
       {lat_at(400.0), kLon},
       400.0,
       0.0},
      {"one point: its distance, 0 m along",
       {kStraight[1]},
       {50.0, kLon},
       0.0,
       great_circle_distance_m(50.0, kLon, kStraight[1].first, kLon)},
      {"no points: as far as can be", {}, {50.0, kLon}, 0.0, kMaxDouble},
  };
  for (const Case& c : cases) {
    const PolylineProjection projection = project_onto_polyline(c.polyline, c.at.first, c.at.second);
    EXPECT_NEAR(projection.along_m, c.along_m, kTolM) << c.what;
    EXPECT_NEAR(projection.off_route_m, c.off_route_m, kTolM) << c.what;
  }
}

TEST(ProjectOntoPolyline, APointTheRoutePassesTwiceBelongsToTheFirstPass) {
  // X → A → B → C → back to A → D: at A, segments 0, 1, 3 and 4 are all 0 m away.
  const LatLonPair x{50.0, kLon};
  const LatLonPair a{50.0 + kStep, kLon};
  const LatLonPair b{50.0 + kStep, kLon + 2 * kStep};
  const LatLonPair c{50.0 + 2 * kStep, kLon + 2 * kStep};
  const LatLonPair d{50.0 + 2 * kStep, kLon};
  const std::vector<LatLonPair> loop = {x, a, b, c, a, d};
  // The fix is 0 m from segments 0, 1, 3 and 4. The expected distance along is X→A, about 869 m,
  // so a tie goes to the earliest segment and not to the later pass.
  const PolylineProjection projection = project_onto_polyline(loop, a.first, a.second);
  EXPECT_EQ(projection.off_route_m, 0.0);
  EXPECT_NEAR(projection.along_m, length_of({x, a}), kTolM);
}

TEST(ReadPosition, WithoutAFixTheRouteStartStandsIn) {
  struct Case {
    const char* what;
    std::vector<LatLonPair> polyline;
    std::optional<VehicleSnapshot> snapshot;
    std::optional<LatLonPair> expected;  // nullopt: no position at all
    double soc_percent;
  };
  // When no fix can be used, the first polyline point stands in, 0 m along and 0 m off, and the
  // charge is still read from the snapshot. A route that starts at 0,0 cannot stand in this way,
  // and neither can an empty route, so those cases give no position.
  const Case cases[] = {
      {"no telemetry", kStraight, std::nullopt, kStraight[0], 0.0},
      {"no compute node: the snapshot is all zero", kStraight, VehicleSnapshot{}, kStraight[0], 0.0},
      {"a fix that is not a number counts as none", kStraight, VehicleSnapshot{kNaN, kLon, 60.0, 0.0, false},
       kStraight[0], 60.0},
      {"an infinite fix counts as none", kStraight, VehicleSnapshot{50.0, kInf, 60.0, 0.0, false},
       kStraight[0], 60.0},
      {"a charge that is not a number counts as 0", kStraight, VehicleSnapshot{0.0, 0.0, kNaN, 0.0, false},
       kStraight[0], 0.0},
      {"no fix and no route", {}, VehicleSnapshot{}, std::nullopt, 0.0},
      {"no fix and a route that starts at 0,0", {{0.0, 0.0}, {1.0, 0.0}}, std::nullopt, std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    NavState state;
    // The state is built by hand, not with `from_plan`, so only the polyline and its length are
    // set.
    state.polyline = PolylineIndex(c.polyline);
    state.route_length_m = length_of(c.polyline);
    const auto position = read_position(state, c.snapshot);
    ASSERT_EQ(position.has_value(), c.expected.has_value()) << c.what;
    if (!position) continue;
    EXPECT_EQ(position->latitude, c.expected->first) << c.what;
    EXPECT_EQ(position->longitude, c.expected->second) << c.what;
    EXPECT_EQ(position->along_route_m, 0.0) << c.what;
    EXPECT_EQ(position->off_route_m, 0.0) << c.what;
    EXPECT_EQ(position->soc_percent, c.soc_percent) << c.what;
  }
}

// The session places the car with the route's index; it must answer as the
// full scan does, here on a route out, back over the same road and out again.
TEST(ReadPosition, PlacesTheFixExactlyAsTheFullScan) {
  std::vector<LatLonPair> route = kStraight;
  // The route goes out, back to the start without repeating the far end, then out again without
  // repeating the start: ten points over the same road three times.
  route.insert(route.end(), kStraight.rbegin() + 1, kStraight.rend());
  route.insert(route.end(), kStraight.begin() + 1, kStraight.end());
  NavState state = NavState::from_plan(plan_through(route));
  const std::vector<LatLonPair> fixes = {kStraight[1],          kStraight[3],          {lat_at(1300.0), kLon},
                                         {lat_at(700.0), kLon + 0.002}, {49.9, kLon - 0.01}, {51.0, kLon}};
  for (const auto& [lat, lon] : fixes) {
    const auto position = read_position(state, VehicleSnapshot{lat, lon, 50.0, 0.0, false});
    ASSERT_TRUE(position);
    const PolylineProjection scan = project_onto_polyline(route, lat, lon);
    // The session's result must be exactly equal to the full scan, not merely within a tolerance.
    EXPECT_EQ(position->along_route_m, scan.along_m) << lat << ", " << lon;
    EXPECT_EQ(position->off_route_m, scan.off_route_m) << lat << ", " << lon;
  }
}

TEST(ReadPosition, AFixWithoutARouteIsInfinitelyFarOff) {
  NavState state;
  // A default `NavState` has no polyline. The fix itself is kept, but it is infinitely far off and
  // 0 m along.
  const auto position = read_position(state, VehicleSnapshot{50.0, kLon, 70.0, 0.0, false});
  ASSERT_TRUE(position);
  EXPECT_EQ(position->off_route_m, kMaxDouble);
  EXPECT_EQ(position->along_route_m, 0.0);
  EXPECT_EQ(position->soc_percent, 70.0);
}

TEST(ReadPosition, TheOdometerCarriesTheDistanceWhileGpsAgrees) {
  struct Step {
    const char* what;
    double odometer_km;
    double gps_along_m;
    double along_m;
    OdometerAnchor anchor;
  };
  // Dead reckoning gives anchor along + (odometer − anchor odometer) × 1000. Step 2: 1000 + 100 =
  // 1100 against GPS 1090, so the odometer's figure is kept. Step 3: 1000 + 200 = 1200 against GPS
  // 1260, 60 m apart, so the GPS figure is taken and becomes the new anchor. Step 4: 1260 + 50 =
  // 1310.
  const Step steps[] = {
      {"first reading anchors", 1000.0, 1000.0, 1000.0, {1000.0, 1000.0}},
      {"0.1 km on, GPS 90 m on: 10 m apart, the odometer wins", 1000.1, 1090.0, 1100.0, {1000.0, 1000.0}},
      {"GPS 60 m from dead reckoning: GPS wins and re-anchors", 1000.2, 1260.0, 1260.0, {1000.2, 1260.0}},
      // From the old anchor dead reckoning would say 1250 m, within 40 m of GPS.
      {"reckoned from the new anchor", 1000.25, 1290.0, 1310.0, {1000.2, 1260.0}},
  };
  NavState state = NavState::from_plan(plan_through(kStraight));
  // All steps share one state because each step's anchor is the starting point for the next.
  for (const Step& step : steps) {
    const auto position = read_position(state, fix_at(step.gps_along_m, step.odometer_km));
    ASSERT_TRUE(position) << step.what;
    EXPECT_NEAR(position->along_route_m, step.along_m, kTolM) << step.what;
    ASSERT_TRUE(state.odometer_anchor) << step.what;
    EXPECT_NEAR(state.odometer_anchor->anchor_odometer_km, step.anchor.anchor_odometer_km, 1e-12)
        << step.what;
    EXPECT_NEAR(state.odometer_anchor->anchor_along_m, step.anchor.anchor_along_m, kTolM) << step.what;
  }
}

TEST(ReadPosition, DeadReckoningStaysOnTheRoute) {
  struct Case {
    const char* what;
    double anchor_gps_m;
    double odometer_km;  // after anchoring at 10.0 km
    double gps_along_m;
    double along_m;
  };
  // The plan says 1000 m although its polyline is longer.
  const Case cases[] = {
      {"500 m past the end: clamped to the route length", 980.0, 10.5, 1010.0, 1000.0},
      {"odometer 100 m back from 30 m along: clamped to 0", 30.0, 9.9, 20.0, 0.0},
  };
  for (const Case& c : cases) {
    PlanRouteResponse plan = plan_through(kStraight);
    plan.set_total_distance_m(1000.0);
    NavState state = NavState::from_plan(plan);
    ASSERT_TRUE(read_position(state, fix_at(c.anchor_gps_m, 10.0)));
    const auto position = read_position(state, fix_at(c.gps_along_m, c.odometer_km));
    ASSERT_TRUE(position) << c.what;
    EXPECT_NEAR(position->along_route_m, c.along_m, kTolM) << c.what;
  }
}

TEST(ReadPosition, AnOdometerThatCannotBeUsedDropsTheAnchor) {
  struct Case {
    const char* what;
    bool source_ok;
    double odometer_km;
  };
  // Each of these readings is unusable: a source flagged not ok, NaN, infinity, or a negative
  // reading.
  const Case cases[] = {
      {"source not ok", false, 10.0},
      {"not a number", true, kNaN},
      {"infinite", true, kInf},
      {"negative", true, -0.5},
  };
  for (const Case& c : cases) {
    NavState state = NavState::from_plan(plan_through(kStraight));
    // Never anchors on such a reading...
    ASSERT_TRUE(read_position(state, fix_at(500.0, c.odometer_km, c.source_ok)));
    EXPECT_FALSE(state.odometer_anchor) << c.what;
    // ... and forgets an anchor a usable one set: GPS alone decides.
    ASSERT_TRUE(read_position(state, fix_at(500.0, 10.0)));
    ASSERT_TRUE(state.odometer_anchor) << c.what;
    const auto position = read_position(state, fix_at(530.0, c.odometer_km, c.source_ok));
    ASSERT_TRUE(position) << c.what;
    EXPECT_NEAR(position->along_route_m, 530.0, kTolM) << c.what;
    EXPECT_FALSE(state.odometer_anchor) << c.what;
  }
}

TEST(ReadPosition, NegativeZeroOnTheOdometerIsUsable) {
  NavState state = NavState::from_plan(plan_through(kStraight));
  // −0.0 compares equal to 0 and is not below it, so it is usable and sets an anchor.
  ASSERT_TRUE(read_position(state, fix_at(500.0, -0.0)));
  EXPECT_TRUE(state.odometer_anchor);
}

TEST(ReadPosition, FromTheTelemetryHandle) {
  auto cell = std::make_shared<VehicleSnapshotCell>();
  cell->write_position(lat_at(700.0), kLon);
  cell->write_telemetry(64.0, 12.0, true);
  NavState state = NavState::from_plan(plan_through(kStraight));

  // This overload reads the snapshot cell through the handle: its position, a charge of 64 % and
  // an odometer of 12 km, which is usable and so anchors.
  const auto position = read_position(state, std::optional<TelemetryHandle>(TelemetryHandle(cell)));
  ASSERT_TRUE(position);
  EXPECT_NEAR(position->along_route_m, 700.0, kTolM);
  EXPECT_EQ(position->soc_percent, 64.0);
  ASSERT_TRUE(state.odometer_anchor);
  EXPECT_EQ(state.odometer_anchor->anchor_odometer_km, 12.0);

  // Without a handle the route start stands in with a charge of 0, and the earlier anchor is
  // dropped.
  const auto without = read_position(state, std::optional<TelemetryHandle>());
  ASSERT_TRUE(without);
  EXPECT_EQ(without->latitude, kStraight[0].first);
  EXPECT_EQ(without->soc_percent, 0.0);
  EXPECT_FALSE(state.odometer_anchor);
}

TEST(PredictedArrivalSoc, FromTheChargeSpentSoFar) {
  struct Case {
    const char* what;
    bool with_leg;
    double departure_percent;
    double soc_percent;
    double fraction;
    double expected;
  };
  // 20 kWh in total (trip_plan), 17.6 kWh where marked.
  const Case cases[] = {
      {"half way, 10 points spent on 10 kWh: 100 kWh battery", true, 80.0, 70.0, 0.5, 60.0},
      {"charging on the way: 0.1 point spent, a huge battery", true, 80.0, 90.0, 0.5, 89.9},
      {"no legs: 17.6 kWh battery", false, 0.0, 70.0, 0.5, 70.0 - 10000.0 / 17600.0 * 100.0},
      // 20 kWh for the 40 points from 80 % to the planned 40 %: a 50 kWh battery.
      {"nothing used yet: the plan's own battery", true, 80.0, 80.0, 1.0, 40.0},
      {"no departure charge: 17.6 kWh battery", true, 0.0, 70.0, 0.5, 70.0 - 10000.0 / 17600.0 * 100.0},
  };
  for (const Case& c : cases) {
    PlanRouteResponse plan = trip_plan(c.with_leg);
    if (c.with_leg) plan.mutable_legs(0)->set_departure_soc_percent(c.departure_percent);
    const NavState state = NavState::from_plan(plan);
    EXPECT_NEAR(predicted_arrival_soc_percent(state, c.soc_percent, c.fraction), c.expected, 1e-9) << c.what;
  }
}

TEST(PredictedArrivalSoc, WithChargeStopsTheNextArrivalCounts) {
  // 100 km with a stop at 50 km: each stretch 10 kWh, from 80 % down to 30 % (a 20 kWh battery).
  PlanRouteResponse plan = trip_plan(false);
  plan.set_arrival_soc_percent(30.0);
  for (int i = 0; i < 2; ++i) {
    RouteLeg* leg = plan.add_legs();
    leg->set_distance_m(50000.0);
    leg->set_energy_wh(10000.0);
    leg->set_departure_soc_percent(80.0);
    leg->set_arrival_soc_percent(30.0);
  }
  const NavState state = NavState::from_plan(plan);
  struct Case {
    const char* what;
    double along_m;
    double soc_percent;
    double expected;
  };
  // Half way at 55 %: 25 points for 5 kWh is 0.2 kWh a point, so the 5 kWh left costs 25 points,
  // giving 30. At 40 %: 0.125 kWh a point, so 5 kWh costs 40 points, giving 0. Just past the stop,
  // 80 − 49.8 is the leg's departure charge less the plan's 1 point per km for the 49.8 km left;
  // the current 30 % plays no part. At 60 km: 10 points for 2 kWh, so 8 kWh costs 40 points,
  // giving 30.
  const Case cases[] = {
      {"at the start, as planned", 0.0, 80.0, 30.0},
      {"half way to the stop, as planned", 25000.0, 55.0, 30.0},
      {"half way, having spent 40 points on 5 kWh: a 12.5 kWh battery", 25000.0, 40.0, 0.0},
      {"just past the stop, still charging", 50200.0, 30.0, 80.0 - 49.8},
      {"on the last stretch, as planned", 60000.0, 70.0, 30.0},
  };
  for (const Case& c : cases) {
    const ArrivalForecast forecast = forecast_arrival(state, c.soc_percent, c.along_m);
    EXPECT_NEAR(forecast.predicted_percent, c.expected, 1e-9) << c.what;
    EXPECT_EQ(forecast.planned_percent, 30.0) << c.what;
  }
  // Driving as planned raises no notice; a thirsty car does.
  NavigationSettings settings;
  NavState watched = NavState::from_plan(plan);
  EXPECT_FALSE(soc_check(watched, NavPosition{.soc_percent = 80.0, .along_route_m = 0.0}, settings));
  EXPECT_FALSE(soc_check(watched, NavPosition{.soc_percent = 30.0, .along_route_m = 50100.0}, settings));
  const auto notice = soc_check(watched, NavPosition{.soc_percent = 40.0, .along_route_m = 25000.0}, settings);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->update_kind(), 3);
  EXPECT_NEAR(notice->predicted_arrival_soc_percent(), 0.0, 1e-9);
}

TEST(NavRemaining, OfTheRouteLength) {
  const NavState state = NavState::from_plan(trip_plan());
  // Remaining distance is the route length minus the distance along, never below 0, and the
  // fraction is taken of the same 100 km.
  EXPECT_EQ(remaining_m(state, 25000.0), 75000.0);
  EXPECT_EQ(remaining_fraction(state, 25000.0), 0.75);
  EXPECT_EQ(remaining_m(state, 120000.0), 0.0);
  EXPECT_EQ(remaining_fraction(state, 120000.0), 0.0);
}

TEST(NavUpdates, InitialUpdateShowsThePlanFromItsStart) {
  PlanRouteResponse plan = trip_plan();
  plan.add_maneuvers()->CopyFrom(maneuver(1, MANEUVER_STRAIGHT, 0.0));
  plan.add_maneuvers()->CopyFrom(maneuver(2, MANEUVER_TURN_LEFT, 340.0, "Main Street"));
  plan.add_maneuvers()->CopyFrom(maneuver(3, MANEUVER_ARRIVE, 100000.0));

  // Nothing has been driven yet: the totals are the plan's, the charge is the leg's departure, and
  // the prediction is the planned arrival. Maneuver 1 at 0 m is already behind, so guidance starts
  // at id 2; its distance is expected as 300 m, not the raw 340 m.
  const NavigationUpdate update = initial_update(NavState::from_plan(plan));
  EXPECT_EQ(update.update_kind(), kUpdateKindEta);
  EXPECT_EQ(update.remaining_distance_m(), 100000.0);
  EXPECT_EQ(update.remaining_time_s(), 7200.0);
  EXPECT_EQ(update.remaining_energy_wh(), 20000.0);
  EXPECT_EQ(update.current_soc_percent(), 80.0);
  EXPECT_EQ(update.predicted_arrival_soc_percent(), 40.0);
  EXPECT_EQ(update.next_instruction(), "Turn left onto Main Street");
  EXPECT_EQ(update.distance_to_next_maneuver_m(), 300.0);
  EXPECT_EQ(update.next_maneuver_id(), 2u);
  EXPECT_THAT(ids_of(update), ElementsAre(2u, 3u));
  EXPECT_FALSE(update.has_new_route());
  EXPECT_EQ(update.charge_stops_size(), 0);

  // Without legs there is no departure charge, so the current charge reads 0.
  EXPECT_EQ(initial_update(NavState::from_plan(trip_plan(false))).current_soc_percent(), 0.0);
}

TEST(NavUpdates, EtaUpdateScalesThePlanByWhatIsLeft) {
  PlanRouteResponse plan = trip_plan();
  // One every 10 km, more than a window holds.
  for (std::uint32_t id = 1; id <= 14; ++id) {
    plan.add_maneuvers()->CopyFrom(maneuver(id, MANEUVER_TURN_RIGHT, id * 10000.0));
  }
  const NavState state = NavState::from_plan(plan);

  // At 25 km the fraction ahead is 0.75, giving 75 km, 5400 s and 15000 Wh. The car has spent 9
  // points (80 → 71) on 5 kWh, so the 15 kWh left costs 27 points. The next maneuver is id 3 at 30
  // km, 5 km away, and the window holds ten ids, 3 to 12.
  const NavigationUpdate update = eta_update(state, position_at(25000.0, 71.0));
  EXPECT_EQ(update.update_kind(), kUpdateKindEta);
  EXPECT_EQ(update.remaining_distance_m(), 75000.0);
  EXPECT_EQ(update.remaining_time_s(), 5400.0);
  EXPECT_EQ(update.remaining_energy_wh(), 15000.0);
  EXPECT_EQ(update.current_soc_percent(), 71.0);
  EXPECT_NEAR(update.predicted_arrival_soc_percent(), 71.0 - 9.0 * 3.0, 1e-9);  // 9 points per quarter
  EXPECT_EQ(update.next_maneuver_id(), 3u);
  EXPECT_EQ(update.distance_to_next_maneuver_m(), 5000.0);
  EXPECT_THAT(ids_of(update), ElementsAre(3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u));

  // The charge re-plan notice carries the same figures.
  NavigationUpdate notice = soc_replan_notice(state, position_at(25000.0, 71.0));
  EXPECT_EQ(notice.update_kind(), kUpdateKindSocReplan);
  // Once the kind is reset, the serialized bytes must match exactly, so every other field of the
  // notice equals the ETA update's.
  notice.set_update_kind(kUpdateKindEta);
  EXPECT_EQ(notice.SerializeAsString(), update.SerializeAsString());
}

TEST(NavUpdates, OffRouteNoticeDropsTheGuidance) {
  PlanRouteResponse plan = trip_plan();
  plan.add_maneuvers()->CopyFrom(maneuver(7, MANEUVER_TURN_LEFT, 30000.0, "Main Street"));
  plan.add_maneuvers()->CopyFrom(maneuver(8, MANEUVER_ARRIVE, 100000.0));
  const NavigationUpdate update =
      offroute_notice(NavState::from_plan(plan), position_at(25000.0, 71.0, 90.0));
  EXPECT_EQ(update.update_kind(), kUpdateKindOffRoute);
  EXPECT_EQ(update.remaining_distance_m(), 75000.0);
  EXPECT_EQ(update.remaining_time_s(), 0.0);
  EXPECT_EQ(update.remaining_energy_wh(), 0.0);
  EXPECT_EQ(update.current_soc_percent(), 71.0);
  EXPECT_EQ(update.predicted_arrival_soc_percent(), 40.0);
  EXPECT_EQ(update.next_instruction(), "Re-routing...");
  EXPECT_EQ(update.distance_to_next_maneuver_m(), 0.0);
  EXPECT_EQ(update.next_maneuver_id(), 7u);
  EXPECT_THAT(ids_of(update), ElementsAre(7u, 8u));
}

TEST(NavUpdates, ARouteOfNoLengthIsAllStillAhead) {
  PlanRouteResponse plan = trip_plan();
  plan.set_total_distance_m(0.0);
  // With a length of 0 the whole route counts as still ahead, so time and energy stay at the full
  // plan totals.
  const NavigationUpdate update = eta_update(NavState::from_plan(plan), position_at(0.0, 80.0));
  EXPECT_EQ(update.remaining_distance_m(), 0.0);
  EXPECT_EQ(update.remaining_time_s(), 7200.0);
  EXPECT_EQ(update.remaining_energy_wh(), 20000.0);
}

TEST(NavUpdates, FiguresAPlanLacksNeverReachAnUpdate) {
  struct Case {
    const char* what;
    double total_distance_m;
    double bad;  // every other total and charge of the plan
  };
  const Case cases[] = {
      {"not a number", kNaN, kNaN}, {"infinite", kInf, -kInf}, {"negative length", -5.0, kNaN}};
  for (const Case& c : cases) {
    std::vector<LatLonPair> points = kStraight;
    // A NaN vertex is inserted; `from_plan` drops it, and the route length falls back to the
    // polyline's own length when the plan's total is bad.
    points.insert(points.begin() + 2, {kNaN, kLon});
    PlanRouteResponse plan = plan_through(points);
    plan.set_total_distance_m(c.total_distance_m);
    plan.set_total_time_s(c.bad);
    plan.set_total_energy_wh(c.bad);
    plan.set_arrival_soc_percent(c.bad);
    plan.add_legs()->set_departure_soc_percent(c.bad);
    NavState state = NavState::from_plan(plan);
    EXPECT_EQ(state.polyline.points(), kStraight) << c.what;
    EXPECT_NEAR(state.route_length_m, length_of(kStraight), kTolM) << c.what;

    // The odometer source is flagged not ok, so the fix alone places the car 1000 m along.
    const auto position = read_position(state, fix_at(1000.0, 0.0, false));
    ASSERT_TRUE(position) << c.what;
    EXPECT_NEAR(position->along_route_m, 1000.0, kTolM) << c.what;
    for (const NavigationUpdate& update :
         {initial_update(state), eta_update(state, *position), offroute_notice(state, *position),
          soc_replan_notice(state, *position)}) {
      for (const double figure :
           {update.remaining_distance_m(), update.remaining_time_s(), update.remaining_energy_wh(),
            update.current_soc_percent(), update.predicted_arrival_soc_percent(),
            update.distance_to_next_maneuver_m()}) {
        EXPECT_TRUE(std::isfinite(figure)) << c.what << ", kind " << update.update_kind();
      }
    }
  }
}

TEST(OffRouteWatchdog, OneNoticePerExcursionAfterTheDebounce) {
  struct Step {
    double off_route_m;
    bool notice;
    std::uint32_t ticks;
    bool reroute_sent;
  };
  // Threshold 75 m, 3 ticks; within 37.5 m re-arms.
  const Step steps[] = {
      {80.0, false, 1, false}, {80.0, false, 2, false},
      {50.0, false, 2, false},  // between half and the threshold: neither counts nor re-arms
      {75.0, false, 2, false},  // the threshold itself is not off the route
      {80.0, true, 3, true},   {80.0, false, 4, true},
      {50.0, false, 4, true},  {37.5, false, 4, true},  // half the threshold itself does not re-arm
      {30.0, false, 0, false}, {80.0, false, 1, false},
  };
  LogCapture log;
  NavState state = NavState::from_plan(trip_plan());
  const NavigationSettings settings;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    const auto notice = offroute_check(state, position_at(1000.0, 60.0, step.off_route_m), settings);
    EXPECT_EQ(notice.has_value(), step.notice) << "step " << i;
    if (notice) {
      EXPECT_EQ(notice->update_kind(), kUpdateKindOffRoute) << "step " << i;
    }
    EXPECT_EQ(state.offroute_ticks, step.ticks) << "step " << i;
    EXPECT_EQ(state.reroute_sent, step.reroute_sent) << "step " << i;
  }
  EXPECT_TRUE(log.contains(
      " INFO keplo_router::nav_session: Off-route watchdog: 80 m off polyline for 3 consecutive ticks "
      "(threshold 75 m), emitting reroute"))
      << log.text();
  EXPECT_EQ(occurrences(log.text(), "Off-route watchdog"), 1u);
}

TEST(OffRouteWatchdog, DebounceOfZeroOrOneNoticesTheFirstCheck) {
  struct Case {
    std::uint32_t debounce_ticks;
    bool notice;
  };
  // A debounce of 0 behaves like 1: the first check over the threshold already notices.
  for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
    NavState state = NavState::from_plan(trip_plan());
    NavigationSettings settings;
    settings.offroute_debounce_ticks = c.debounce_ticks;
    EXPECT_EQ(offroute_check(state, position_at(0.0, 60.0, 80.0), settings).has_value(), c.notice)
        << "debounce " << c.debounce_ticks;
  }
}

TEST(OffRouteWatchdog, TheTickCountSaturates) {
  NavState state = NavState::from_plan(trip_plan());
  // One more tick would pass the largest count; the test expects it to stay at the maximum instead
  // of wrapping to 0.
  state.offroute_ticks = std::numeric_limits<std::uint32_t>::max();
  state.reroute_sent = true;
  EXPECT_FALSE(offroute_check(state, position_at(0.0, 60.0, 80.0), NavigationSettings{}));
  EXPECT_EQ(state.offroute_ticks, std::numeric_limits<std::uint32_t>::max());
}

TEST(SocWatchdog, NoticesDriftOrTheReserveOnceUntilBackInLine) {
  struct Step {
    double soc_percent;
    bool notice;
    bool sent_after;
  };
  // Half way on trip_plan: predicted = 2 × soc − 80, planned 40; floor 10, delta 15.
  const Step steps[] = {
      {65.0, false, false},  // predicted 50: drift +10
      {70.0, true, true},    // predicted 60: drift +20
      {70.0, false, true},   // already told
      {65.0, false, true},   // drift +10: not yet within 7.5
      {62.0, false, false},  // predicted 44: drift +4 re-arms
      {42.0, true, true},    // predicted 4: below the floor, drift -36
  };
  LogCapture log;
  NavState state = NavState::from_plan(trip_plan());
  const NavigationSettings settings;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    const auto notice = soc_check(state, position_at(50000.0, step.soc_percent), settings);
    EXPECT_EQ(notice.has_value(), step.notice) << "step " << i;
    if (notice) {
      EXPECT_EQ(notice->update_kind(), kUpdateKindSocReplan) << "step " << i;
    }
    EXPECT_EQ(state.soc_replan_sent, step.sent_after) << "step " << i;
  }
  EXPECT_TRUE(
      log.contains(" INFO keplo_router::nav_session: SOC watchdog: predicted arrival 60.0% (planned 40.0%, "
                   "drift +20.0%, reserve floor 10.0%) — emitting charge re-plan"))
      << log.text();
  EXPECT_TRUE(
      log.contains("SOC watchdog: predicted arrival 4.0% (planned 40.0%, drift -36.0%, reserve floor 10.0%) "
                   "— emitting charge re-plan"))
      << log.text();
  EXPECT_EQ(occurrences(log.text(), "SOC watchdog"), 2u);
}

TEST(SocWatchdog, TheDriftAlwaysCarriesASign) {
  struct Case {
    double soc_percent;
    double planned_percent;
    const char* drift;
  };
  // No legs and no energy: the prediction is the current charge, below the 10 % floor.
  const Case cases[] = {{5.0, 5.0, "drift +0.0%"},
                        {-0.0, 0.0, "drift +0.0%"},
                        {3.0, 5.0, "drift -2.0%"},
                        {9.0, 4.0, "drift +5.0%"}};
  for (const Case& c : cases) {
    LogCapture log;
    PlanRouteResponse plan = trip_plan(false);
    plan.set_total_energy_wh(0.0);
    plan.set_arrival_soc_percent(c.planned_percent);
    NavState state = NavState::from_plan(plan);
    ASSERT_TRUE(soc_check(state, position_at(0.0, c.soc_percent), NavigationSettings{})) << c.drift;
    EXPECT_TRUE(log.contains(c.drift)) << log.text();
  }
}

TEST(NavSessionStartLine, CadencesInSecondsFromOneSecondOn) {
  struct Case {
    int ms;
    const char* text;
  };
  // Below one second the cadence is printed in milliseconds; from one second on it is printed in
  // seconds, keeping only the decimals needed.
  for (const Case c : {Case{1000, "1s"}, Case{1500, "1.5s"}, Case{30000, "30s"}, Case{1001, "1.001s"},
                       Case{500, "500ms"}, Case{999, "999ms"}, Case{0, "0ms"}}) {
    EXPECT_EQ(format_cadence(std::chrono::milliseconds(c.ms)), c.text);
  }
}

TEST(NavSessionStartLine, TheLineNamesThePlanAndTheWatchdogs) {
  PlanRouteResponse plan = trip_plan();
  plan.add_legs();
  plan.set_total_distance_m(12345.6);
  plan.set_arrival_soc_percent(41.26);
  // `trip_plan`'s leg plus the one added here makes two legs. The distance is rounded to whole
  // metres and the charge to one decimal. Default settings show as ETA every 1s, off-route every
  // 5s over 75 m for 3 ticks, and SOC every 30s.
  EXPECT_EQ(session_started_message(plan, NavigationSettings{}),
            "Navigation session started: 2 legs, 12346 m total, arrival SOC 41.3%; watchdogs: ETA every 1s, "
            "off-route every 5s (>75m × 3 ticks), SOC every 30s (Δ15.0%, reserve+5.0%)");

  NavigationSettings settings;
  settings.nav_update_interval = std::chrono::milliseconds(500);
  settings.offroute_watchdog_interval = std::chrono::milliseconds(1500);
  settings.offroute_threshold_m = 80.4;
  settings.offroute_debounce_ticks = 1;
  settings.soc_watchdog_interval = std::chrono::milliseconds(60000);
  settings.soc_replan_delta_pct = 12.34;
  settings.soc_replan_reserve_margin_pct = 2.0;
  // An empty plan prints zeros. The off-route threshold is rounded to whole metres (80.4 → 80) and
  // the SOC delta to one decimal (12.34 → 12.3).
  EXPECT_EQ(session_started_message(PlanRouteResponse{}, settings),
            "Navigation session started: 0 legs, 0 m total, arrival SOC 0.0%; watchdogs: ETA every 500ms, "
            "off-route every 1.5s (>80m × 1 ticks), SOC every 60s (Δ12.3%, reserve+2.0%)");
}

}  // namespace
}  // namespace keplo_router

/*
 * Tests the continuation charge planner of the routing service on a straight road of ten nodes.
 * The fixture's load() writes the chargers as JSON and loads them with the road graph and overlay
 * into a routing context. It then builds the service and measures the energy of one hop, so that
 * trip() can size the battery at exactly ten hops and each hop costs 10 % charge. Most tests call
 * plan() and check stops, legs, charge samples, warnings and captured log lines. The last two
 * tests call build_forced_stops_for_remainder and PlanChecker directly. load() must run before
 * trip() or plan(), because it sets hop_wh_, context_ and service_.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include <keplo_router/grpc_service.hpp>
#include <keplo_router/plan_check.hpp>
#include <keplo_router/plan_continuation.hpp>
#include <keplo_router/sim_edges.hpp>

#include "overlay_fixtures.hpp"

namespace keplo_router {
namespace {

using namespace spine_overlay::testing_support;
using testing::ElementsAre;
using testing::HasSubstr;

// A charger to place on the test road: node is the road index (0 to 9) it stands beside, and plug
// defaults to "ccs".
struct TestCharger {
  std::int64_t id;
  std::uint32_t node;
  double power_kw;
  std::string plug = "ccs";
};

// The road of ten nodes (0 to 9 along latitude 47, 760 m apart) with chargers
// standing 20 m north of some of its nodes. The battery is sized so that every
// hop of the road takes 10 % of it.
class ContinuationPlanning : public testing::Test {
 protected:
  // Builds one JSON array holding every charger, then loads the graph, overlay and chargers
  // together. Each charger gets the operator name "Op" plus its id, which the tests later see as
  // the stop label. Its latitude is 20 m north of the road, because 20 / 111195 degrees is 20 m at
  // 111195 m per degree of latitude.
  void load(const std::vector<TestCharger>& chargers) {
    std::string json = "[";
    for (const TestCharger& c : chargers) {
      // The array starts as "[", so a size above 1 means an entry is already written and needs a
      // separating comma.
      if (json.size() > 1) json += ",";
      json += fmt::format(
          R"({{"id": {}, "source": "test", "lat": {}, "lon": {}, "is_fast_ac": false, "is_fast_dc": true,)"
          R"( "operator": "Op{}", "connector_offers": [{{"plug": "{}", "count": 1, "power_kw": {}}}]}})",
          c.id, 47.0 + 20.0 / 111195.0, lon_of(c.node), c.id, c.plug, c.power_kw);
    }
    json += "]";
    auto context = SpineRoutingContext::load_with_chargers(
        dir_.write("graph.bin", encode(road_of_ten())),
        dir_.write("overlay.bin", spine_overlay::encode_overlay(three_clusters())), dir_.write("chargers.json", json));
    // ASSERT_TRUE in a void helper only returns from load(); the calling test goes on with
    // context_ and service_ still unset.
    ASSERT_TRUE(context) << context.error().to_string();
    context_ = *context;
    service_ = KeploRouterGrpc::spine_only(context_, {}, std::make_shared<tolvane_routing::RoutingProfile>(ev_), {},
                                           std::nullopt, 80.0);
    // The energy of the single edge from node 0 to node 1 becomes the unit of the whole fixture:
    // trip() sizes the battery as ten of these.
    const std::uint32_t hop[] = {0, 1};
    hop_wh_ = build_sim_edges(context_->graph, hop, ev_).front().energy_wh;
  }

  // Nodes are 0.01 degrees of longitude apart, which the fixture comment puts at 760 m on latitude
  // 47. For example, node 4 lies at 9.04 and at 3040 m along the road.
  static double lon_of(std::uint32_t node) { return 9.0 + 0.01 * node; }

  // From node 0 to node 9 with the given charge figures, the battery holding ten hops.
  ContinuationRequest trip(double start_soc, double target = 80.0, std::vector<PlanRouteWaypoint> waypoints = {}) {
    // A capacity of ten hops makes each hop 10 % charge. For example, starting at 50 % the car
    // reaches node 4 at 10 %, and the fifth hop would leave 0 %, below the 5 % reserve.
    return ContinuationRequest{.waypoints = std::move(waypoints),
                               .search_profile = ev_,
                               .simulation_profile = ev_,
                               .charge = {.capacity_kwh = hop_wh_ * 10.0 / 1000.0,
                                          .start_soc_percent = start_soc,
                                          .reserve_percent = 5.0,
                                          .target_soc_percent = target},
                               .start_lat = 47.0,
                               .start_lon = lon_of(0),
                               .dest_lat = 47.0,
                               .dest_lon = lon_of(9)};
  }

  // Waypoints sit on the road itself at latitude 47, unlike chargers, which stand 20 m north. Type
  // 0 is a plain waypoint, and the pin tests pass kChargeHerePin with a station id.
  static PlanRouteWaypoint waypoint(std::string label, std::uint32_t node, std::int32_t type = 0,
                                    std::int64_t station_id = 0) {
    PlanRouteWaypoint w;
    w.set_label(std::move(label));
    w.set_latitude(47.0);
    w.set_longitude(lon_of(node));
    w.set_type(type);
    w.set_station_id(station_id);
    return w;
  }

  // A failed plan is recorded as a non-fatal failure and yields an empty response, so the test's
  // own checks then fail on default fields instead of crashing.
  PlanRouteResponse plan(const ContinuationRequest& request) {
    auto planned = service_->plan_continuation(request);
    EXPECT_TRUE(planned) << planned.error();
    return planned ? *planned : PlanRouteResponse{};
  }

  TempDir dir_;
  const tolvane_routing::RoutingProfile ev_ = tolvane_routing::EvProfile::from_config({});
  std::shared_ptr<const SpineRoutingContext> context_;
  std::shared_ptr<const KeploRouterGrpc> service_;
  double hop_wh_ = 0.0;
};

// Rounds distance to the metre and charge to three decimals, so ElementsAre can compare exact
// pairs despite floating-point error in the energy sums.
std::vector<std::pair<double, double>> samples(const PlanRouteResponse& response) {
  std::vector<std::pair<double, double>> out;
  for (const SocSample& s : response.soc_profile()) {
    out.emplace_back(std::round(s.distance_m()), std::round(s.soc_percent() * 1000.0) / 1000.0);
  }
  return out;
}

// From 100 % the nine hops cost 90 %, so the car arrives with 10 % and needs no stop. The 6840 m
// road shows as 6.8 km, and a single iteration (iter 0) suffices.
TEST_F(ContinuationPlanning, ADestinationInReachNeedsOneRemainderAndNoStop) {
  load({{1, 4, 150.0}});
  const LogCapture log;
  const auto response = plan(trip(100.0));
  EXPECT_TRUE(response.success());
  EXPECT_EQ(response.route_mode(), 3);
  EXPECT_EQ(response.charge_stops_size(), 0);
  ASSERT_EQ(response.legs_size(), 1);
  EXPECT_NEAR(response.legs(0).arrival_soc_percent(), 10.0, 1e-9);
  EXPECT_NEAR(response.total_distance_m(), 9 * 760.0, 1e-9);
  EXPECT_EQ(response.route_polyline_size(), 10);
  EXPECT_EQ(response.osm_node_ids_size(), 10);
  EXPECT_EQ(response.soc_profile_size(), 10);
  EXPECT_GT(response.maneuvers_size(), 0);
  EXPECT_TRUE(log.contains("Continuation iter 0: routing from (47.0000,9.0000)[node=None] → (47.0000,9.0900) "
                           "through 0 waypoints, current_soc=100.0%"))
      << log.text();
  EXPECT_TRUE(log.contains("  remainder: 6.8 km, 9 sim edges, 1 corridor stations, 0 forced stops")) << log.text();
  EXPECT_TRUE(log.contains("  → Reached: appending final remainder (6.8 km)")) << log.text();
  EXPECT_TRUE(log.contains("Continuation done: 6.8 km, 0 committed stops, arrival 10.0%")) << log.text();
  EXPECT_FALSE(log.contains("iter 1"));
}

// The arrival of 10 % is 50 % minus four hops. Charging to 80 % adds 70 % of capacity, and the
// remaining five hops leave 30 % on arrival.
TEST_F(ContinuationPlanning, TheStrongestChargerBeforeTheReserveIsCommittedAndChargedToTheTarget) {
  // From 50 % the reserve of 5 % breaks on the fifth hop (at 3.04 km): the chargers at
  // 0.76 km (50 kW) and 3.03 km (150 kW) lie before it, the one at 5.3 km beyond it.
  load({{1, 1, 50.0}, {2, 4, 150.0}, {3, 7, 300.0}});
  const LogCapture log;
  const auto response = plan(trip(50.0));
  ASSERT_EQ(response.charge_stops_size(), 1) << log.text();
  const ChargeStop& stop = response.charge_stops(0);
  EXPECT_EQ(stop.station_id(), 2);
  EXPECT_EQ(stop.station_label(), "Op2");
  EXPECT_EQ(stop.station_plug_display(), "CCS 150 kW");
  EXPECT_NEAR(stop.distance_along_m(), 4 * 760.0, 1e-9);
  EXPECT_NEAR(stop.arrival_soc_percent(), 10.0, 1e-9);
  EXPECT_EQ(stop.departure_soc_percent(), 80.0);
  // 0.7 is the share of capacity from 10 % arrival to the 80 % target. The expected time is that
  // energy at 150 kW plus the fixed 360 s the assertion adds.
  const double charge_kwh = 0.7 * hop_wh_ * 10.0 / 1000.0;
  EXPECT_NEAR(stop.charge_energy_kwh(), charge_kwh, 1e-12);
  EXPECT_NEAR(stop.charge_time_s(), charge_kwh / 150.0 * 3600.0 + 360.0, 1e-9);
  EXPECT_FALSE(stop.is_user_requested());

  ASSERT_EQ(response.legs_size(), 2);
  // The two legs split the trip at the stop, so together they must equal the total distance.
  EXPECT_NEAR(response.legs(0).distance_m() + response.legs(1).distance_m(), response.total_distance_m(), 1e-9);
  EXPECT_NEAR(response.legs(1).departure_soc_percent(), 80.0, 1e-9);
  EXPECT_NEAR(response.arrival_soc_percent(), 30.0, 1e-9);
  // After the hop that reaches the stop, then the stop's own two samples: on arrival and after charging.
  EXPECT_THAT(samples(response), ElementsAre(std::pair(0.0, 50.0), std::pair(760.0, 40.0), std::pair(1520.0, 30.0),
                                             std::pair(2280.0, 20.0), std::pair(3040.0, 10.0), std::pair(3040.0, 10.0),
                                             std::pair(3040.0, 80.0),
                                             std::pair(3800.0, 70.0), std::pair(4560.0, 60.0), std::pair(5320.0, 50.0),
                                             std::pair(6080.0, 40.0), std::pair(6840.0, 30.0)));
  const double driving_s = response.legs(0).time_s() + response.legs(1).time_s();
  // Total time is driving time plus the charge time of the single stop.
  EXPECT_NEAR(response.total_time_s(), driving_s + stop.charge_time_s(), 1e-6);
  EXPECT_EQ(response.osm_node_ids_size(), 10);
  EXPECT_TRUE(log.contains("  → Commit (auto): 'Op2' @ 3.0 km in remainder, arrival 10.0%")) << log.text();
  EXPECT_TRUE(log.contains(fmt::format("  Charge commit #1: 'Op2' @ 3.0 km (full route), arrival 10.0% (planner "
                                       "predicted 10.0%), dep 80.0%, 150.0 kW, {:.0f}s",
                                       stop.charge_time_s())))
      << log.text();
  // The second iteration starts from the committed stop's node 4, not from the charger's own
  // position 20 m off the road.
  EXPECT_TRUE(log.contains("Continuation iter 1: routing from (47.0000,9.0400)[node=Some(4)]")) << log.text();
  EXPECT_TRUE(log.contains("Continuation done: 6.8 km, 1 committed stops, arrival 30.0%")) << log.text();
  // The charger pin lies 20 m from the polyline point, while its snapped road node 4 matches
  // polyline point 4 of 10 exactly.
  EXPECT_TRUE(log.contains("POLYLINE-CHECK 'Op2': pin=(47.00018,9.04000) → polyline[4/10]=(47.00000,9.04000) is "
                           "20.0 m away, snap_node=4 (47.00000,9.04000) → polyline[4/10]=(47.00000,9.04000) is 0.0 m away"))
      << log.text();
}

// From 30 % the reserve breaks within the first hops, and the only charger stands at node 8, 6080
// m along. No stop is possible, so the route still runs to the end and warns. Arrival is 30 %
// minus nine hops of 10 %, which gives -60 %.
TEST_F(ContinuationPlanning, NoChargerBeforeTheReserveLeavesTheRouteWithWarnings) {
  load({{1, 8, 150.0}});
  const LogCapture log;
  const auto response = plan(trip(30.0));
  EXPECT_TRUE(response.success());
  EXPECT_EQ(response.charge_stops_size(), 0);
  EXPECT_NEAR(response.total_distance_m(), 9 * 760.0, 1e-9);
  EXPECT_THAT(response.warnings(),
              ElementsAre("No compatible charger reachable within 2 km from current position (critical at 2 km)",
                          "Arrival SOC -60.0% is below threshold 5.0%"));
  EXPECT_TRUE(log.contains("  → Unreachable: No compatible charger reachable within 2 km")) << log.text();
}

// The pin at node 6 is committed even though 100 % covers the whole road. It arrives at 100 minus
// six hops, which is 40 %. The plain waypoint "Lake" at node 1 becomes a via point at 760 m, and
// the charger at node 2 goes unused.
TEST_F(ContinuationPlanning, PinsAreCommittedWhereTheDriverAsksAndPlainWaypointsBecomeViaPoints) {
  // Enough charge for the whole road: the pin is still honoured.
  load({{1, 2, 50.0}, {2, 6, 150.0}});
  const auto response = plan(trip(100.0, 80.0, {waypoint("Lake", 1), waypoint("Coffee", 6, kChargeHerePin, 2)}));
  ASSERT_EQ(response.charge_stops_size(), 1);
  EXPECT_EQ(response.charge_stops(0).station_id(), 2);
  EXPECT_EQ(response.charge_stops(0).station_label(), "Coffee");
  EXPECT_TRUE(response.charge_stops(0).is_user_requested());
  EXPECT_NEAR(response.charge_stops(0).arrival_soc_percent(), 40.0, 1e-9);
  ASSERT_EQ(response.via_waypoints_size(), 1);
  EXPECT_EQ(response.via_waypoints(0).label(), "Lake");
  EXPECT_NEAR(response.via_waypoints(0).distance_along_m(), 760.0, 1e-9);
  EXPECT_TRUE(response.warnings().empty()) << response.warnings(0);
  EXPECT_NEAR(response.total_distance_m(), 9 * 760.0, 1e-9);
}

// The last OSM id, 109, belongs to node 9, which shows the route still reaches the destination
// after the stop is made at the named charger.
TEST_F(ContinuationPlanning, APinWhoseChargerStandsElsewhereIsHonouredOnce) {
  // The pin is at node 6, its station id names the charger at node 3, 2.3 km before it.
  load({{2, 3, 150.0}});
  const auto response = plan(trip(100.0, 80.0, {waypoint("Meeting point", 6, kChargeHerePin, 2)}));
  ASSERT_EQ(response.charge_stops_size(), 1);
  EXPECT_EQ(response.charge_stops(0).station_id(), 2);
  EXPECT_TRUE(response.charge_stops(0).is_user_requested());
  EXPECT_EQ(response.osm_node_ids(response.osm_node_ids_size() - 1), 109) << "the route reaches the destination";
  EXPECT_TRUE(response.warnings().empty()) << response.warnings(0);
}

// Neither pin finds a charger. No charger has id 77. "Cafe" has no station id, and the only
// charger near node 6 offers chademo, while the request allows only ccs. Each pin therefore
// becomes a warning and no forced stop, as the "0 forced stops" log line confirms.
TEST_F(ContinuationPlanning, APinWithoutAUsableChargerIsOnlyAWarning) {
  load({{1, 2, 50.0}, {2, 6, 150.0, "chademo"}});
  const LogCapture log;
  auto request = trip(100.0, 80.0, {waypoint("Lunch", 5, kChargeHerePin, 77), waypoint("Cafe", 6, kChargeHerePin)});
  request.plug_types = {"ccs"};
  const auto response = plan(request);
  EXPECT_EQ(response.charge_stops_size(), 0);
  EXPECT_EQ(response.via_waypoints_size(), 0);
  EXPECT_THAT(response.warnings(),
              ElementsAre("Manual charge-here pin 'Lunch' at (47.00000,9.05000) was reached without committing a "
                          "charge stop (route had enough SOC); shown only as via waypoint",
                          "Manual charge-here pin 'Cafe' at (47.00000,9.06000) was reached without committing a "
                          "charge stop (route had enough SOC); shown only as via waypoint"));
  EXPECT_TRUE(log.contains("Forced charge stop 'Lunch' at (47.00000,9.05000) station_id=77: no compatible charger "
                           "found (id miss + nothing within 250 m matches plugs)"))
      << log.text();
  EXPECT_TRUE(log.contains("  remainder: 6.8 km, 9 sim edges, 1 corridor stations, 0 forced stops")) << log.text();
}

// Arriving at 85 % is above the 80 % target, so no energy is added. The stop still costs the fixed
// 360 s and is reported with an 80 % departure. The eight hops from node 1 then end at 0 %.
TEST_F(ContinuationPlanning, ArrivingAboveTheTargetChargesNothingButStillStops) {
  load({{1, 1, 50.0}});
  const auto response = plan(trip(95.0, 80.0, {waypoint("Quick stop", 1, kChargeHerePin, 1)}));
  ASSERT_EQ(response.charge_stops_size(), 1);
  const ChargeStop& stop = response.charge_stops(0);
  EXPECT_NEAR(stop.arrival_soc_percent(), 85.0, 1e-9);
  EXPECT_EQ(stop.charge_energy_kwh(), 0.0);
  EXPECT_EQ(stop.charge_time_s(), 360.0);
  EXPECT_EQ(stop.departure_soc_percent(), 80.0);
  EXPECT_NEAR(response.arrival_soc_percent(), 0.0, 1e-9);
}

// The 22 pins all ask for the same charger at node 5. Planning commits kMaxChargeCommits (20)
// stops and does not start iteration 20. The route ends at the twentieth pin, node 5 at 3800 m,
// with a warning that names "Pin 19".
TEST_F(ContinuationPlanning, PlanningEndsAfterTwentyStopsAndSaysSo) {
  load({{1, 5, 50.0}});
  std::vector<PlanRouteWaypoint> pins;
  for (int i = 0; i < 22; ++i) pins.push_back(waypoint(fmt::format("Pin {}", i), 5, kChargeHerePin, 1));
  const LogCapture log;
  const auto response = plan(trip(100.0, 80.0, pins));
  EXPECT_EQ(response.charge_stops_size(), kMaxChargeCommits);
  EXPECT_TRUE(log.contains("Charge commit #20:")) << log.text();
  EXPECT_FALSE(log.contains("Charge commit #21:"));
  EXPECT_FALSE(log.contains("Continuation iter 20"));
  EXPECT_NEAR(response.total_distance_m(), 5 * 760.0, 1e-9);
  EXPECT_THAT(response.warnings(), ElementsAre("Planning stopped after 20 charge stops; the route ends at 'Pin 19' "
                                               "and does not reach the destination"));
}

// Only the charge-here pins become forced stops; "Plain" is dropped. The stops come back sorted by
// distance, so "Early" at 1520 m precedes "Late" at 4560 m, and source maps each stop back to its
// pin index (1, then 0). "Early" carries station id 0 yet resolves to charger 1, which stands 20 m
// from its node.
TEST_F(ContinuationPlanning, ForcedStopsAreOrderedAlongTheRemainder) {
  load({{1, 2, 50.0}, {2, 6, 150.0}});
  const std::vector<PlanRouteWaypoint> pins = {waypoint("Late", 6, kChargeHerePin, 2),
                                               waypoint("Early", 2, kChargeHerePin, 0), waypoint("Plain", 4)};
  // Distances along the remainder: one per pin in pin order ("Late" at node 6, "Early" at node 2,
  // "Plain" at node 4), then 6840 m for the destination.
  const double reach[] = {4560.0, 1520.0, 3040.0, 6840.0};
  std::vector<std::size_t> source;
  const auto forced = build_forced_stops_for_remainder(context_->graph, pins, reach, {}, context_->chargers, {},
                                                       std::nullopt, &source);
  ASSERT_EQ(forced.size(), 2u);
  EXPECT_EQ(forced[0].station_id, 1);
  EXPECT_EQ(forced[0].station_label, "Early");
  EXPECT_EQ(forced[0].distance_along_m, 1520.0);
  EXPECT_EQ(forced[0].node, std::optional<std::uint32_t>(2));
  EXPECT_EQ(forced[1].station_id, 2);
  EXPECT_EQ(forced[1].station_plug_power_kw, 150.0);
  EXPECT_THAT(source, ElementsAre(1u, 0u));
  for (const auto& station : forced) {
    EXPECT_TRUE(station.is_user_requested);
    EXPECT_EQ(station.offset_m, 0.0);
  }
}

}  // namespace
}  // namespace keplo_router

namespace keplo_router {
namespace {

// Starting from the sound 50 % plan with one stop at 10 % arrival, the checker passes with a 5 %
// reserve and flags that stop with a 15 % reserve. Each case then damages a copy of the plan and
// expects one specific violation message.
TEST_F(ContinuationPlanning, TheCheckerFindsEachBrokenPromiseInAPlan) {
  load({{1, 1, 50.0}, {2, 4, 150.0}, {3, 7, 300.0, "chademo"}});
  const auto sound = plan(trip(50.0));
  ASSERT_EQ(sound.charge_stops_size(), 1);
  const PlanChecker checker(context_->graph);
  const std::vector<std::string> ccs = {"ccs"};
  EXPECT_TRUE(checker.check(sound, ev_, context_->chargers, ccs, 5.0).ok());
  EXPECT_EQ(checker.check(sound, ev_, context_->chargers, ccs, 15.0).stops_below_reserve, 1u);

  // what names the case in failure output, damage alters the copy, plugs are the car's accepted
  // plugs, and violation is the message the report must contain.
  struct Case {
    const char* what;
    std::function<void(PlanRouteResponse&)> damage;
    std::vector<std::string> plugs;
    std::string violation;
  };
  // Worked figures for the expected messages. Leg 0 is 3040 m and the shortened leg 1 is 100 m,
  // giving 3140 m. Sample 3 lies at 2280 m. Erasing id index 2 leaves node 101 followed by 103.
  const Case cases[] = {
      {"a plug the car lacks", [](PlanRouteResponse&) {}, {"chademo"},
       "stop 'Op2' is at charger 2, which has no plug the car accepts"},
      {"an unknown charger", [](PlanRouteResponse& p) { p.mutable_charge_stops(0)->set_station_id(99); }, ccs,
       "stop 'Op2' names charger 99, which does not exist"},
      {"legs short of the trip", [](PlanRouteResponse& p) { p.mutable_legs(1)->set_distance_m(100.0); }, ccs,
       "the legs add up to 3140 m, the trip is 6840 m"},
      {"a stop the forecast does not show",
       [](PlanRouteResponse& p) { p.mutable_charge_stops(0)->set_arrival_soc_percent(12.0); }, ccs,
       "the forecast does not show stop 'Op2' at 3040.0 m (arrival 12%, departure 80%)"},
      {"below empty in silence", [](PlanRouteResponse& p) { p.mutable_soc_profile(3)->set_soc_percent(-2.0); }, ccs,
       "the battery runs below empty (-2.0%) at 2280.0 m and the plan says nothing"},
      {"a jump between nodes", [](PlanRouteResponse& p) { p.mutable_osm_node_ids()->erase(p.osm_node_ids().begin() + 2); },
       ccs, "the route jumps from node 101 to node 103 without a road the car may use"},
      {"a node not on the map", [](PlanRouteResponse& p) { p.set_osm_node_ids(5, 4242); }, ccs,
       "the route passes OSM node 4242, which the map does not have"},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so damages never accumulate across cases.
    PlanRouteResponse damaged = sound;
    c.damage(damaged);
    const auto report = checker.check(damaged, ev_, context_->chargers, c.plugs, 5.0);
    EXPECT_THAT(report.violations, testing::Contains(c.violation)) << c.what;
  }
  // A warning speaks for a plan that runs below empty.
  PlanRouteResponse warned = sound;
  // The same -2 % sample as above, but a warning about running empty is added, and the checker
  // then raises no "below empty" violation.
  warned.mutable_soc_profile(3)->set_soc_percent(-2.0);
  warned.add_warnings("Battery runs empty before charge stop");
  EXPECT_THAT(checker.check(warned, ev_, context_->chargers, ccs, 5.0).violations,
              testing::Not(testing::Contains(testing::HasSubstr("below empty"))));
}

}  // namespace
}  // namespace keplo_router

/*
 * Drives plan_route_v2 end to end on a fixture map: a ten-node straight road with one toll hop and
 * a three-cluster overlay, written to a temp dir and loaded without chargers. Each test builds a
 * spine-only service over that shared context with the EV profile, optionally adding a configured
 * vehicle or a telemetry cell, and inspects the PlanRouteResponse. Refusals arrive inside a
 * successful RPC, as success false with a message, route_mode 0 and no legs. Energy and charge are
 * checked against hops recomputed with build_sim_edges from the same graph and profile.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <keplo_router/grpc_service.hpp>
#include <keplo_router/sim_edges.hpp>

#include "overlay_fixtures.hpp"

namespace keplo_router {
namespace {

using namespace spine_overlay::testing_support;
using testing::HasSubstr;

// Non-finite inputs for the range checks; their printed forms nan, inf and -inf appear in the
// expected messages.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Node n lies at longitude 9 + 0.01·n on latitude 47, e.g. node 5 at 9.05, so requests can aim at
// nodes by number.
double lon_of(std::uint32_t node) { return 9.0 + 0.01 * node; }

// Defaults run the whole road, node 0 to node 9; the destination label "Home" comes back as the
// leg's end_label.
PlanRouteRequest trip_request(std::uint32_t from = 0, std::uint32_t to = 9) {
  PlanRouteRequest request;
  request.mutable_current_position()->set_latitude(47.0);
  request.mutable_current_position()->set_longitude(lon_of(from));
  request.mutable_destination()->set_latitude(47.0);
  request.mutable_destination()->set_longitude(lon_of(to));
  request.mutable_destination()->set_label("Home");
  return request;
}

// The road of ten nodes (0 to 9 along latitude 47, 760 m apart) whose middle
// hop, between nodes 4 and 5, is an Austrian toll road; no chargers loaded.
class PlanRouteV2Handler : public testing::Test {
 protected:
  // Both directions of the 4–5 hop are marked as toll in AT, so the toll test can close the road's
  // only middle link.
  void SetUp() override {
    auto road = road_of_ten();
    for (auto& edge : road.edges) {
      if ((edge.from == 4 && edge.to == 5) || (edge.from == 5 && edge.to == 4)) {
        edge.toll = true;
        edge.country = tolvane_routing::country_file_code("AT");
      }
    }
    auto context = SpineRoutingContext::load_with_chargers(
        dir_.write("graph.bin", encode(road)),
        dir_.write("overlay.bin", spine_overlay::encode_overlay(three_clusters())), std::nullopt);
    // A fatal failure here leaves context_ null and gtest skips the test body.
    ASSERT_TRUE(context) << context.error().to_string();
    context_ = *context;
  }

  // Each call builds a new service over the shared context; the 80.0 argument is passed through
  // unchanged.
  std::shared_ptr<const KeploRouterGrpc> service(std::optional<VehicleChargeInfo> vehicle = std::nullopt,
                                                 std::optional<TelemetryHandle> telemetry = std::nullopt) const {
    return KeploRouterGrpc::spine_only(context_, {}, std::make_shared<tolvane_routing::RoutingProfile>(ev_), {},
                                       std::move(vehicle), 80.0, std::move(telemetry));
  }

  // Only the RPC itself must succeed; a planning refusal travels inside the response. On an RPC
  // error a failure is recorded and an empty response returned, so table loops keep going.
  static PlanRouteResponse answer(const KeploRouterGrpc& server, const PlanRouteRequest& request) {
    auto outcome = server.plan_route_v2(request);
    EXPECT_TRUE(outcome) << outcome.error().error_message();
    return outcome ? *outcome : PlanRouteResponse{};
  }

  TempDir dir_;
  // The same profile is given to the service and to build_sim_edges, which lets tests recompute
  // the forecast exactly.
  const tolvane_routing::RoutingProfile ev_ = tolvane_routing::EvProfile::from_config({});
  std::shared_ptr<const SpineRoutingContext> context_;
};

TEST_F(PlanRouteV2Handler, RequestsThatCannotBePlannedAreRefusedInTheAnswer) {
  struct Case {
    const char* what;
    std::function<void(PlanRouteRequest&)> change;
    std::string message;
    // Defaults to no precheck failure; only the missing-position row expects the GPS one.
    KeploRoutePrecheckFailure precheck = KEPLO_ROUTE_PRECHECK_NONE;
  };
  // Adds count identical waypoints at node 5, used to exceed the limit of 25 both narrowly (26)
  // and grossly (10000).
  const auto waypoints = [](int count) {
    return [count](PlanRouteRequest& r) {
      for (int i = 0; i < count; ++i) {
        auto* w = r.add_waypoints();
        w->set_latitude(47.0);
        w->set_longitude(lon_of(5));
      }
    };
  };
  // Each change alters one field of an otherwise valid trip, so the message must come from that
  // field alone; "battery of nothing" creates vehicle_config by setting only its charge, leaving
  // capacity at 0.
  const Case cases[] = {
      {"no position, all else valid", [](PlanRouteRequest& r) { r.clear_current_position(); },
       "missing current_position", KEPLO_ROUTE_PRECHECK_GPS_MISSING_OR_STALE},
      {"no destination", [](PlanRouteRequest& r) { r.clear_destination(); }, "missing destination"},
      {"latitude off the globe", [](PlanRouteRequest& r) { r.mutable_current_position()->set_latitude(91.0); },
       "current_position (91, 9) is not a position: latitude must lie within -90..90 and longitude within -180..180 "
       "degrees"},
      {"longitude not a number", [](PlanRouteRequest& r) { r.mutable_destination()->set_longitude(kNaN); },
       "destination (47, nan) is not a position: latitude must lie within -90..90 and longitude within -180..180 "
       "degrees"},
      {"waypoint at infinity",
       [](PlanRouteRequest& r) {
         // Messages number waypoints from 1, as the expected text "waypoint 1" shows.
         auto* w = r.add_waypoints();
         w->set_latitude(47.0);
         w->set_longitude(-kInf);
       },
       "waypoint 1 (47, -inf) is not a position: latitude must lie within -90..90 and longitude within -180..180 "
       "degrees"},
      {"ten thousand waypoints", waypoints(10'000), "too many waypoints: 10000 (at most 25)"},
      {"twenty-six waypoints", waypoints(26), "too many waypoints: 26 (at most 25)"},
      {"charge above full", [](PlanRouteRequest& r) { r.set_initial_soc_percent(150.0); },
       "initial_soc_percent 150 is out of range (0 to 100; 0 takes the vehicle's own)"},
      {"charge below empty", [](PlanRouteRequest& r) { r.set_initial_soc_percent(-1.0); },
       "initial_soc_percent -1 is out of range (0 to 100; 0 takes the vehicle's own)"},
      {"charge not a number", [](PlanRouteRequest& r) { r.set_initial_soc_percent(kNaN); },
       "initial_soc_percent nan is out of range (0 to 100; 0 takes the vehicle's own)"},
      {"infinite learned scale", [](PlanRouteRequest& r) { r.set_learned_energy_scale(kInf); },
       "learned_energy_scale inf is out of range (at most 100)"},
      {"huge uphill factor", [](PlanRouteRequest& r) { r.set_learned_uphill_energy_factor(1e9); },
       "learned_uphill_energy_factor 1000000000 is out of range (at most 100)"},
      {"negative battery", [](PlanRouteRequest& r) { r.mutable_vehicle_config()->set_battery_capacity_kwh(-5.0); },
       "battery capacity -5 kWh is out of range (above 0, at most 1000)"},
      {"battery of nothing", [](PlanRouteRequest& r) { r.mutable_vehicle_config()->set_current_soc_percent(50.0); },
       "battery capacity 0 kWh is out of range (above 0, at most 1000)"},
      {"battery of a ship", [](PlanRouteRequest& r) { r.mutable_vehicle_config()->set_battery_capacity_kwh(1e7); },
       "battery capacity 10000000 kWh is out of range (above 0, at most 1000)"},
  };
  const auto server = service();
  for (const Case& c : cases) {
    // A fresh valid request per row, so changes never pile up across rows.
    PlanRouteRequest request = trip_request();
    c.change(request);
    const auto response = answer(*server, request);
    EXPECT_FALSE(response.success()) << c.what;
    EXPECT_EQ(response.message(), c.message) << c.what;
    EXPECT_EQ(response.precheck_failure(), c.precheck) << c.what;
    EXPECT_EQ(response.route_mode(), 0) << c.what;
    // Summing the three repeated fields checks in one line that a refusal carries no legs,
    // polyline or charge profile.
    EXPECT_EQ(response.legs_size() + response.route_polyline_size() + response.soc_profile_size(), 0) << c.what;
  }
}

// These inputs pass validation: a cleared position is present at 0,0 and an added waypoint is an
// empty message, also at 0,0; the refusal must come from planning, still with success false and
// route_mode 0.
TEST_F(PlanRouteV2Handler, EmptyPositionsAreRefusedByThePlannerNotServed) {
  const auto server = service();
  PlanRouteRequest empty_position = trip_request();
  empty_position.mutable_current_position()->Clear();  // present, at 0,0: far from any road of the map
  PlanRouteRequest empty_waypoint = trip_request();
  empty_waypoint.add_waypoints();
  for (const auto& request : {empty_position, empty_waypoint}) {
    const auto response = answer(*server, request);
    EXPECT_FALSE(response.success());
    EXPECT_FALSE(response.message().empty());
    EXPECT_EQ(response.route_mode(), 0);
  }
}

TEST_F(PlanRouteV2Handler, WithoutChargersTheTripIsOneLegWithTheChargeAfterEveryHop) {
  // Trip from node 1 to node 8 via nodes 3 and 6, which lie on the road, so the path is nodes 1 to
  // 8: 8 polyline points, 7 hops of 760 m and 7 speed limits.
  PlanRouteRequest request = trip_request(1, 8);
  for (std::uint32_t node : {3u, 6u}) {
    auto* w = request.add_waypoints();
    w->set_latitude(47.0);
    w->set_longitude(lon_of(node));
    w->set_label("via");
  }
  request.set_initial_soc_percent(60.0);
  const auto response = answer(*service(), request);
  ASSERT_TRUE(response.success()) << response.message();
  EXPECT_EQ(response.message(), "ok");
  EXPECT_EQ(response.route_mode(), 3);
  ASSERT_EQ(response.legs_size(), 1);
  // trip_request gives the start no label, so start_label is empty; the two vias are folded into
  // the single leg and not reported as via_waypoints.
  EXPECT_EQ(response.legs(0).start_label(), "");
  EXPECT_EQ(response.legs(0).end_label(), "Home");
  EXPECT_EQ(response.via_waypoints_size(), 0);
  EXPECT_EQ(response.charge_stops_size(), 0);
  EXPECT_EQ(response.route_polyline_size(), 8);
  EXPECT_EQ(response.segment_max_speed_kmh_size(), 7);
  EXPECT_NEAR(response.total_distance_m(), 7 * 760.0, 1e-9);

  // The default battery of 17.6 kWh, drained hop by hop.
  const std::uint32_t path[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Recomputes each hop's energy from the loaded graph and the same profile, so total_energy_wh
  // must match to 1e-9.
  const auto hops = build_sim_edges(context_->graph, path, ev_);
  double energy_wh = 0.0;
  for (const SimEdge& hop : hops) energy_wh += hop.energy_wh;
  EXPECT_NEAR(response.total_energy_wh(), energy_wh, 1e-9);
  // With E Wh used, arrival is 60 − E / 17600 · 100 percent, 17600 Wh being the 17.6 kWh default.
  EXPECT_NEAR(response.arrival_soc_percent(), 60.0 - energy_wh / 17600.0 * 100.0, 1e-9);
  // One profile point per polyline point: the first at the requested 60 %, the last at the arrival
  // charge and the full distance.
  ASSERT_EQ(response.soc_profile_size(), 8);
  EXPECT_EQ(response.soc_profile(0).soc_percent(), 60.0);
  EXPECT_NEAR(response.soc_profile(7).soc_percent(), response.arrival_soc_percent(), 1e-9);
  EXPECT_NEAR(response.soc_profile(7).distance_m(), response.total_distance_m(), 1e-9);
}

TEST_F(PlanRouteV2Handler, TheStartingChargeComesFromTheVehicleWhenTheRequestLeavesItAtZero) {
  // Telemetry is written into the cell after the server is built, so each request reads whatever
  // the cell holds at that moment.
  auto cell = std::make_shared<VehicleSnapshotCell>();
  const TelemetryHandle telemetry(cell);
  const auto server = service(std::nullopt, telemetry);
  // A vehicle at 0 % with a request at 0 is planned as is: the trip departs empty and the negative
  // arrival is reported, not refused.
  cell->write_telemetry(0.0, 0.0, true);
  const auto empty = answer(*server, trip_request());
  ASSERT_TRUE(empty.success()) << empty.message();
  EXPECT_EQ(empty.legs(0).departure_soc_percent(), 0.0);
  EXPECT_LT(empty.arrival_soc_percent(), 0.0);

  cell->write_telemetry(42.0, 0.0, true);
  EXPECT_EQ(answer(*server, trip_request()).legs(0).departure_soc_percent(), 42.0);
  PlanRouteRequest own = trip_request();
  own.set_initial_soc_percent(70.0);
  // A nonzero request value overrides the vehicle's 42 %.
  EXPECT_EQ(answer(*server, own).legs(0).departure_soc_percent(), 70.0);

  cell->write_telemetry(kNaN, 0.0, true);
  // A NaN from the vehicle gets its own refusal message, distinct from the request's range
  // message.
  EXPECT_EQ(answer(*server, trip_request()).message(), "the vehicle's state of charge (nan) is not a number");
}

TEST_F(PlanRouteV2Handler, LearnedFactorsChangeTheForecastNotTheRoute) {
  const auto server = service();
  const auto plain = answer(*server, trip_request());
  PlanRouteRequest learned = trip_request();
  // Doubling the scale doubles the total to within 1e-6 relative, the negative downhill factor is
  // accepted, and the node count shows the path is unchanged.
  learned.set_learned_energy_scale(2.0);
  learned.set_learned_downhill_energy_factor(-1.0);
  const auto scaled = answer(*server, learned);
  ASSERT_TRUE(scaled.success()) << scaled.message();
  EXPECT_NEAR(scaled.total_energy_wh(), 2.0 * plain.total_energy_wh(), 1e-6 * plain.total_energy_wh());
  EXPECT_EQ(scaled.osm_node_ids_size(), plain.osm_node_ids_size());
}

TEST_F(PlanRouteV2Handler, TollAvoidanceInAnySpellingClosesTheTollRoad) {
  const auto server = service();
  EXPECT_TRUE(answer(*server, trip_request()).success());
  PlanRouteRequest avoiding = trip_request();
  auto& tolls = *avoiding.mutable_toll_avoidance()->mutable_avoid_tolls();
  // Keys are matched regardless of case, and the true entry closes the road although "AT" is set
  // false.
  tolls["at"] = true;
  tolls["AT"] = false;
  const auto refused = answer(*server, avoiding);
  EXPECT_FALSE(refused.success());
  // The only road crosses the toll hop, so closing it leaves no route from node 0 to node 9.
  EXPECT_THAT(refused.message(), HasSubstr("No drivable route found")) << refused.message();
  EXPECT_EQ(refused.route_mode(), 0);
  // Legs on either side of the toll road are still planned.
  EXPECT_TRUE(answer(*server, trip_request(0, 4)).success());
}

TEST_F(PlanRouteV2Handler, TheConfiguredVehicleBatteryWinsOverTheRequests) {
  // Only the 40 kWh capacity matters here; the other fields are left empty.
  const VehicleChargeInfo vehicle{.plug_types = {}, .max_charge_power_kw = {}, .min_charge_kwh = {},
                                  .battery_capacity_kwh = 40.0f, .charge_target_pct = 0.8f};
  PlanRouteRequest request = trip_request();
  request.set_initial_soc_percent(50.0);
  request.mutable_vehicle_config()->set_battery_capacity_kwh(-3.0);  // not read: the vehicle's own is used
  const auto response = answer(*service(vehicle), request);
  ASSERT_TRUE(response.success()) << response.message();
  // Arrival uses the configured 40000 Wh, e.g. 50 − E / 40000 · 100, and the request's −3 kWh is
  // neither used nor refused.
  EXPECT_NEAR(response.arrival_soc_percent(), 50.0 - response.total_energy_wh() / 40000.0 * 100.0, 1e-9);
}

}  // namespace
}  // namespace keplo_router

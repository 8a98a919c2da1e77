/*
 * Tests `pick_next_stop` and `assemble_committed_forecast` on made-up routes of equal 1 km hops.
 * `pick_next_stop` takes charge parameters, the hops, the candidate stations, an optional
 * requested station and a starting SOC, and returns a `StopPick` variant that holds a
 * `PickedStop`, `NoStopNeeded` or an error string. Stations are judged by where they lie relative
 * to the first hop that breaks the reserve. `assemble_committed_forecast` cuts the hops into legs
 * at planned stops, samples SOC along the way, sums the totals and adds a warning when arrival
 * falls below its threshold.
 */
#include <keplo_router/soc_forecast.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keplo_router {
namespace {

using testing::ElementsAre;

// `count` hops of 1 km, each taking `wh` and 60 s.
std::vector<SimEdge> kilometres(std::size_t count, double wh) {
  return std::vector<SimEdge>(count, SimEdge{1000.0, 60.0, wh});
}

// Takes the distance in kilometres and stores it in metres; the offset from the road defaults to
// 100 m, so stations built without one tie on offset.
RouteStation station(std::int64_t id, double km, double kw, double offset_m = 100.0) {
  RouteStation s;
  s.station_id = id;
  s.distance_along_m = km * 1000.0;
  s.station_plug_power_kw = kw;
  s.offset_m = offset_m;
  return s;
}

// 10 kWh from full with a 10 % reserve, 75 Wh a kilometre: the reserve is
// broken on the hop that starts at 120 km.
const ChargeParameters kTenKwh{.capacity_kwh = 10.0, .start_soc_percent = 100.0, .reserve_percent = 10.0,
                               .target_soc_percent = 80.0};
// 300 km at 75 Wh each needs 22.5 kWh, far more than the 10 kWh pack. The reserve leaves 9000 Wh
// usable, and 9000 / 75 = 120 km, which is where the crossing lies.
const std::vector<SimEdge> kLongRoute = kilometres(300, 75.0);

// Maps both `NoStopNeeded` and an error to -1, so table cases can compare plain ids without
// checking which alternative came back.
std::int64_t picked_id(const StopPick& pick) {
  const auto* picked = std::get_if<PickedStop>(&pick);
  return picked == nullptr ? -1 : picked->station.station_id;
}

TEST(PickNextStop, TheBestStationInTheWindowBeforeTheCrossing) {
  // The 150 kW station at 117 km is chosen over the 300 kW one because that one lies at 121 km,
  // past the crossing.
  const std::vector<RouteStation> stations = {station(1, 112, 50), station(2, 117, 150), station(3, 121, 300)};
  const StopPick pick = pick_next_stop(kTenKwh, kLongRoute, stations, std::nullopt, 100.0);
  ASSERT_TRUE(std::holds_alternative<PickedStop>(pick));
  const auto& picked = std::get<PickedStop>(pick);
  EXPECT_EQ(picked.station.station_id, 2);  // 121 km lies beyond the crossing
  // Worked: 117 km × 75 Wh = 8775 Wh used, so 1225 Wh of 10000 Wh are left, which is 12.25 %.
  EXPECT_DOUBLE_EQ(picked.arrival_soc_percent, (10000.0 - 117 * 75.0) / 10000.0 * 100.0);
  EXPECT_FALSE(picked.is_forced);
}

TEST(PickNextStop, StationChoiceTable) {
  struct Case {
    const char* what;
    std::vector<RouteStation> stations;
    std::int64_t expected;
  };
  // Station 2 wins "at the crossing itself" with only 22 kW over a 50 kW station at 90 km, and
  // with no station in the window the farthest wins whatever its power. A station at 0 km is
  // passed over even at 300 kW.
  const Case cases[] = {
      {"only stations far behind: the farthest", {station(1, 30, 150), station(2, 60, 50)}, 2},
      {"equal power: the one nearer the road", {station(1, 116, 50, 300.0), station(2, 118, 50, 100.0)}, 2},
      {"equal power and offset: the later one", {station(1, 116, 50), station(2, 118, 50)}, 2},
      {"equal power, the later one farther from the road", {station(1, 116, 50, 100.0), station(2, 118, 50, 300.0)},
       1},
      {"at the crossing itself", {station(1, 90, 50), station(2, 120, 22)}, 2},
      {"two at one distance outside the window: the later", {station(1, 60, 150), station(2, 60, 50)}, 2},
      {"the current position is never a stop", {station(1, 0, 300), station(2, 10, 11)}, 2},
  };
  // Each failure is labelled with its case text, because the loop keeps going after a mismatch.
  for (const Case& c : cases) {
    EXPECT_EQ(picked_id(pick_next_stop(kTenKwh, kLongRoute, c.stations, std::nullopt, 100.0)), c.expected) << c.what;
  }
}

TEST(PickNextStop, NoStationBeforeTheCrossingIsAnError) {
  // From 10 % the first hop already breaks the reserve: nothing lies behind 0 km.
  const StopPick at_once = pick_next_stop(kTenKwh, kLongRoute, std::vector{station(1, 5, 150)}, std::nullopt, 10.0);
  // The message gives the limit and the critical distance in whole kilometres.
  EXPECT_EQ(std::get<std::string>(at_once),
            "No compatible charger reachable within 0 km from current position (critical at 0 km)");
  // The only station, at 130 km, lies past the 120 km crossing, so there is nothing to pick.
  const StopPick none = pick_next_stop(kTenKwh, kLongRoute, std::vector{station(1, 130, 150)}, std::nullopt, 100.0);
  EXPECT_EQ(std::get<std::string>(none),
            "No compatible charger reachable within 120 km from current position (critical at 120 km)");
}

TEST(PickNextStop, NoStopOrTheRequestedOne) {
  // 50 km uses 3750 Wh and leaves 62.5 %, well above the reserve, so no stop is needed.
  const auto short_route = kilometres(50, 75.0);
  EXPECT_TRUE(std::holds_alternative<NoStopNeeded>(
      pick_next_stop(kTenKwh, short_route, std::vector{station(1, 20, 150)}, std::nullopt, 100.0)));

  // Requested at 30 km on a route that needs no stop, and at 50 km on one whose reserve breaks at 80 km.
  const StopPick requested = pick_next_stop(kTenKwh, short_route, {}, station(7, 30, 22), 100.0);
  ASSERT_TRUE(std::holds_alternative<PickedStop>(requested));
  EXPECT_TRUE(std::get<PickedStop>(requested).is_forced);
  // 75 Wh is 0.75 % of 10 kWh per kilometre, so arriving at 30 km leaves 77.5 %.
  EXPECT_DOUBLE_EQ(std::get<PickedStop>(requested).arrival_soc_percent, 100.0 - 30 * 0.75);

  // The same pack; the starting SOC of 70 % is given as its own argument. That leaves 6000 Wh
  // above the reserve, 6000 / 75 = 80 km, so the reserve breaks at 80 km.
  const ChargeParameters from_seventy = kTenKwh;
  const StopPick before_crossing =
      pick_next_stop(from_seventy, kLongRoute, std::vector{station(1, 75, 300)}, station(7, 50, 22), 70.0);
  ASSERT_EQ(picked_id(before_crossing), 7);
  EXPECT_TRUE(std::get<PickedStop>(before_crossing).is_forced);
  // 70 − 50 × 0.75 = 32.5 % on arrival at the requested station.
  EXPECT_DOUBLE_EQ(std::get<PickedStop>(before_crossing).arrival_soc_percent, 70.0 - 50 * 0.75);
  // Requested beyond the crossing: the reserve decides first.
  EXPECT_EQ(picked_id(pick_next_stop(from_seventy, kLongRoute, std::vector{station(1, 75, 300)}, station(7, 90, 22),
                                     70.0)),
            1);
}

PlannedChargeStop stop_at(double km, double arrival, double departure, double charge_s) {
  PlannedChargeStop stop;
  stop.distance_along_m = km * 1000.0;
  stop.arrival_soc_percent = arrival;
  stop.departure_soc_percent = departure;
  stop.charge_time_s = charge_s;
  return stop;
}

// The arguments are capacity 10 kWh, start 50 % and threshold 5 %. Each hop of 500 Wh is 5 % of
// the pack, so four hops take it from 50 % to 30 %, which stays above the threshold, so there is
// no warning.
TEST(CommittedForecast, WithoutStopsOneLegAndASampleAfterEveryHop) {
  const auto forecast = assemble_committed_forecast(10.0, 50.0, 5.0, kilometres(4, 500.0), {}, {});
  ASSERT_EQ(forecast.legs.size(), 1u);
  EXPECT_EQ(forecast.legs[0], (ForecastLeg{4000.0, 240.0, 2000.0, 50.0, 30.0}));
  EXPECT_THAT(forecast.soc_profile, ElementsAre(SocPoint{0, 50}, SocPoint{1000, 45}, SocPoint{2000, 40},
                                                SocPoint{3000, 35}, SocPoint{4000, 30}));
  EXPECT_DOUBLE_EQ(forecast.total_time_s, 240.0);
  EXPECT_DOUBLE_EQ(forecast.total_energy_wh, 2000.0);
  EXPECT_DOUBLE_EQ(forecast.total_distance_m, 4000.0);
  EXPECT_DOUBLE_EQ(forecast.arrival_soc_percent, 30.0);
  EXPECT_TRUE(forecast.warnings.empty());
}

TEST(CommittedForecast, StopsSplitTheLegsWithTwoSamplesEach) {
  // Stops at 2 km (twice: a leg of no length between them) and one at the very end,
  // which is copied but changes nothing.
  const std::vector<PlannedChargeStop> stops = {stop_at(2, 40, 60, 600), stop_at(2, 60, 80, 300),
                                                stop_at(4, 0, 100, 900)};
  // A threshold of 75 % makes the 70 % arrival raise a warning, which comes after the warnings
  // passed in.
  const auto forecast = assemble_committed_forecast(10.0, 50.0, 75.0, kilometres(4, 500.0), stops, {"earlier"});
  EXPECT_THAT(forecast.legs, ElementsAre(ForecastLeg{2000, 120, 1000, 50, 40}, ForecastLeg{0, 0, 0, 60, 60},
                                         ForecastLeg{2000, 120, 1000, 80, 70}));
  // Each stop adds the arrival and departure SOC at the same distance, so the SOC after a stop is
  // its departure value: 60, then 80.
  EXPECT_THAT(forecast.soc_profile,
              ElementsAre(SocPoint{0, 50}, SocPoint{1000, 45}, SocPoint{2000, 40}, SocPoint{2000, 40},
                          SocPoint{2000, 60}, SocPoint{2000, 60}, SocPoint{2000, 80}, SocPoint{3000, 75},
                          SocPoint{4000, 70}));
  // Only the first two stops' charge times add up here; the final stop's 900 s is not counted.
  EXPECT_DOUBLE_EQ(forecast.total_time_s, 240.0 + 600.0 + 300.0);
  EXPECT_EQ(forecast.charge_stops, stops);
  EXPECT_THAT(forecast.warnings, ElementsAre("earlier", "Arrival SOC 70.0% is below threshold 75.0%"));
}

}  // namespace
}  // namespace keplo_router

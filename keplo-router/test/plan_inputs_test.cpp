/*
 * Tests the helpers that turn a plan request, vehicle data and telemetry into the search and
 * simulation profiles, battery capacity, starting charge and charge settings. Each helper is
 * called with its inputs set in different combinations, to show which source wins and which values
 * are ignored.
 */
#include <keplo_router/plan_inputs.hpp>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace keplo_router {
namespace {

const tolvane_routing::RoutingProfile kEv = tolvane_routing::EvProfile::from_config({});

// std::get throws if the profile does not hold an EvProfile, so a helper that returned another
// profile kind fails the test there.
const tolvane_routing::EvProfile& ev(const tolvane_routing::RoutingProfile& profile) {
  return std::get<tolvane_routing::EvProfile>(profile);
}

// "at" asks to avoid and "AT" does not; both map to AT, and the one that asks wins. The request's
// "de" = false overrides the shared DE = true, while CH = true passes through from the shared
// profile.
TEST(PlanInputs, TollAvoidanceIsKeyedByUpperCaseCountryAndAnySpellingThatAsksWins) {
  tolvane_routing::EvProfile shared = tolvane_routing::EvProfile::from_config({});
  shared.set_toll_avoid_countries({{"DE", true}, {"CH", true}});
  PlanRouteRequest request;
  auto& tolls = *request.mutable_toll_avoidance()->mutable_avoid_tolls();
  tolls["at"] = true;
  tolls["AT"] = false;
  tolls["de"] = false;
  const auto search = search_profile_for(shared, request);
  EXPECT_EQ(ev(search).toll_avoid_countries(),
            (tolvane_routing::TollAvoidance{{"AT", true}, {"CH", true}, {"DE", false}}));
  // The shared profile is not touched, and a request without tolls leaves the copy alike.
  EXPECT_EQ(shared.toll_avoid_countries(), (tolvane_routing::TollAvoidance{{"CH", true}, {"DE", true}}));
  // A request without a toll section yields a profile equal to the shared one.
  EXPECT_EQ(search_profile_for(shared, PlanRouteRequest{}), tolvane_routing::RoutingProfile(shared));
}

// The negative scale and the NaN downhill factor are ignored and stay at 1.0; the 1.25 uphill
// factor and the 90 km/h cap apply. A car profile passes through unchanged.
TEST(PlanInputs, LearnedFactorsAndTheSpeedCapApplyOnlyWhenAboveZero) {
  PlanRouteRequest request;
  request.set_plan_max_speed_kmh(90.0);
  request.set_learned_energy_scale(-1.0);
  request.set_learned_uphill_energy_factor(1.25);
  request.set_learned_downhill_energy_factor(std::numeric_limits<double>::quiet_NaN());
  const auto simulated = simulation_profile_for(kEv, request);
  EXPECT_EQ(ev(simulated).speed_cap_kmh, std::optional<float>(90.0f));
  EXPECT_EQ(ev(simulated).energy_scale, 1.0);
  EXPECT_EQ(ev(simulated).uphill_energy_factor, 1.25);
  EXPECT_EQ(ev(simulated).downhill_energy_factor, 1.0);

  const tolvane_routing::RoutingProfile car = tolvane_routing::CarProfile::car_short();
  EXPECT_EQ(simulation_profile_for(car, request), car);
}

TEST(PlanInputs, BatteryAndStartingChargeFromTheirSourcesInOrder) {
  const VehicleChargeInfo vehicle{.plug_types = {"ccs"}, .max_charge_power_kw = 50.0f, .min_charge_kwh = 6.0f,
                                  .battery_capacity_kwh = 60.0f, .charge_target_pct = 0.8f};
  PlanRouteRequest request;
  // Capacity comes from the vehicle info, else the request's vehicle config, else 17.6 kWh.
  EXPECT_EQ(battery_capacity_kwh_for(std::nullopt, request), 17.6);
  request.mutable_vehicle_config()->set_battery_capacity_kwh(42.0);
  EXPECT_EQ(battery_capacity_kwh_for(std::nullopt, request), 42.0);
  EXPECT_EQ(battery_capacity_kwh_for(vehicle, request), 60.0);

  auto cell = std::make_shared<VehicleSnapshotCell>();
  const TelemetryHandle telemetry(cell);
  // The starting charge is the request's value unless it is unset or NaN, then the telemetry
  // snapshot, then 80 %.
  EXPECT_EQ(initial_soc_percent_for(request, std::nullopt), 80.0);
  EXPECT_EQ(initial_soc_percent_for(request, telemetry), 0.0);  // the snapshot's 0, taken unchanged
  cell->write_telemetry(33.5, 1000.0, true);
  EXPECT_EQ(initial_soc_percent_for(request, telemetry), 33.5);
  request.set_initial_soc_percent(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(initial_soc_percent_for(request, telemetry), 33.5);
  request.set_initial_soc_percent(55.0);
  EXPECT_EQ(initial_soc_percent_for(request, telemetry), 55.0);

  const ChargeSettings configured = charge_settings_for(vehicle, 60.0);
  EXPECT_EQ(configured.plug_types, std::vector<std::string>{"ccs"});
  EXPECT_EQ(configured.max_charge_power_kw, std::optional<float>(50.0f));
  EXPECT_NEAR(configured.target_percent, 80.0, 1e-5);
  // The 10 % reserve is the minimum charge of 6 kWh over the 60 kWh battery. Without a minimum the
  // reserve is 5 %, and without vehicle info the target is 95 % with no plugs and no power limit.
  EXPECT_NEAR(configured.reserve_percent, 10.0, 1e-9);
  VehicleChargeInfo no_minimum = vehicle;
  no_minimum.min_charge_kwh.reset();
  EXPECT_EQ(charge_settings_for(no_minimum, 60.0).reserve_percent, 5.0);
  const ChargeSettings unknown = charge_settings_for(std::nullopt, 17.6);
  EXPECT_TRUE(unknown.plug_types.empty());
  EXPECT_FALSE(unknown.max_charge_power_kw);
  EXPECT_EQ(unknown.target_percent, 95.0);
  EXPECT_EQ(unknown.reserve_percent, 5.0);
}

}  // namespace
}  // namespace keplo_router

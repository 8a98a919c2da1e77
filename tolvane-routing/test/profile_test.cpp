/*
 * Checks the EV and car cost models one edge at a time. Helper builders make EdgeRecords with a
 * class, length, posted limit, elevation or toll. Tests price them with compute_cost_inline and
 * compute_energy_inline and compare the result with the same float formula written out, often to
 * the last bit. They cover how EvProfile::from_config clamps and fills its settings, that learned
 * energy factors leave the search cost alone, and toll avoidance by country in both profile kinds.
 * They also check each profile's heuristic against edge costs.
 */
#include <tolvane_routing/profile.hpp>

#include <cmath>

#include <gtest/gtest.h>

namespace tolvane_routing {
namespace {

// An unknown class name, including the empty one, leaves the record's class fields at their
// defaults; the EV profile then prices it as unclassified.
EdgeRecord edge_of(std::string_view road_class, float length_m, std::uint8_t maxspeed_kmh = 0) {
  EdgeRecord edge;
  edge.length_m = length_m;
  edge.maxspeed_kmh = maxspeed_kmh;
  if (const auto code = road_class_code(road_class)) {
    edge.road_class_code = *code;
    edge.road_class = kRoadClassNames[*code];
  }
  return edge;
}

EdgeRecord with_elevation(EdgeRecord edge, float from_m, float to_m) {
  edge.has_elevation = true;
  edge.elev_from_m = from_m;
  edge.elev_to_m = to_m;
  return edge;
}

EdgeRecord with_toll(EdgeRecord edge, std::string_view country) {
  edge.toll = true;
  if (!country.empty()) {
    edge.country_code = static_cast<std::uint8_t>(*country_code_to_bit(country) + 1);
    edge.country = kCountryCodes[edge.country_code - 1u];
  }
  return edge;
}

TEST(EvProfile, DefaultMotorwayKilometreCostsAbout500) {
  const EvProfile ev = EvProfile::from_config({});
  // v = 33.33 m/s: base 180 + aero 185.19 + time 135, factor 1.0.
  const float cost = ev.compute_cost_inline(edge_of("motorway", 1000.0f));
  // Base 180 plus aero 185.19 plus time 135 gives 500.19.
  EXPECT_NEAR(cost, 500.19f, 0.01f);
  // The same formula in the same 32-bit order, to the last bit.
  const float v = 120.0f / 3.6f;
  const float expected = (1000.0f / 1000.0f * 180.0f + 0.0f + 1000.0f * (v * (0.6f * v)) / 3600.0f +
                          1000.0f * 4.5f / v) * 1.0f;
  EXPECT_EQ(cost, expected);
  EXPECT_EQ(ev.name, "ev-default");
}

TEST(EvProfile, PostedLimitLowersEnergySpeedButNotCostSpeed) {
  const EvProfile ev = EvProfile::from_config({});
  // A posted 80 on a motorway leaves the cost unchanged but prices energy at 80 km/h instead of
  // 120.
  EXPECT_EQ(ev.compute_cost_inline(edge_of("motorway", 1000.0f, 80)), ev.compute_cost_inline(edge_of("motorway", 1000.0f)));
  const float v80 = 80.0f / 3.6f;
  EXPECT_EQ(ev.compute_energy_inline(edge_of("motorway", 1000.0f, 80)),
            1000.0f / 1000.0f * 180.0f + 0.0f + 1000.0f * (v80 * (0.6f * v80)) / 3600.0f);
  // A posted limit above the class speed raises the cost speed, capped at the profile's fastest.
  const float v100 = 100.0f / 3.6f;
  // Primary's class speed is below 100, so the posted 100 is used for both the energy and time
  // terms, times primary's class factor 1.05.
  EXPECT_EQ(ev.compute_cost_inline(edge_of("primary", 1000.0f, 100)),
            (180.0f + 0.0f + 1000.0f * (v100 * (0.6f * v100)) / 3600.0f + 1000.0f * 4.5f / v100) * 1.05f);
  // A posted 200 is capped at the profile's fastest, 120, which is the motorway's own speed, so
  // the cost matches the unposted edge.
  EXPECT_EQ(ev.compute_cost_inline(edge_of("motorway", 1000.0f, 200)), ev.compute_cost_inline(edge_of("motorway", 1000.0f)));
}

// The expectations show the clamps: a class factor of 0.5 is raised to 1.0 while 2.0 is kept, and
// the factor map always holds 16 classes. The drive speed factor is held within 0.3 to 1.0, an
// out-degree below 2 becomes 2, and a negative delay becomes 0.
TEST(EvProfile, ConfigurationClampsAndDefaults) {
  EvConfig config;
  config.road_class_factors = {{"residential", 0.5f}, {"primary", 2.0f}};
  config.forecast_drive_speed_factor = 0.1f;
  config.forecast_intersection_min_out_degree = 1u;
  config.forecast_intersection_delay_s = -4.0f;
  config.speed_table = {{"motorway", 140.0f}};
  const EvProfile ev = EvProfile::from_config(config);
  EXPECT_EQ(ev.road_class_factors().at("residential"), 1.0f);
  EXPECT_EQ(ev.road_class_factor("primary"), 2.0f);
  EXPECT_EQ(ev.road_class_factors().size(), 16u);
  EXPECT_EQ(ev.forecast_drive_speed_factor, 0.3f);
  EXPECT_EQ(ev.forecast_intersection_min_out_degree, 2u);
  EXPECT_EQ(ev.forecast_intersection_delay_s, 0.0f);
  // The fastest listed speed, 140, becomes the profile's top speed; the time weight keeps its
  // default of 4.5.
  EXPECT_EQ(ev.max_speed_kmh, 140.0f);
  EXPECT_EQ(ev.time_weight, 4.5f);

  config.forecast_drive_speed_factor = 1.7f;
  config.forecast_intersection_min_out_degree = 0u;
  config.time_weight = 0.0f;
  config.speed_table = {{"motorway", 20.0f}, {"trunk", 10.0f}, {"primary", 10.0f}, {"secondary", 10.0f},
                        {"motorway_link", 10.0f}, {"trunk_link", 10.0f}, {"primary_link", 10.0f},
                        {"secondary_link", 10.0f}, {"tertiary", 10.0f}, {"unclassified", 10.0f}};
  const EvProfile slow = EvProfile::from_config(config);
  EXPECT_EQ(slow.forecast_drive_speed_factor, 1.0f);
  EXPECT_EQ(slow.forecast_intersection_min_out_degree, 2u);
  // The largest listed speed is 20, yet the top speed comes out as 30.
  EXPECT_EQ(slow.max_speed_kmh, 30.0f);
  // No time term: a kilometre of motorway at 20 km/h is base plus a little air.
  const float v = 20.0f / 3.6f;
  EXPECT_EQ(slow.compute_cost_inline(edge_of("motorway", 1000.0f)), 180.0f + 1000.0f * (v * (0.6f * v)) / 3600.0f);
}

TEST(EvProfile, ClassFactorsAndUnclassifiedEdges) {
  const EvProfile ev = EvProfile::from_config({});
  // An edge without a class is looked up as unclassified (40 km/h, factor 1.15).
  EXPECT_EQ(ev.compute_cost_inline(edge_of("", 500.0f)), ev.compute_cost_inline(edge_of("unclassified", 500.0f)));
  EXPECT_EQ(ev.road_class_factor("track"), 1.6f);
  EXPECT_EQ(ev.road_class_factor("bridleway"), 1.18f);
  // Residential costs more than primary over the same 500 m.
  EXPECT_GT(ev.compute_cost_inline(edge_of("residential", 500.0f)), ev.compute_cost_inline(edge_of("primary", 500.0f)));
}

// A 100 m drop over 100 m of road would give negative energy. The expected values show a floor of
// 0.1 at scale 0.5 and 0.3 at scale 3.0, and the cost cannot fall below that floor.
TEST(EvProfile, SteepDownhillEnergyAndCostHaveAFloor) {
  EvProfile ev = EvProfile::from_config({});
  ev.energy_scale = 0.5;
  const EdgeRecord steep = with_elevation(edge_of("residential", 100.0f), 500.0f, 400.0f);
  EXPECT_EQ(ev.compute_energy_inline(steep), 0.1f);
  EXPECT_GE(ev.compute_cost_inline(steep), 0.1f);
  ev.energy_scale = 3.0;
  EXPECT_FLOAT_EQ(ev.compute_energy_inline(steep), 0.3f);
}

TEST(EvProfile, ClimbingEnergyUsesMotorEfficiencyAndLearnedFactors) {
  EvProfile ev = EvProfile::from_config({});
  const EdgeRecord flat = edge_of("primary", 1000.0f);
  const EdgeRecord climb = with_elevation(flat, 100.0f, 200.0f);
  // Rising 100 m at 2000 kg and 9.81 m/s², at 0.9 efficiency, converted from joules to watt-hours:
  // 100·19620/3240 ≈ 605.6 Wh.
  const float climb_wh = 100.0f * (2000.0f * 9.81f) / (0.9f * 3600.0f);
  EXPECT_FLOAT_EQ(ev.compute_energy_inline(climb) - ev.compute_energy_inline(flat), climb_wh);
  // The uphill factor doubles only the climbing part; the flat part cancels in the difference.
  ev.uphill_energy_factor = 2.0;
  EXPECT_FLOAT_EQ(ev.compute_energy_inline(climb) - ev.compute_energy_inline(flat), 2.0f * climb_wh);
  // The learned factors change the energy, never the search cost.
  EXPECT_EQ(ev.compute_cost_inline(climb), EvProfile::from_config({}).compute_cost_inline(climb));
  // Capping speed at 50 km/h lowers the aero term of the flat edge's energy.
  ev.speed_cap_kmh = 50.0f;
  EXPECT_LT(ev.compute_energy_inline(flat), EvProfile::from_config({}).compute_energy_inline(flat));
}

TEST(Profiles, TollAvoidanceMakesTollEdgesImpassableForBothKinds) {
  EvProfile ev = EvProfile::from_config({});
  CarProfile car = CarProfile::car_short();
  const EdgeRecord toll_at = with_toll(edge_of("motorway", 1000.0f), "AT");
  const EdgeRecord toll_ch = with_toll(edge_of("motorway", 1000.0f), "CH");
  const EdgeRecord toll_nowhere = with_toll(edge_of("motorway", 1000.0f), "");

  // An empty map avoids nothing.
  EXPECT_LT(ev.compute_cost_inline(toll_at), kImpassableCost);
  // "CH" is mapped to false and "de" is lowercase, so of these entries only "AT" takes effect.
  ev.set_toll_avoid_countries({{"AT", true}, {"CH", false}, {"de", true}});
  car.set_toll_avoid_countries({{"AT", true}});
  // With "AT" avoided, an Austrian toll edge costs exactly kImpassableCost in both profile kinds.
  EXPECT_EQ(ev.compute_cost_inline(toll_at), kImpassableCost);
  EXPECT_EQ(car.compute_cost_inline(toll_at), kImpassableCost);
  EXPECT_LT(ev.compute_cost_inline(toll_ch), kImpassableCost);
  // A toll edge with no country is never matched by a country key, so it stays passable.
  EXPECT_LT(ev.compute_cost_inline(toll_nowhere), kImpassableCost);
  EXPECT_LT(ev.compute_cost_inline(edge_of("motorway", 1000.0f)), kImpassableCost);  // no toll
  EdgeRecord toll_de = with_toll(edge_of("motorway", 1000.0f), "DE");
  EXPECT_LT(ev.compute_cost_inline(toll_de), kImpassableCost);  // "de" is not "DE"
}

// In shortest mode the cost is the length in metres whatever the class or posted limit, and the
// heuristic is the distance itself.
TEST(CarProfile, ShortestCostsAreLengthsAndTheHeuristicIsDistance) {
  const CarProfile car = CarProfile::car_short();
  EXPECT_EQ(car.name, "car-short");
  EXPECT_TRUE(car.shortest);
  EXPECT_EQ(car.compute_cost_inline(edge_of("motorway", 1234.5f, 50)), 1234.5f);
  EXPECT_EQ(car.compute_cost_inline(edge_of("service", 10.0f)), 10.0f);
  EXPECT_EQ(car.heuristic(5000.0), 5000.0);
  EXPECT_DOUBLE_EQ(car.max_speed_ms(), 30.0 / 3.6);
}

TEST(CarProfile, TimedCostsUseTheSmallerSpeedAndClassFactor) {
  CarProfile car = CarProfile::car_short();
  car.shortest = false;
  car.set_tables({{"primary", 90.0f}}, {{"primary", 1.5f}});
  // 1 km at 90 km/h is 40 s, times factor 1.5, giving 60 s.
  EXPECT_FLOAT_EQ(car.compute_cost_inline(edge_of("primary", 1000.0f)), 1000.0f / 1000.0f / 90.0f * 3600.0f * 1.5f);
  // The smaller of class speed 90 and posted limit 60 is used: 60 s times 1.5 is 90 s.
  EXPECT_FLOAT_EQ(car.compute_cost_inline(edge_of("primary", 1000.0f, 60)), 1.0f / 60.0f * 3600.0f * 1.5f);
  // Classes missing from the tables drive at 30 km/h with factor 1.
  EXPECT_FLOAT_EQ(car.compute_cost_inline(edge_of("residential", 1000.0f)), 120.0f);
  // The heuristic divides distance by the fastest table speed, 90 km/h (25 m/s): 900 m gives 36 s.
  EXPECT_DOUBLE_EQ(car.heuristic(900.0), 900.0 / (90.0 / 3.6));
}

TEST(EvProfile, HeuristicNeverExceedsTheCheapestPossibleEdgeCost) {
  const EvProfile ev = EvProfile::from_config({});
  // The fastest, cheapest edge per metre is a flat motorway; the estimate for its length must not exceed its cost.
  const double length = 1000.0;
  // The estimate of 14.4 base plus 135 time, 149.4, sits far below the 500.19 the edge really
  // costs.
  EXPECT_LE(ev.heuristic(length), static_cast<double>(ev.compute_cost_inline(edge_of("motorway", 1000.0f))));
  EXPECT_DOUBLE_EQ(ev.heuristic(length), 1000.0 * (180.0 * 0.08) / 1000.0 + 1000.0 * 4.5 / (120.0 / 3.6));
}

}  // namespace
}  // namespace tolvane_routing

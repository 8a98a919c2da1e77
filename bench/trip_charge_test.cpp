#include "trip_charge.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace plan_route_bench {
namespace {

TEST(TripCharge, StartsEachTripWithTheChargeThatLeavesTheAimedStops) {
  // 75 kWh, 5 % reserve, charged to 80 %: 56.25 kWh between stops.
  const ChargeAim aim{.capacity_kwh = 75.0,
                      .reserve_percent = 5.0,
                      .target_percent = 80.0,
                      .aim_stops = 2.5,
                      .lowest_start_percent = 20.0,
                      .highest_start_percent = 100.0};
  struct Case {
    double energy_kwh;
    double start_percent;
    double ideal_stops;
    std::size_t predicted_stops;
  };
  const std::vector<Case> cases = {
      // 250 % of the battery: start at 67.5 %, 62.5 % before the first stop, 2.5 × 75 % after.
      {187.5, 67.5, 2.5, 3},
      // Too long for the aim even when starting full.
      {270.0, 100.0, 265.0 / 75.0, 4},
      {300.0, 100.0, 305.0 / 75.0, 5},
      // Too short for the aim even when starting at the lowest charge.
      {75.0, 20.0, 85.0 / 75.0, 2},
      {30.0, 20.0, 25.0 / 75.0, 1},
      // The start charge covers the trip.
      {10.0, 20.0, (100.0 * 10.0 / 75.0 - 15.0) / 75.0, 0},
  };
  for (const Case& c : cases) {
    const StartCharge start = start_charge_for(c.energy_kwh, aim);
    EXPECT_DOUBLE_EQ(start.start_soc_percent, c.start_percent) << c.energy_kwh << " kWh";
    EXPECT_NEAR(start.ideal_stops, c.ideal_stops, 1e-12) << c.energy_kwh << " kWh";
    EXPECT_EQ(start.predicted_stops, c.predicted_stops) << c.energy_kwh << " kWh";
  }
}

TEST(TripCharge, AnAimOfWholeChargesPredictsThatManyStops) {
  const ChargeAim aim{.capacity_kwh = 60.0,
                      .reserve_percent = 5.0,
                      .target_percent = 95.0,
                      .aim_stops = 3.0,
                      .lowest_start_percent = 0.0,
                      .highest_start_percent = 100.0};
  // 3 × 90 % + 70 % of 60 kWh: start at 75 %.
  const StartCharge start = start_charge_for(0.6 * (3 * 90.0 + 70.0), aim);
  EXPECT_NEAR(start.start_soc_percent, 75.0, 1e-9);
  EXPECT_EQ(start.predicted_stops, 3u);
}

TEST(TripCharge, ReadsTheBatteryAPlanWasMadeForFromItsChargeDrop) {
  struct Case {
    double energy_wh;
    double start_percent;
    double arrival_percent;
    std::optional<double> capacity_kwh;
  };
  const std::vector<Case> cases = {
      {52'500.0, 80.0, 10.0, 75.0},
      // A direct plan without stops runs far below empty.
      {300'000.0, 100.0, -300.0, 75.0},
      {1'000.0, 50.0, 50.0, std::nullopt},
      {1'000.0, 50.0, 60.0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto capacity = planned_capacity_kwh(c.energy_wh, c.start_percent, c.arrival_percent);
    ASSERT_EQ(capacity.has_value(), c.capacity_kwh.has_value()) << c.energy_wh;
    if (capacity) {
      EXPECT_NEAR(*capacity, *c.capacity_kwh, 1e-9) << c.energy_wh;
    }
  }
}

}  // namespace
}  // namespace plan_route_bench

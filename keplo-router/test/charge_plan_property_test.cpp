// Random long trips with random cars on a generated region with chargers: every
// plan PlanRouteV2 gives must keep what a driver relies on (see PlanChecker).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include <fmt/format.h>

#include <charger_overlay_build/chargers.hpp>
#include <graph_synth/synth.hpp>
#include <keplo_router/grpc_service.hpp>
#include <keplo_router/plan_check.hpp>
#include <keplo_support/log.hpp>
#include <spine_overlay_build/builder.hpp>
#include <tolvane_routing/geo.hpp>

#include "graph_fixtures.hpp"

namespace keplo_router {
namespace {

using tolvane_routing::testing_support::TempDir;

// Each trip's endpoints must lie at least this far apart by great-circle distance.
constexpr int kTrips = 200;
constexpr double kMinTripKm = 100.0;

// A region of about 40,000 nodes, 220 km across, with its spine overlay and chargers.
class GeneratedRegion : public testing::Test {
 protected:
  // Built once for the whole suite: a graph synthesized with a fixed seed is written and mapped,
  // then the spine overlay and chargers are built from it. Each artifact is written into the
  // temporary directory, and the context is loaded from those three files. The log filter is
  // raised to warn for the run.
  static void SetUpTestSuite() {
    keplo_support::log::install(*keplo_support::log::Filter::parse("warn"));
    dir_ = new TempDir();
    graph_synth::SynthOptions options;
    options.seed = 7;
    options.target_nodes = 40'000;
    options.extent_km = 220.0;
    auto network = graph_synth::generate_network(options);
    ASSERT_TRUE(network) << network.error().to_string();
    const auto graph_path = dir_->path() / "region.graph.bin";
    ASSERT_TRUE(tolvane_routing::write_graph(*network, graph_path));

    auto graph = tolvane_routing::MappedGraph::open(graph_path);
    ASSERT_TRUE(graph) << graph.error().to_string();
    spine_overlay_build::BuildStats stats;
    auto overlay = spine_overlay_build::build_overlay(*graph, {}, stats);
    ASSERT_TRUE(overlay) << overlay.error().to_string();
    const auto overlay_path = dir_->path() / "region.overlay.bin";
    ASSERT_TRUE(spine_overlay::write_overlay(*overlay, overlay_path));
    const auto chargers = charger_overlay_build::place_chargers(*graph, {});
    const auto chargers_path = dir_->write("region.chargers.json", charger_overlay_build::to_json(chargers));

    auto context = SpineRoutingContext::load_with_chargers(graph_path, overlay_path, chargers_path);
    ASSERT_TRUE(context) << context.error().to_string();
    // The static members are raw pointers, so TearDownTestSuite can release the context before the
    // directory holding its files.
    context_ = new std::shared_ptr<const SpineRoutingContext>(*context);
  }

  static void TearDownTestSuite() {
    delete context_;
    delete dir_;
    // Restores the default log filter for the suites that follow.
    keplo_support::log::install(keplo_support::log::Filter::info_default());
  }

  static TempDir* dir_;
  static std::shared_ptr<const SpineRoutingContext>* context_;
};

TempDir* GeneratedRegion::dir_ = nullptr;
std::shared_ptr<const SpineRoutingContext>* GeneratedRegion::context_ = nullptr;

struct RandomCar {
  VehicleChargeInfo vehicle;
  double initial_soc_percent;
};

// Battery 15 to 80 kWh, starting charge 15 to 100 %, charge target 0.6 to 1.0, and one of five
// plug sets. The empty set matches any plug. The 8 % minimum and the 50 kW power limit are each
// drawn on their own, at even odds.
RandomCar random_car(std::mt19937_64& random) {
  static const std::array<std::vector<std::string>, 5> kPlugSets = {
      std::vector<std::string>{}, {"ccs"}, {"ccs", "type2"}, {"chademo"}, {"type2"}};
  std::uniform_real_distribution<double> capacity(15.0, 80.0);
  std::uniform_real_distribution<double> soc(15.0, 100.0);
  std::uniform_real_distribution<double> target(0.6, 1.0);
  std::bernoulli_distribution with_minimum(0.5);
  RandomCar car;
  car.vehicle.battery_capacity_kwh = static_cast<float>(capacity(random));
  car.vehicle.plug_types = kPlugSets[std::uniform_int_distribution<std::size_t>(0, kPlugSets.size() - 1)(random)];
  car.vehicle.charge_target_pct = static_cast<float>(target(random));
  if (with_minimum(random)) car.vehicle.min_charge_kwh = car.vehicle.battery_capacity_kwh * 0.08f;
  if (with_minimum(random)) car.vehicle.max_charge_power_kw = 50.0f;
  car.initial_soc_percent = soc(random);
  return car;
}

TEST_F(GeneratedRegion, EveryPlannedTripKeepsWhatTheDriverReliesOn) {
  const SpineRoutingContext& context = **context_;
  const tolvane_routing::MappedGraph& graph = context.graph;
  const auto profile = std::make_shared<const tolvane_routing::RoutingProfile>(
      tolvane_routing::EvProfile::from_config({}));
  const PlanChecker checker(graph);
  // The fixed seed makes every run plan the same trips and cars.
  std::mt19937_64 random(2026);
  std::uniform_int_distribution<std::uint32_t> any_node(0, graph.node_count() - 1);

  int planned = 0;
  int with_two_or_more_stops = 0;
  std::size_t stops = 0;
  std::size_t stops_below_reserve = 0;
  std::vector<std::string> failures;
  for (int trip = 0; trip < kTrips; ++trip) {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    double km = 0.0;
    // Draws node pairs until the great-circle distance reaches kMinTripKm.
    do {
      from = any_node(random);
      to = any_node(random);
      const auto [from_lat, from_lon] = graph.node_lat_lon(from);
      const auto [to_lat, to_lon] = graph.node_lat_lon(to);
      km = tolvane_routing::great_circle_distance_m(from_lat, from_lon, to_lat, to_lon) / 1000.0;
    } while (km < kMinTripKm);
    const RandomCar car = random_car(random);
    // A service is built per trip because the car's charge data is passed in here.
    const auto service = KeploRouterGrpc::spine_only(*context_, {}, profile, {}, car.vehicle, 80.0);

    PlanRouteRequest request;
    const auto [from_lat, from_lon] = graph.node_lat_lon(from);
    const auto [to_lat, to_lon] = graph.node_lat_lon(to);
    request.mutable_current_position()->set_latitude(from_lat);
    request.mutable_current_position()->set_longitude(from_lon);
    request.mutable_destination()->set_latitude(to_lat);
    request.mutable_destination()->set_longitude(to_lon);
    request.set_initial_soc_percent(car.initial_soc_percent);
    const auto outcome = service->plan_route_v2(request);
    // A failed call aborts the test; an unsuccessful plan only skips the trip, but it counts
    // against the planned share below.
    ASSERT_TRUE(outcome) << outcome.error().error_message();
    if (!outcome->success()) continue;
    ++planned;

    // The reserve is in percent of the battery: with the drawn minimum of 8 % of capacity, e.g. 4
    // kWh of 50 kWh, it is 8; without one it is 5.
    const double reserve = car.vehicle.min_charge_kwh
                               ? static_cast<double>(*car.vehicle.min_charge_kwh / car.vehicle.battery_capacity_kwh) * 100.0
                               : 5.0;
    const PlanCheckReport report = checker.check(*outcome, *profile, context.chargers, car.vehicle.plug_types, reserve);
    for (const std::string& violation : report.violations) {
      failures.push_back(fmt::format("trip {} (nodes {} → {}, {:.0f} km, {:.1f} kWh from {:.0f}%): {}", trip, from, to,
                                     km, car.vehicle.battery_capacity_kwh, car.initial_soc_percent, violation));
    }
    stops += static_cast<std::size_t>(outcome->charge_stops_size());
    stops_below_reserve += report.stops_below_reserve;
    if (outcome->charge_stops_size() >= 2) ++with_two_or_more_stops;
  }
  std::string listed;
  // Only the first ten violations are listed, to keep the failure message short.
  for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 10); ++i) listed += failures[i] + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " broken promises, the first ones:\n" << listed;
  // The trips must exercise charge planning, not only the easy cases.
  EXPECT_GE(planned, kTrips * 9 / 10);
  EXPECT_GE(with_two_or_more_stops, kTrips / 5);
  std::printf("%d of %d trips planned, %zu charge stops (%d trips with two or more), %zu arrivals below the reserve\n",
              planned, kTrips, stops, with_two_or_more_stops, stops_below_reserve);
}

}  // namespace
}  // namespace keplo_router

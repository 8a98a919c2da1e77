#include <gtest/gtest.h>

#include <keplo_router/sim_edges.hpp>
#include <spine_overlay/stitch.hpp>

#include "graph_fixtures.hpp"

namespace keplo_router {
namespace {

using namespace tolvane_routing::testing_support;
using tolvane_routing::GraphDescription;
using tolvane_routing::GraphEdge;

constexpr std::uint8_t kMotorway = 0;
constexpr std::uint8_t kPrimary = 4;
constexpr std::uint8_t kResidential = 11;

GraphEdge edge_of(std::uint32_t from, std::uint32_t to, double length_m, std::uint8_t road_class,
                  std::uint8_t maxspeed_kmh = 0) {
  GraphEdge edge = road(from, to, length_m);
  edge.road_class = road_class;
  edge.maxspeed_kmh = maxspeed_kmh;
  return edge;
}

//  0 ──primary 1000 m──▶ 1 ──residential 300 m, 50 km/h──▶ 2 ──motorway 2000 m, 100→110 m──▶ 3
//  (plus a 5000 m second edge 0 → 1)                         ├──▶ 4
//                                                            └──▶ 5   (node 2 has three ways out)
class SimEdges : public testing::Test {
 protected:
  void SetUp() override {
    GraphDescription graph;
    for (std::int64_t i = 0; i < 6; ++i)
      graph.nodes.push_back({47.0, 9.0 + 0.01 * static_cast<double>(i), 10 + i});
    graph.edges = {edge_of(0, 1, 1000.0, kPrimary),        edge_of(0, 1, 5000.0, kPrimary),
                   edge_of(1, 2, 300.0, kResidential, 50), edge_of(2, 3, 2000.0, kMotorway),
                   edge_of(2, 4, 100.0, kResidential),     edge_of(2, 5, 100.0, kResidential)};
    graph.edges[3].elevation_m = {{100.0f, 110.0f}};
    auto opened = open_bytes(dir_, encode(graph));
    ASSERT_TRUE(opened) << opened.error().to_string();
    graph_.emplace(std::move(*opened));
  }

  TempDir dir_;
  std::optional<tolvane_routing::MappedGraph> graph_;
  tolvane_routing::EvProfile ev_ = tolvane_routing::EvProfile::from_config({});
};

TEST_F(SimEdges, EveryHopWorkedOutByHand) {
  // Path 0 → 1 → 2 → 3, then back to 0 over no edge at all.
  const std::vector<std::uint32_t> path = {0, 1, 2, 3, 0};
  const auto hops = build_sim_edges(*graph_, path, ev_);
  ASSERT_EQ(hops.size(), 4u);

  // Lengths: the lower-id edge of the parallel pair 0 → 1.
  EXPECT_DOUBLE_EQ(hops[0].length_m, 1000.0);
  EXPECT_DOUBLE_EQ(hops[1].length_m, 300.0);
  EXPECT_DOUBLE_EQ(hops[2].length_m, 2000.0);

  // Times: 0.88 × road speed × speed factor, plus a junction delay into node 2.
  //   primary 80 km/h × 0.95 → 66.88 km/h: 1000 m in 53.828 s
  //   residential posted 50 (above its class 30) × 0.78 → 34.32 km/h: 300 m in 31.469 s, + 3 s into node 2
  //   motorway 120 × 1.0 → 105.6 km/h: 2000 m in 68.182 s
  EXPECT_NEAR(hops[0].time_s, 1000.0 / (66.88 / 3.6), 1e-3);
  EXPECT_NEAR(hops[1].time_s, 300.0 / (34.32 / 3.6) + 3.0, 1e-3);
  EXPECT_NEAR(hops[2].time_s, 2000.0 / (105.6 / 3.6), 1e-3);

  // Energy: 180 Wh/km, aero 0.6 × v² × length / 3600 at the lower of posted and class speed,
  // and the climb of 10 m with 2000 kg at 90 % motor efficiency.
  const auto aero_wh = [](double length_m, double kmh) {
    return length_m * 0.6 * (kmh / 3.6) * (kmh / 3.6) / 3600.0;
  };
  EXPECT_NEAR(hops[0].energy_wh, 180.0 + aero_wh(1000.0, 80.0), 1e-3);
  EXPECT_NEAR(hops[1].energy_wh, 54.0 + aero_wh(300.0, 30.0), 1e-3);
  EXPECT_NEAR(hops[2].energy_wh, 360.0 + aero_wh(2000.0, 120.0) + 10.0 * 2000.0 * 9.81 / (0.9 * 3600.0),
              1e-2);

  EXPECT_EQ(hops[3], SimEdge{});
}

TEST_F(SimEdges, TimesSumToTheRouteTotalsUnlessASpeedCapApplies) {
  const std::vector<std::uint32_t> path = {0, 1, 2, 3};
  const tolvane_routing::RoutingProfile profile = ev_;
  double total_s = 0.0;
  for (const SimEdge& hop : build_sim_edges(*graph_, path, profile)) total_s += hop.time_s;
  EXPECT_EQ(total_s, spine_overlay::leg_travel_time_pub(*graph_, path, profile));

  // A 50 km/h cap slows the motorway (105.6 → 50) but not the residential street (34.32), whose
  // junction delay is still chosen by its posted 50 km/h.
  tolvane_routing::EvProfile capped = ev_;
  capped.speed_cap_kmh = 50.0f;
  const auto hops = build_sim_edges(*graph_, path, capped);
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_NEAR(hops[1].time_s, 300.0 / (34.32 / 3.6) + 3.0, 1e-3);
  EXPECT_NEAR(hops[2].time_s, 2000.0 / (50.0 / 3.6), 1e-3);
}

TEST_F(SimEdges, TheCarProfileAndShortPathsGiveNone) {
  EXPECT_TRUE(
      build_sim_edges(*graph_, std::vector<std::uint32_t>{0, 1, 2}, tolvane_routing::CarProfile::car_short())
          .empty());
  EXPECT_TRUE(build_sim_edges(*graph_, std::vector<std::uint32_t>{0}, ev_).empty());
  // A node the graph does not have is a hop without an edge, not a read past the graph.
  EXPECT_EQ(build_sim_edges(*graph_, std::vector<std::uint32_t>{0xFFFFFFFFu, 0}, ev_),
            std::vector<SimEdge>{SimEdge{}});
}

}  // namespace
}  // namespace keplo_router

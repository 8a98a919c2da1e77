/*
 * Tests multi-leg routing and route profiles over small synthetic graphs that are written to a
 * temporary directory. The MultiLegRouting fixture loads a ten-node road and its overlay into a
 * routing context. Its tests check how stops split a trip into legs, how legs are joined and
 * logged, and how a failing leg ends the whole trip. AppendSegment checks the join rule on its
 * own. The RouteProfiles fixture opens a seven-node graph with a gap in it, to check elevation
 * sampling and per-hop speeds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <keplo_router/multi_leg.hpp>
#include <keplo_router/route_profiles.hpp>

#include "overlay_fixtures.hpp"

namespace keplo_router {
namespace {

using namespace spine_overlay::testing_support;
using testing::ElementsAre;

// The road of ten nodes (0 to 9 along latitude 47, 760 m apart) with its three-cluster overlay.
class MultiLegRouting : public testing::Test {
 protected:
  void SetUp() override {
    // The encoded graph and overlay go into files in the temp dir, and the context is loaded from
    // those paths; the third argument is left empty.
    auto context = SpineRoutingContext::load_with_chargers(
        dir_.write("graph.bin", encode(road_of_ten())),
        dir_.write("overlay.bin", spine_overlay::encode_overlay(three_clusters())), std::nullopt);
    // A fatal failure here stops the test body from running, so no test ever sees a null context_
    // from a failed load.
    ASSERT_TRUE(context) << context.error().to_string();
    context_ = *context;
  }

  // Gives the longitude of a node on the road, so node 6 lies at 9.06. The 0.01-degree steps are
  // the 760 m used in the length checks.
  static double lon_of(std::uint32_t node) { return 9.0 + 0.01 * node; }

  TempDir dir_;
  std::shared_ptr<const SpineRoutingContext> context_;
  const tolvane_routing::RoutingProfile shortest_ = tolvane_routing::CarProfile::car_short();
};

// Leg i goes from the previous point to stop i, and the last leg goes to the destination. Each
// stop's node hint becomes the end hint of one leg and the start hint of the next. The start hint
// 5 only opens the first leg, and the end hint 9 only closes the last.
TEST_F(MultiLegRouting, LegsRunFromStartThroughEachStopToTheDestination) {
  const std::vector<RouteStop> stops = {{1.0, 2.0, 7u}, {3.0, 4.0, std::nullopt}};
  EXPECT_THAT(
      build_leg_requests(5u, stops, 9u, 10.0, 20.0, 30.0, 40.0),
      ElementsAre(LegRequest{5u, 10.0, 20.0, 1.0, 2.0, 7u}, LegRequest{7u, 1.0, 2.0, 3.0, 4.0, std::nullopt},
                  LegRequest{std::nullopt, 3.0, 4.0, 30.0, 40.0, 9u}));
  // With no stops, the trip is a single leg from start to destination, keeping both hints.
  EXPECT_THAT(build_leg_requests(std::nullopt, {}, std::nullopt, 10.0, 20.0, 30.0, 40.0),
              ElementsAre(LegRequest{std::nullopt, 10.0, 20.0, 30.0, 40.0, std::nullopt}));
}

// Nodes 1 to 6 are five hops of 760 m, so 3800 m, which the log rounds to "3.8 km".
TEST_F(MultiLegRouting, OneLegWithoutStops) {
  const LogCapture log;
  auto trip = route_multi_leg(context_.get(), std::nullopt, {}, std::nullopt, 47.0, lon_of(1), 47.0,
                              lon_of(6), shortest_);
  ASSERT_TRUE(trip) << trip.error();
  EXPECT_THAT(trip->route.nodes, ElementsAre(1u, 2u, 3u, 4u, 5u, 6u));
  EXPECT_THAT(trip->route.osm_ids, ElementsAre(101, 102, 103, 104, 105, 106));
  // A single leg ends where the route ends, so its cumulative distance equals the total length.
  EXPECT_THAT(trip->leg_end_distances_m, ElementsAre(trip->route.length_m));
  EXPECT_DOUBLE_EQ(trip->route.length_m, 5 * 760.0);
  EXPECT_TRUE(
      log.contains(" INFO keplo_router::grpc_service:   leg 0: (47.0000,9.0100)[node=None]→(47.0000,9.0600)"
                   "[node=None] = 3.8 km, 0 Wh, "))
      << log.text();
  EXPECT_TRUE(log.contains(
      " INFO keplo_router::grpc_service:     path: 6 nodes, first=1 (47.00000,9.01000) (no hint), "
      "last=6 (47.00000,9.06000) (no hint)\n"))
      << log.text();
  EXPECT_FALSE(log.contains("leg 1:"));
}

// Both stops sit on node 4, so leg 1 runs from node 4 to node 4. The joined path must not repeat
// node 4.
TEST_F(MultiLegRouting, LegsMeetingAtAStopShareItsNodeOnce) {
  const LogCapture log;
  const std::vector<RouteStop> stops = {{47.0, lon_of(4), 4u}, {47.0, lon_of(4), 4u}};
  auto trip = route_multi_leg(context_.get(), 1u, stops, 8u, 47.0, lon_of(1), 47.0, lon_of(8), shortest_);
  ASSERT_TRUE(trip) << trip.error();
  EXPECT_THAT(trip->route.nodes, ElementsAre(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));
  EXPECT_THAT(trip->route.osm_ids, ElementsAre(101, 102, 103, 104, 105, 106, 107, 108));
  EXPECT_EQ(trip->leg_end_distances_m.size(), 3u);
  // Leg end distances are cumulative: 3 hops give 2280 m, the empty leg adds 0, and leg 2 adds 4
  // hops (3040 m) for 5320 m.
  EXPECT_DOUBLE_EQ(trip->leg_end_distances_m[0], 3 * 760.0);
  EXPECT_DOUBLE_EQ(trip->leg_end_distances_m[1], 3 * 760.0);  // the stop repeated: a leg of no length
  EXPECT_DOUBLE_EQ(trip->leg_end_distances_m[2], 7 * 760.0);
  EXPECT_DOUBLE_EQ(trip->route.length_m, 7 * 760.0);
  EXPECT_TRUE(
      log.contains("  leg 0: (47.0000,9.0100)[node=Some(1)]→(47.0000,9.0400)[node=Some(4)] = 2.3 km, 0 Wh, "))
      << log.text();
  EXPECT_TRUE(log.contains(
      "    path: 4 nodes, first=1 (47.00000,9.01000) ✓match, last=4 (47.00000,9.04000) ✓match\n"))
      << log.text();
  EXPECT_TRUE(
      log.contains("  leg 2: (47.0000,9.0400)[node=Some(4)]→(47.0000,9.0800)[node=Some(8)] = 3.0 km, 0 Wh, "))
      << log.text();
}

// Leg 0 reaches node 3 and is logged. Leg 1 must end at longitude 9.4, about 23 km past node 9, so
// it fails before any log line for it.
TEST_F(MultiLegRouting, AFailingLegFailsTheTripWithItsError) {
  // The middle stop lies far out of the network.
  const std::vector<RouteStop> stops = {{47.0, lon_of(3), std::nullopt}, {47.0, 9.4, std::nullopt}};
  const LogCapture log;
  auto trip = route_multi_leg(context_.get(), std::nullopt, stops, std::nullopt, 47.0, lon_of(0), 47.0,
                              lon_of(9), shortest_);
  ASSERT_FALSE(trip);
  // The failing leg's bad point is its end, so the error names "end" even though the point is a
  // stop.
  EXPECT_EQ(trip.error(), "spine-first: no routable global-graph node within 5000 m of end");
  EXPECT_TRUE(log.contains("leg 0:"));
  EXPECT_FALSE(log.contains("leg 1:"));

  // A null context fails before any leg is built.
  auto without_context =
      route_multi_leg(nullptr, std::nullopt, {}, std::nullopt, 47.0, lon_of(0), 47.0, lon_of(9), shortest_);
  ASSERT_FALSE(without_context);
  EXPECT_EQ(without_context.error(),
            "no spine routing context loaded (--spine-global-graph + --spine-overlay required)");
}

// Each call adds one segment's length to the running total and appends its sim edges unchanged.
// Its node and OSM id lists are each joined by dropping a first entry that equals the current last
// entry.
TEST(AppendSegment, JoinsAtASharedEndAndKeepsSimEdgesAsTheyAre) {
  std::vector<std::int64_t> osm_ids;
  std::vector<std::uint32_t> nodes;
  std::vector<SimEdge> sim_edges;
  double length_m = 0.0;
  const auto segment = [](std::vector<std::int64_t> ids, std::vector<std::uint32_t> path, double length) {
    DistanceRouteResult route;
    route.osm_ids = std::move(ids);
    route.nodes = std::move(path);
    route.length_m = length;
    return route;
  };
  const std::vector<SimEdge> first_hops = {{100.0, 10.0, 20.0}, {50.0, 5.0, 8.0}};
  append_segment(osm_ids, nodes, sim_edges, length_m, segment({10, 11, 12}, {0, 1, 2}, 150.0), first_hops);
  // Shares node 2 but not its OSM id: each list is joined on its own.
  append_segment(osm_ids, nodes, sim_edges, length_m, segment({99, 13}, {2, 3}, 70.0), {{{70.0, 7.0, 9.0}}});
  // Node 5 differs from the last node 3, so both nodes are kept. OSM id 13 equals the last id, so
  // it is dropped. This gives 150 + 70 + 30 = 250 m in total.
  append_segment(osm_ids, nodes, sim_edges, length_m, segment({13, 14}, {5, 6}, 30.0), {});
  EXPECT_THAT(osm_ids, ElementsAre(10, 11, 12, 99, 13, 14));
  EXPECT_THAT(nodes, ElementsAre(0u, 1u, 2u, 3u, 5u, 6u));
  EXPECT_THAT(sim_edges, ElementsAre(first_hops[0], first_hops[1], SimEdge{70.0, 7.0, 9.0}));
  EXPECT_DOUBLE_EQ(length_m, 250.0);
}

// 0 ─100 m─ 1 ─150 m, 10→12 m─ 2 ─100 m, 12→13 m─ 3    4 ─250 m─ 5 ─50 m, 20→21 m─ 6
//   50 km/h      no limit           80 km/h       (no edge 3 → 4)  100 km/h       30 km/h
class RouteProfiles : public testing::Test {
 protected:
  // Builds the graph drawn above. Node i carries OSM id i, and the edges run only from i to i + 1.
  void SetUp() override {
    tolvane_routing::GraphDescription graph;
    for (std::int64_t i = 0; i < 7; ++i)
      graph.nodes.push_back({47.0, 9.0 + 0.01 * static_cast<double>(i), i});
    const auto edge = [](std::uint32_t from, double length_m, std::uint8_t maxspeed,
                         std::optional<std::pair<float, float>> elevation) {
      // The maxspeed value 0 stands for "no limit" in the speed checks below.
      auto e = road(from, from + 1, length_m);
      e.maxspeed_kmh = maxspeed;
      e.elevation_m = elevation;
      return e;
    };
    graph.edges = {edge(0, 100.0, 50, std::nullopt), edge(1, 150.0, 0, {{10.0f, 12.0f}}),
                   edge(2, 100.0, 80, {{12.0f, 13.0f}}), edge(4, 250.0, 100, std::nullopt),
                   edge(5, 50.0, 30, {{20.0f, 21.0f}})};
    auto opened = open_bytes(dir_, encode(graph));
    ASSERT_TRUE(opened) << opened.error().to_string();
    graph_.emplace(std::move(*opened));
  }

  TempDir dir_;
  std::optional<tolvane_routing::MappedGraph> graph_;
  // The path crosses the hop 3 → 4, which has no edge, to check that a missing edge adds neither
  // distance nor a sample.
  const std::vector<std::uint32_t> path_ = {0, 1, 2, 3, 4, 5, 6};
};

TEST_F(RouteProfiles, ElevationIsSampledAtEdgeEndsAndAfterTwoHundredMetres) {
  // Edge 1 → 2 is the first with elevation: its start too. Edge 2 → 3 follows at once: its end only.
  // 3 → 4 has no edge and adds nothing; edge 5 → 6 starts 250 m after the last sample: its start too.
  EXPECT_THAT(
      build_elevation_profile(path_, &*graph_),
      ElementsAre(ElevationPoint{100.0, 10.0}, ElevationPoint{250.0, 12.0}, ElevationPoint{350.0, 13.0},
                  ElevationPoint{600.0, 20.0}, ElevationPoint{650.0, 21.0}));
  // The only edge on this path has no elevation, so no point is sampled.
  EXPECT_TRUE(build_elevation_profile(std::vector<std::uint32_t>{0, 1}, &*graph_).empty());
}

TEST_F(RouteProfiles, SpeedsHaveOneEntryPerHopAndZeroWhereThereIsNoLimitOrNoEdge) {
  // Seven nodes give six hops. The 0 at hop 1 is the edge's own "no limit", and the 0 at hop 3 is
  // the missing edge 3 → 4.
  EXPECT_THAT(build_segment_speeds(path_, &*graph_), ElementsAre(50u, 0u, 80u, 0u, 100u, 30u));
}

// Without a graph, or with fewer than two nodes, there is no hop to read, so both builders return
// empty lists.
TEST_F(RouteProfiles, NoGraphOrOneNodeGivesEmptyProfiles) {
  EXPECT_TRUE(build_elevation_profile(path_, nullptr).empty());
  EXPECT_TRUE(build_segment_speeds(path_, nullptr).empty());
  EXPECT_TRUE(build_elevation_profile(std::vector<std::uint32_t>{1}, &*graph_).empty());
  EXPECT_TRUE(build_segment_speeds(std::vector<std::uint32_t>{1}, &*graph_).empty());
}

}  // namespace
}  // namespace keplo_router

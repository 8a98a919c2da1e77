#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <keplo_router/charger_projection.hpp>
#include <limits>
#include <random>
#include <tolvane_routing/geo.hpp>

#include "graph_fixtures.hpp"

namespace keplo_router {
namespace {

using namespace tolvane_routing::testing_support;
using routing_store::ChargerRecord;
using testing::ElementsAre;
using testing::Field;

TEST(ProjectionSampling, StrideFollowsTheRouteLengthWithinItsBounds) {
  struct Case {
    std::size_t nodes;
    double length_m;
    ProjectionSampling expected;
  };
  const Case cases[] = {
      {120, 30000.0, {2, 20}},      // 60 chunks of 500 m
      {10000, 20000.0, {50, 200}},  // 40 chunks: 250 nodes each, at most 50
      {2, 100.0, {2, 20}},          // shorter than one chunk: one chunk
      {5, 1e12, {1, 20}},           // more chunks than nodes: every node
      {7, std::numeric_limits<double>::quiet_NaN(), {7, 28}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(projection_sampling(c.nodes, c.length_m), c.expected)
        << c.nodes << " nodes, " << c.length_m << " m";
  }
}

// A two-way primary road of 120 nodes due east along latitude 47, 0.001° (about 76 m) apart,
// whose hops 30 to 49 carry the flag of a motorway carriageway: nodes 31 to 49 are inner.
// The charger search samples every 6th node (9 km in 18 chunks) and looks 24 nodes around an
// inner node for another attachment.
class ChargerProjection : public testing::Test {
 protected:
  static constexpr std::uint32_t kNodes = 120;

  void SetUp() override {
    tolvane_routing::GraphDescription graph;
    for (std::uint32_t i = 0; i < kNodes; ++i)
      graph.nodes.push_back({47.0, 9.0 + 0.001 * i, 500 + std::int64_t{i}});
    for (std::uint32_t i = 0; i + 1 < kNodes; ++i) {
      for (auto edge : {road(i, i + 1, 76.0), road(i + 1, i, 76.0)}) {
        edge.road_class = 4;
        edge.flag_bit1 = i >= 30 && i < 50;
        graph.edges.push_back(edge);
      }
    }
    // Two nodes on a track of their own 2.2 km north stretch the snapping grid over the chargers.
    graph.nodes.push_back({47.02, 9.0, 1});
    graph.nodes.push_back({47.02, 9.119, 2});
    graph.edges.push_back(road(kNodes, kNodes + 1, 9000.0));
    graph.edges.push_back(road(kNodes + 1, kNodes, 9000.0));
    auto opened = open_bytes(dir_, encode(graph));
    ASSERT_TRUE(opened) << opened.error().to_string();
    graph_.emplace(std::move(*opened));
    for (std::uint32_t i = 0; i < kNodes; ++i) path_.push_back(i);
  }

  // A CCS charger `metres_north` of path node `node`.
  static ChargerRecord charger_near(std::int64_t id, std::uint32_t node, double metres_north,
                                    float power_kw = 50.0f) {
    ChargerRecord charger;
    charger.id = id;
    charger.lat = 47.0 + metres_north / 6371000.0 * 180.0 / M_PI;
    charger.lon = static_cast<double>(static_cast<float>(9.0 + 0.001 * node));
    charger.connector_offers = {{"ccs", 1, power_kw}};
    return charger;
  }

  // What the projection measures: great-circle steps between the stored node positions.
  double along_m(std::uint32_t node) const {
    double total = 0.0;
    for (std::uint32_t i = 0; i < node; ++i) {
      const auto [lat_a, lon_a] = graph_->node_lat_lon(i);
      const auto [lat_b, lon_b] = graph_->node_lat_lon(i + 1);
      total += tolvane_routing::great_circle_distance_m(lat_a, lon_a, lat_b, lon_b);
    }
    return total;
  }
  double offset_m(const ChargerRecord& charger, std::uint32_t node) const {
    const auto [lat, lon] = graph_->node_lat_lon(node);
    return tolvane_routing::great_circle_distance_m(charger.lat, charger.lon, lat, lon);
  }

  std::vector<RouteStation> project(const std::vector<ChargerRecord>& chargers, double corridor_m = 1000.0,
                                    const std::vector<std::string>& plugs = {"ccs"},
                                    std::optional<float> limit_kw = std::nullopt) const {
    return project_chargers_onto_route(*graph_, path_, chargers, plugs, limit_kw, corridor_m);
  }

  TempDir dir_;
  std::optional<tolvane_routing::MappedGraph> graph_;
  std::vector<std::uint32_t> path_;
};

TEST_F(ChargerProjection, StationsAreAttachedToTheNearestPathNodeAndSortedAlongTheRoute) {
  // Given in reverse order; node 9 lies between two samples (6 and 12), so only the fine search finds it.
  ChargerRecord far = charger_near(2, 100, 300.0, 150.0f);
  far.network = "Network";
  ChargerRecord near = charger_near(1, 9, 200.0);
  near.operator_name = "Operator";
  near.network = "Network";
  const auto stations = project({far, near});
  ASSERT_EQ(stations.size(), 2u);

  const RouteStation& first = stations[0];
  EXPECT_EQ(first.station_id, 1);
  EXPECT_EQ(first.station_label, "Operator");
  EXPECT_EQ(first.node, std::optional<std::uint32_t>(9));
  EXPECT_DOUBLE_EQ(first.distance_along_m, along_m(9));
  EXPECT_DOUBLE_EQ(first.offset_m, offset_m(near, 9));
  EXPECT_NEAR(first.offset_m, 200.0, 1.0);
  EXPECT_EQ(first.latitude, near.lat);
  EXPECT_EQ(first.longitude, near.lon);
  EXPECT_EQ(first.station_plug_display, "CCS 50 kW");
  EXPECT_EQ(first.station_plug_power_kw, 50.0);
  EXPECT_FALSE(first.is_user_requested);

  EXPECT_EQ(stations[1].station_label, "Network");
  EXPECT_DOUBLE_EQ(stations[1].distance_along_m, along_m(100));
  EXPECT_EQ(project({charger_near(7, 60, 100.0)})[0].station_label, "Station #7");
}

TEST_F(ChargerProjection, ChargersOutsideTheCorridorOrAwayFromLocalRoadsAreDropped) {
  EXPECT_TRUE(project({charger_near(1, 15, 1200.0)}, 1000.0).empty());
  // Within a 2 km corridor, but the nearest local road node is 1.7 km away, beyond the 1.5 km snap.
  EXPECT_TRUE(project({charger_near(1, 15, 1700.0)}, 2000.0).empty());
  EXPECT_THAT(project({charger_near(1, 15, 1400.0)}, 2000.0),
              ElementsAre(Field(&RouteStation::station_id, 1)));
}

TEST_F(ChargerProjection, PlugsAndPowerLimitDecideUsability) {
  ChargerRecord type2 = charger_near(1, 20, 100.0);
  type2.connector_offers = {{"type2", 2, 22.0f}};
  const ChargerRecord ccs = charger_near(2, 60, 100.0, 150.0f);
  EXPECT_THAT(project({type2, ccs}), ElementsAre(Field(&RouteStation::station_id, 2)));
  EXPECT_EQ(project({type2, ccs}, 1000.0, {}).size(), 2u);
  const auto limited = project({ccs}, 1000.0, {"ccs"}, 50.0f);
  ASSERT_EQ(limited.size(), 1u);
  EXPECT_EQ(limited[0].station_plug_power_kw, 50.0);
}

TEST_F(ChargerProjection, AChargerBesideTheCarriagewayIsAttachedToTheNearestNodeOffIt) {
  // Nearest path node 41 is inner; of the outer nodes within 24, node 50 (9 nodes on) is nearer than node 30
  // (11 back).
  const ChargerRecord beside = charger_near(1, 41, 100.0);
  const auto stations = project({beside});
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_DOUBLE_EQ(stations[0].distance_along_m, along_m(50));
  EXPECT_DOUBLE_EQ(stations[0].offset_m, offset_m(beside, 50));
  EXPECT_EQ(stations[0].node, std::optional<std::uint32_t>(41));  // snapped where it stands

  // That node lies about 690 m away: outside a 600 m corridor, although node 41 is within it.
  EXPECT_TRUE(project({beside}, 600.0).empty());
}

TEST_F(ChargerProjection, StationsCloserThanTwoKilometresKeepTheBetterOne) {
  // Nodes 60, 80 and 100 lie about 1.52 km apart.
  EXPECT_THAT(project({charger_near(1, 60, 100.0, 50.0f), charger_near(2, 80, 100.0, 150.0f)}),
              ElementsAre(Field(&RouteStation::station_id, 2)));
  // Equal power: the one nearer the road; on a tie too, the one already kept.
  EXPECT_THAT(project({charger_near(1, 60, 300.0), charger_near(2, 80, 100.0)}),
              ElementsAre(Field(&RouteStation::station_id, 2)));
  EXPECT_THAT(project({charger_near(1, 60, 100.0), charger_near(2, 80, 100.0)}),
              ElementsAre(Field(&RouteStation::station_id, 1)));
  // The winner's own place is the reference for the next one: 100 competes with 80, not with 60.
  EXPECT_THAT(project({charger_near(1, 60, 100.0, 50.0f), charger_near(2, 80, 100.0, 150.0f),
                       charger_near(3, 100, 100.0, 100.0f)}),
              ElementsAre(Field(&RouteStation::station_id, 2)));
  EXPECT_THAT(project({charger_near(1, 20, 100.0), charger_near(2, 60, 100.0)}),
              ElementsAre(Field(&RouteStation::station_id, 1), Field(&RouteStation::station_id, 2)));
}

TEST_F(ChargerProjection, ShortPathsAndEmptyListsGiveNothing) {
  EXPECT_TRUE(project({}).empty());
  EXPECT_TRUE(project_chargers_onto_route(*graph_, std::vector<std::uint32_t>{9},
                                          std::vector<ChargerRecord>{charger_near(1, 9, 10.0)}, {},
                                          std::nullopt, 1000.0)
                  .empty());
}

// A 60 × 60 lattice of two-way streets about 150 m apart, some of them flagged, a
// snake of a path through it, and chargers strewn over and around it: ruling out
// distant chargers early must change nothing.
TEST(ChargerProjectionFilter, GivesTheSameStationsAsSearchingEveryCharger) {
  constexpr std::uint32_t kSide = 60;
  std::mt19937_64 random(12);
  tolvane_routing::GraphDescription graph;
  for (std::uint32_t row = 0; row < kSide; ++row) {
    for (std::uint32_t col = 0; col < kSide; ++col) {
      graph.nodes.push_back({46.5 + 0.0013 * row, 7.2 + 0.002 * col, std::int64_t{row} * kSide + col + 1});
    }
  }
  const auto link = [&](std::uint32_t a, std::uint32_t b) {
    const bool flagged = random() % 3 == 0;
    for (auto edge : {road(a, b, 150.0), road(b, a, 150.0)}) {
      edge.road_class = 11;
      edge.flag_bit1 = flagged;
      graph.edges.push_back(edge);
    }
  };
  for (std::uint32_t row = 0; row < kSide; ++row) {
    for (std::uint32_t col = 0; col < kSide; ++col) {
      if (col + 1 < kSide) link(row * kSide + col, row * kSide + col + 1);
      if (row + 1 < kSide) link(row * kSide + col, (row + 1) * kSide + col);
    }
  }
  TempDir dir;
  auto opened = open_bytes(dir, encode(graph));
  ASSERT_TRUE(opened) << opened.error().to_string();

  // A snake from row and column 10 to row 46, inside the lattice (so that the snapping grid reaches
  // around its ends): along a row, four rows up, back along the next.
  std::vector<std::uint32_t> path;
  for (std::uint32_t row = 10; row <= 46; row += 4) {
    const bool eastward = (row - 10) / 4 % 2 == 0;
    for (std::uint32_t step = 0; step <= 40; ++step)
      path.push_back(row * kSide + (eastward ? 10 + step : 50 - step));
    if (row == 46) break;
    for (std::uint32_t up = 1; up < 4; ++up) path.push_back((row + up) * kSide + (eastward ? 50 : 10));
  }

  std::uniform_real_distribution<double> lat(46.45, 46.63);
  std::uniform_real_distribution<double> lon(7.13, 7.39);
  std::vector<ChargerRecord> chargers(600);
  const float powers[] = {11.0f, 22.0f, 50.0f, 150.0f};
  for (std::size_t i = 0; i < chargers.size(); ++i) {
    chargers[i].id = static_cast<std::int64_t>(i);
    chargers[i].lat = lat(random);
    chargers[i].lon = lon(random);
    chargers[i].connector_offers = {{i % 5 == 0 ? "type2" : "ccs", 1, powers[random() % 4]}};
  }

  // Rings around both ends of the path, outside every box of path nodes: there the distance
  // bound is all that decides, so a bound that overestimated would drop stations.
  for (const std::uint32_t end : {path.front(), path.back()}) {
    const auto [end_lat, end_lon] = opened->node_lat_lon(end);
    const double outward = end == path.front() ? -1.0 : 1.0;
    for (int step = 1; step <= 12; ++step) {
      ChargerRecord charger;
      charger.id = static_cast<std::int64_t>(chargers.size());
      charger.lat = end_lat + outward * step * 0.0009 + 0.0003;
      charger.lon = end_lon + outward * step * 0.0006;
      charger.connector_offers = {{"ccs", 1, 50.0f}};
      chargers.push_back(charger);
    }
  }

  std::size_t stations = 0;
  for (const double corridor_m : {150.0, 700.0, 2500.0, 9000.0}) {
    for (const auto& plugs : {std::vector<std::string>{}, std::vector<std::string>{"ccs"}}) {
      const auto fast = project_chargers_onto_route(*opened, path, chargers, plugs, std::nullopt, corridor_m);
      EXPECT_EQ(fast, project_chargers_onto_route_reference(*opened, path, chargers, plugs, std::nullopt,
                                                            corridor_m))
          << "corridor " << corridor_m << " m, " << plugs.size() << " plugs";
      stations += fast.size();
    }
  }
  EXPECT_GT(stations, 20u);
}

}  // namespace
}  // namespace keplo_router

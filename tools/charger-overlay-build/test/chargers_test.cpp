/*
 * Tests both charger sources against what the server's parser reads back. The OSM test writes a
 * small XML extract to a temporary directory and checks offers, derived powers and flags. The
 * placement test builds a small block graph with one motorway link, checks that a fast park
 * appears at the exit and town chargers elsewhere, and checks that the same seed gives the same
 * JSON.
 */
#include <charger_overlay_build/chargers.hpp>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph_fixtures.hpp"

namespace charger_overlay_build {
namespace {

using namespace tolvane_routing::testing_support;
using routing_store::ConnectorOffer;

// Node 13 is a parking node, so two records are expected. Their order follows the file.
TEST(ChargersFromOsm, SocketsBecomeOffersAndTheFileReadsBack) {
  const TempDir dir;
  const auto extract = dir.write("stations.osm", R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6">
  <node id="11" version="1" lat="47.14" lon="9.52">
    <tag k="amenity" v="charging_station"/>
    <tag k="socket:type2_combo" v="4"/><tag k="socket:type2_combo:output" v="150 kW"/>
    <tag k="socket:type2" v="2"/><tag k="socket:type2:output" v="22 kW"/>
    <tag k="operator" v="LKW"/><tag k="network" v="LIE-LADEN"/>
  </node>
  <node id="12" version="1" lat="47.15" lon="9.51">
    <tag k="amenity" v="charging_station"/><tag k="socket:schuko" v="yes"/><tag k="maxpower" v="3700 W"/>
  </node>
  <node id="13" version="1" lat="47.16" lon="9.50"><tag k="amenity" v="parking"/></node>
</osm>
)");
  auto records = chargers_from_osm(extract);
  ASSERT_TRUE(records) << records.error().to_string();
  ASSERT_EQ(records->size(), 2u);
  const auto& fast = (*records)[0];
  EXPECT_EQ(fast.id, 11);
  EXPECT_EQ(fast.source, "osm");
  EXPECT_THAT(fast.connector_offers,
              testing::ElementsAre(ConnectorOffer{"type2", 2, 22.0f}, ConnectorOffer{"ccs", 4, 150.0f}));
  EXPECT_EQ(fast.power_kw, 150.0f);
  EXPECT_EQ(fast.type2_max_kw, 22.0f);
  EXPECT_EQ(fast.plug_types, "type2,ccs");
  EXPECT_TRUE(fast.is_fast_dc);
  EXPECT_TRUE(fast.is_fast_ac);
  EXPECT_EQ(fast.operator_name, "LKW");
  const auto& slow = (*records)[1];
  // "yes" parses to count 0, raised to 1, and with no output tag the power is 0 kW.
  EXPECT_THAT(slow.connector_offers, testing::ElementsAre(ConnectorOffer{"schuko", 1, 0.0f}));
  // The schuko offer gives 0 kW, so only maxpower "3700 W" sets the station power, as 3.7.
  EXPECT_FLOAT_EQ(*slow.power_kw, 3.7f);
  EXPECT_FALSE(slow.is_fast_dc);

  // What the tool writes is what the server reads.
  auto reread = routing_store::parse_charger_overlay_records(to_json(*records));
  ASSERT_TRUE(reread) << reread.error().to_string();
  // Full equality means every field, nulls included, survives to_json and the server's parser.
  EXPECT_EQ(*reread, *records);
}

TEST(PlacedChargers, FastChargersAtMotorwayExitsAndSlowerOnesInTown) {
  //  0 → 1 → 2 motorway link into a primary road; the rest residential.
  tolvane_routing::GraphDescription graph = small_block();
  graph.edges[0].road_class = 1;                // 0 → 1: motorway link
  for (std::size_t e = 1; e < graph.edges.size(); ++e) graph.edges[e].road_class = 11;
  graph.edges[2].road_class = 4;                // 1 → 0 as primary, so node 1 has a local road out
  const TempDir dir;
  auto opened = open_bytes(dir, encode(graph));
  ASSERT_TRUE(opened);
  // A spacing of 1 makes every draw divisible, so each residential node that is not an exit gets a
  // town charger.
  const auto placed = place_chargers(*opened, {.seed = 1, .town_spacing_nodes = 1});
  ASSERT_FALSE(placed.empty());
  const auto at_exit = std::ranges::find_if(placed, [](const auto& r) { return r.is_fast_dc && r.network == "Highway Fast"; });
  ASSERT_NE(at_exit, placed.end());
  // The 0.001 tolerance covers the 0.00005 degree bay offset added by made_up.
  EXPECT_NEAR(at_exit->lat, opened->node_lat_lon(1).first, 0.001);
  // Every exit park has ccs at 150 or 300 kW, so its station power is at least 150.
  EXPECT_GE(at_exit->power_kw.value_or(0.0f), 150.0f);
  EXPECT_TRUE(std::ranges::any_of(placed, [](const auto& r) { return r.network == "Town Power"; }));
  auto reread = routing_store::parse_charger_overlay_records(to_json(placed));
  ASSERT_TRUE(reread) << reread.error().to_string();
  EXPECT_EQ(reread->size(), placed.size());
  // The same seed places the same chargers.
  EXPECT_EQ(to_json(place_chargers(*opened, {.seed = 1, .town_spacing_nodes = 1})), to_json(placed));
}

}  // namespace
}  // namespace charger_overlay_build

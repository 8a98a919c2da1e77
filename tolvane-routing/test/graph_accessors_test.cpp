/*
 * Tests how MappedGraph decodes graphs written by the test encoder: edge records across format
 * versions, node data, edge lookups, country codes and label pools. Several tests patch the
 * encoded bytes at computed offsets to make damaged or relabelled files. They then check that
 * opening still succeeds with the affected data absent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph_fixtures.hpp"

namespace tolvane_routing {
namespace {

using namespace testing_support;

// Throws with the decoder's error text, so a test that cannot open its graph fails with the reason
// rather than on an empty result.
MappedGraph open_ok(const TempDir& dir, const std::string& bytes) {
  auto graph = open_bytes(dir, bytes);
  if (!graph) throw std::runtime_error(graph.error().to_string());
  return std::move(*graph);
}

// Edge 0 sets every field to a non-default value, so a field read from the wrong bits shows up as
// a mismatch.
TEST(EdgeRecord, DecodesEveryFieldOfAVersion7Record) {
  GraphDescription graph = small_block();
  GraphEdge& e = graph.edges[0];
  e.length_m = 12.3;
  e.road_class = 0;
  e.maxspeed_kmh = 120;
  e.toll = true;
  e.flag_bit1 = true;
  e.elevation_m = {{100.5, 120.0}};
  e.access = 4;
  e.country = country_file_code("LI");
  e.ref = graph.refs.intern("A13");
  e.name = graph.names.intern("Hauptstrasse");
  e.destination = graph.destinations.intern("Chur");
  e.destination_ref = graph.destinations.intern("A13;E43");
  e.lanes = 3;
  graph.edges[1].length_m = 7000.5;  // too long for 16-bit decimetres
  graph.edges[2].force_long_length = true;
  graph.edges[2].length_m = 50.0;
  graph.edges[3].road_class = 14;
  graph.edges[3].country = 47;

  const TempDir dir;
  const MappedGraph g = open_ok(dir, encode(graph));
  const EdgeRecord r = g.edge(0);
  EXPECT_EQ(r.target, 1u);
  EXPECT_EQ(r.length_m, 12.3f);
  EXPECT_EQ(r.road_class, "motorway");
  EXPECT_EQ(r.maxspeed_kmh, 120);
  EXPECT_TRUE(r.toll);
  EXPECT_TRUE(r.flag_bit1);
  EXPECT_TRUE(r.has_elevation);
  EXPECT_EQ(r.elev_from_m, 100.5f);
  EXPECT_EQ(r.elev_to_m, 120.0f);
  EXPECT_EQ(r.access, 4);
  EXPECT_EQ(r.country, "LI");
  EXPECT_EQ(g.ref_label_utf8(r.ref_idx), "A13");
  EXPECT_EQ(g.name_label_utf8(r.name_idx), "Hauptstrasse");
  EXPECT_EQ(g.dest_label_utf8(r.dest_idx), "Chur");
  EXPECT_EQ(g.dest_ref_label_utf8(r.dest_ref_idx), "A13;E43");
  EXPECT_EQ(r.lanes, 3);

  // Edge 1's 70005 decimetres exceed 65535, so its length comes from the long-length table. Edge 2
  // is forced there even though 50 m would fit.
  EXPECT_EQ(g.edge(1).length_m, 7000.5f);
  EXPECT_EQ(g.edge(2).length_m, 50.0f);
  const EdgeRecord plain = g.edge(3);
  // Edge 3's road class 14 and country code 47 both decode to no value, and its unset flags and
  // access stay at their defaults.
  EXPECT_FALSE(plain.road_class.has_value());
  EXPECT_FALSE(plain.country.has_value());
  EXPECT_FALSE(plain.toll || plain.flag_bit1 || plain.has_elevation);
  EXPECT_EQ(plain.access, 0);
  EXPECT_FALSE(g.edge(4).country.has_value());  // code 0
}

// A long-length index past the table's end decodes as length 0 instead of failing the open.
TEST(EdgeRecord, LongLengthIndexPastTheTableGivesZero) {
  GraphDescription graph = small_block();
  graph.edges[0].force_long_length = true;
  std::string bytes = encode(graph, {.version = 2});
  // Edge 1 claims the long-length table too, at an index the table does not have.
  const std::uint64_t edge1 = 64 + 6 * 12 + 6 * 8 + 14;
  // At +4, edge 1's record now holds index 1, and at +8 it holds the long-length flag, while the
  // table holds only edge 0's entry.
  patch(bytes, edge1 + 4, std::uint16_t{1});
  patch(bytes, edge1 + 8, graph_format::kFlagLongLength);
  const TempDir dir;
  const MappedGraph g = open_ok(dir, bytes);
  EXPECT_EQ(g.edge(0).length_m, 100.0f);
  EXPECT_EQ(g.edge(1).length_m, 0.0f);
}

// With elevations of 10 and 50 m, a 30 m edge rises 40 m, so version 1 reads sqrt(30² + 40²) = 50
// m while version 2 keeps 30 m.
TEST(EdgeRecord, OnlyVersion1ReplacesTheLengthBySlopeLength) {
  GraphDescription graph = small_block();
  graph.edges[0].length_m = 30.0;
  graph.edges[0].elevation_m = {{10.0, 50.0}};
  std::string bytes = encode(graph, {.version = 2});
  const TempDir dir;
  EXPECT_EQ(open_ok(dir, bytes).edge(0).length_m, 30.0f);
  patch(bytes, 4, std::uint32_t{1});  // the same bytes, labelled version 1
  EXPECT_EQ(open_ok(dir, bytes).edge(0).length_m, 50.0f);
  EXPECT_EQ(open_ok(dir, bytes).edge(1).length_m, 100.0f);  // no elevation, no slope
}

TEST(Nodes, PositionsIdsAdjacencyAndJunctions) {
  GraphDescription graph = small_block();
  graph.nodes[4].junction_kind = 4;
  graph.nodes[4].exit_ref = graph.exit_refs.intern("12a");
  const TempDir dir;
  const MappedGraph v7 = open_ok(dir, encode(graph));
  EXPECT_EQ(v7.node_lat_lon(4), (std::pair{static_cast<float>(47.10), static_cast<float>(9.501)}));
  EXPECT_EQ(v7.osm_node_id(4), 1004);
  EXPECT_THAT(std::vector(v7.out_edges(4).begin(), v7.out_edges(4).end()), testing::ElementsAre(8u, 9u));
  EXPECT_EQ(v7.junction_kind(4), 4);
  EXPECT_EQ(v7.node_exit_ref_label_utf8(4), "12a");
  EXPECT_FALSE(v7.node_exit_ref_label_utf8(3).has_value());

  // Version 6 still has junction kinds but no exit refs; version 5 has neither and reads kind 0.
  const MappedGraph v6 = open_ok(dir, encode(graph, {.version = 6}));
  EXPECT_EQ(v6.junction_kind(4), 4);
  EXPECT_FALSE(v6.node_exit_ref_label_utf8(4).has_value());
  const MappedGraph v5 = open_ok(dir, encode(graph, {.version = 5}));
  EXPECT_EQ(v5.junction_kind(4), 0);
}

TEST(Lookups, ParallelEdgesAndRepeatedSourcesResolveToTheFirstListed) {
  GraphDescription graph = small_block();
  // Two more edges 0 → 1 (ids 2 and 3 once grouped): the first-listed one still wins.
  graph.edges.insert(graph.edges.begin() + 2, {road(0, 1, 80.0), road(0, 1, 90.0)});
  const TempDir dir;
  const MappedGraph g = open_ok(dir, encode(graph));
  // The inserted parallel edges get ids 2 and 3, so the original edge 0 stays the first edge from
  // node 0 to node 1.
  EXPECT_EQ(g.first_edge_between(0, 1), 0u);
  EXPECT_EQ(g.first_edge_between(0, 3), 1u);
  EXPECT_FALSE(g.first_edge_between(0, 5).has_value());
  // In-edges of node 1 from node 0: edges 0, 2 and 3, listed by edge id.
  EXPECT_EQ(g.incoming_edge_idx_from_source_osm(1, 1000), 0u);
  EXPECT_EQ(g.incoming_edge_idx_from_source_osm(1, 1002), g.first_edge_between(2, 1));
  EXPECT_FALSE(g.incoming_edge_idx_from_source_osm(1, 1005).has_value());
}

TEST(Lookups, CountryCodesCountFromZeroInFileOrder) {
  struct Case {
    std::string_view code;
    std::optional<std::uint32_t> bit;
  };
  // Bits count from 0 and file codes from 1: AT is bit 0 and code 1, and TR is bit 45 and code 46.
  // Lowercase, wrong-length and unknown codes give no bit.
  const Case cases[] = {{"AT", 0}, {"BE", 1}, {"LI", 39}, {"TR", 45}, {"at", std::nullopt},
                        {"AUT", std::nullopt}, {"A", std::nullopt}, {"", std::nullopt}, {"XX", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(country_code_to_bit(c.code), c.bit) << c.code;
  }
  EXPECT_EQ(country_file_code("AT"), 1);
  EXPECT_EQ(country_file_code("TR"), 46);
}

// Ref 3 holds bytes that are not valid UTF-8, so index 3 is in range yet must give no label.
class Labels : public testing::Test {
 protected:
  // Refs "A1", "A2", bad UTF-8 (count 3); names, destinations and one exit ref.
  void SetUp() override {
    graph_ = small_block();
    graph_.edges[0].ref = graph_.refs.intern("A1");
    graph_.edges[1].ref = graph_.refs.intern("A2");
    graph_.edges[2].ref = graph_.refs.intern("\xFF\xFE");
    graph_.edges[3].destination = graph_.destinations.intern("Vaduz");
  }

  GraphDescription graph_;
  TempDir dir_;
};

TEST_F(Labels, IndicesZeroToCountPlusOne) {
  const MappedGraph g = open_ok(dir_, encode(graph_));
  EXPECT_FALSE(g.ref_label_utf8(0).has_value());
  EXPECT_EQ(g.ref_label_utf8(1), "A1");
  EXPECT_EQ(g.ref_label_utf8(2), "A2");
  EXPECT_FALSE(g.ref_label_utf8(3).has_value());  // index equal to count, but not UTF-8
  EXPECT_FALSE(g.ref_label_utf8(4).has_value());  // count + 1
  EXPECT_FALSE(g.ref_label_utf8(0xFFFFFFFF).has_value());
  EXPECT_EQ(g.dest_label_utf8(1), "Vaduz");
  EXPECT_EQ(g.dest_ref_label_utf8(1), "Vaduz");  // one pool for both
  EXPECT_EQ(g.edge(0).ref_idx, 1u);
}

TEST_F(Labels, VersionsAndPoolsThatCarryNone) {
  const MappedGraph v5 = open_ok(dir_, encode(graph_, {.version = 5}));
  for (std::uint32_t e = 0; e < v5.edge_count(); ++e) EXPECT_EQ(v5.edge(e).ref_idx, 0u);

  const MappedGraph without_pools = open_ok(dir_, encode(graph_, {.version = 6, .embed_string_pools = false}));
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_FALSE(without_pools.ref_label_utf8(i).has_value());

  // The ref pool is found through the main-component bitset: damage its head and the refs are gone.
  std::string bytes = encode(graph_, {.version = 6});
  // Reads a 64-bit section offset from byte 56 and overwrites the four bytes at the computed
  // offset with MCCX. The open still succeeds, but with both the bitset and the ref pool unmapped.
  const std::uint64_t rcsr = peek<std::uint64_t>(bytes, 56);
  bytes.replace(rcsr + 16 + 6 * 4 + 12 * 8, 4, "MCCX");
  const MappedGraph damaged = open_ok(dir_, bytes);
  EXPECT_FALSE(damaged.ref_label_utf8(1).has_value());
  EXPECT_FALSE(damaged.main_component_is_mapped());
}

TEST_F(Labels, DestinationPoolIsFoundWhereAMissingNamePoolWouldStart) {
  std::string bytes = encode(graph_);
  const std::uint64_t rcsr = peek<std::uint64_t>(bytes, 56);
  // The ref pool's size follows from its count at +4 and the value stored after its count entries,
  // which gives where the name pool starts.
  const std::uint64_t tref = rcsr + 16 + 6 * 4 + 12 * 8 + 12 + 1;
  const std::uint32_t ref_count = peek<std::uint32_t>(bytes, tref + 4);
  const std::uint64_t tnam = tref + 12 + 4 * ref_count + peek<std::uint32_t>(bytes, tref + 8 + 4 * ref_count);
  ASSERT_EQ(bytes.substr(tnam, 4), "TNAM");
  ASSERT_EQ(peek<std::uint32_t>(bytes, tnam + 4), 0u);
  // Removing the empty name pool leaves the destination pool where the name pool would start, and
  // it must still be found there while refs stay intact.
  bytes.erase(tnam, 12);  // an empty name pool is 12 bytes
  const MappedGraph g = open_ok(dir_, bytes);
  EXPECT_EQ(g.ref_label_utf8(1), "A1");
  EXPECT_EQ(g.dest_label_utf8(1), "Vaduz");
}

}  // namespace
}  // namespace tolvane_routing

/*
 * Tests encode_graph by writing descriptions, opening the bytes with MappedGraph and comparing the
 * results. GraphWriteSummary links the two sides: edge_ids[i] is the file edge id that description
 * edge i received, since the writer regroups edges by tail node. The tests cover a round trip for
 * versions 1 to 7, including the version thresholds for restrictions, embedded sections and road
 * labels. Further tests cover the descriptions the writer refuses and how the embedded main
 * component changes when only edges open to cars count.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph_fixtures.hpp"

namespace tolvane_routing {
namespace {

using namespace testing_support;

TEST(GraphWriter, EveryVersionReadsBackWhatWasWritten) {
  GraphDescription graph = small_block();
  // Written out of tail order: the writer groups edges by tail node.
  std::swap(graph.edges[0], graph.edges[11]);
  // A road label is only readable back from version 6, as checked below.
  graph.edges[0].ref = graph.refs.intern("B191");
  graph.restriction_pairs = {{0, 1}};
  const TempDir dir;
  for (std::uint32_t version = 1; version <= 7; ++version) {
    GraphWriteSummary summary;
    auto bytes = encode_graph(graph, {.version = version}, &summary);
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    const LogCapture log;
    auto g = open_bytes(dir, *bytes);
    ASSERT_TRUE(g) << g.error().to_string();
    EXPECT_FALSE(log.has_warning()) << "version " << version << "\n" << log.text();
    EXPECT_EQ(g->version(), version);
    EXPECT_EQ(summary.file_bytes, bytes->size());
    ASSERT_EQ(g->node_count(), graph.nodes.size());
    ASSERT_EQ(g->edge_count(), graph.edges.size());
    for (std::uint32_t n = 0; n < g->node_count(); ++n) {
      EXPECT_EQ(g->osm_node_id(n), graph.nodes[n].osm_id);
      // Latitude is compared after conversion to float, the precision the graph returns.
      EXPECT_EQ(g->node_lat_lon(n).first, static_cast<float>(graph.nodes[n].lat));
    }
    for (std::uint32_t i = 0; i < graph.edges.size(); ++i) {
      const EdgeRecord edge = g->edge(summary.edge_ids[i]);
      EXPECT_EQ(edge.target, graph.edges[i].to) << "version " << version << " edge " << i;
      const auto out = g->out_edges(graph.edges[i].from);
      EXPECT_THAT(std::vector(out.begin(), out.end()), testing::Contains(summary.edge_ids[i]));
    }
    EXPECT_EQ(g->main_component_size(), 6u);
    // Reverse adjacency is embedded from version 4 and the component bitset from version 5; older
    // files rebuild them at open, and main_component_size is 6 either way.
    EXPECT_EQ(g->reverse_adjacency_is_mapped(), version >= 4) << version;
    EXPECT_EQ(g->main_component_is_mapped(), version >= 5) << version;
    EXPECT_EQ(g->restriction_pairs().size(), version >= 3 ? 1u : 0u);
    if (version >= 3) {
      // The pair refers to description edges 0 and 1, so it must be checked through their file
      // ids.
      EXPECT_TRUE(g->is_forbidden_pair(summary.edge_ids[0], summary.edge_ids[1]));
    }
    EXPECT_EQ(g->ref_label_utf8(g->edge(summary.edge_ids[0]).ref_idx).has_value(), version >= 6);
  }
}

TEST(GraphWriter, RefusesDescriptionsItCannotWrite) {
  struct Case {
    std::string name;
    GraphDescription graph;
    GraphWriteOptions options;
    std::string fragment;
  };
  GraphDescription dangling = small_block();
  // The appended edge gets index 12 and points to node 9, while only nodes 0 to 5 exist.
  dangling.edges.push_back(road(0, 9));
  GraphDescription bad_restriction = small_block();
  // The block has edges 0 to 11, so 12 names no edge.
  bad_restriction.restriction_pairs = {{0, 12}};
  GraphDescription bad_label = small_block();
  // Label 1 was never interned into refs.
  bad_label.edges[0].name = 1;
  GraphDescription bad_access = small_block();
  bad_access.edges[0].access = 8;
  const Case cases[] = {
      {"no nodes", {}, {}, "at least one node"},
      {"dangling edge", dangling, {}, "edge 12 joins nodes 0 and 9"},
      {"restriction", bad_restriction, {}, "restriction (0, 12)"},
      {"access class", bad_access, {}, "access class 8"},
      {"label", bad_label, {}, "edge 0 names a label"},
      {"version", small_block(), {.version = 8}, "version 8"},
      {"cell size", small_block(), {.cell_size_deg = 0.0}, "cell size"},
      // A reader would compute a missing component over every edge.
      {"car component, version 4",
       small_block(),
       {.version = 4, .main_component_edges = MainComponentEdges::open_to_cars},
       "must be embedded"},
      {"car component, not embedded",
       small_block(),
       {.embed_main_component = false, .main_component_edges = MainComponentEdges::open_to_cars},
       "must be embedded"},
  };
  for (const auto& c : cases) {
    auto bytes = encode_graph(c.graph, c.options);
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_THAT(bytes.error().to_string(), testing::HasSubstr(c.fragment)) << c.name;
  }
}

TEST(GraphWriter, CarComponentLeavesOutNodesOnlyClosedRoadsJoin) {
  // The block plus node 6, joined to node 5 by one edge each way.
  struct Case {
    std::uint8_t access_in;   // 5 → 6
    std::uint8_t access_out;  // 6 → 5
    bool member_for_cars;
  };
  // By these cases, access classes 0 to 4 count as open to cars and 5 to 7 as closed. Node 6 joins
  // the car component only when both 5 → 6 and 6 → 5 are open; one closed direction keeps it out.
  const Case cases[] = {
      {0, 0, true},  {1, 3, true},  {4, 4, true},  {5, 5, false},
      {6, 6, false}, {7, 7, false}, {0, 6, false}, {5, 0, false},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    GraphDescription graph = small_block();
    graph.nodes.push_back({47.102, 9.502, 1006});
    graph.edges.push_back(road(5, 6));
    graph.edges.back().access = c.access_in;
    graph.edges.push_back(road(6, 5));
    graph.edges.back().access = c.access_out;
    const std::string label = fmt::format("in {} out {}", c.access_in, c.access_out);

    for (const auto edges : {MainComponentEdges::every_edge, MainComponentEdges::open_to_cars}) {
      GraphWriteSummary summary;
      auto bytes = encode_graph(graph, {.main_component_edges = edges}, &summary);
      ASSERT_TRUE(bytes) << bytes.error().to_string();
      auto g = open_bytes(dir, *bytes);
      ASSERT_TRUE(g) << g.error().to_string();
      ASSERT_TRUE(g->main_component_is_mapped());
      // Counting every edge, node 6 is always in the component whatever the access classes.
      const bool member = edges == MainComponentEdges::every_edge || c.member_for_cars;
      EXPECT_EQ(g->in_main_component(6), member) << label;
      EXPECT_EQ(g->is_routable_snap_node(6), member) << label;
      for (std::uint32_t n = 0; n < 6; ++n) EXPECT_TRUE(g->in_main_component(n)) << label << " node " << n;
      EXPECT_EQ(g->main_component_size(), member ? 7u : 6u) << label;
      // The size the writer reports must match what the reader finds in the embedded bitset.
      EXPECT_EQ(summary.main_component_size, g->main_component_size()) << label;
    }
  }
}

TEST(GraphWriter, CarComponentGrowsFromTheBusiestNodeOnOpenRoads) {
  // Apart from the open block, node 6 is the hub of a star of roads closed to
  // cars (6 ⇄ 7, 8, 9): the busiest node over all edges, with none open.
  GraphDescription graph = small_block();
  for (std::int64_t i = 6; i < 10; ++i) {
    graph.nodes.push_back({47.2, 9.6 + 0.001 * static_cast<double>(i), 1000 + i});
  }
  // Node 6 gets three out-edges against the block's two each, so counting every edge it seeds. The
  // star is not linked to the block, so the component is nodes 6 to 9. Counting only open edges,
  // the seed comes from the block.
  for (std::uint32_t leaf = 7; leaf < 10; ++leaf) {
    for (const auto& [from, to] : {std::pair{6u, leaf}, std::pair{leaf, 6u}}) {
      graph.edges.push_back(road(from, to));
      graph.edges.back().access = 6;
    }
  }
  const TempDir dir;
  auto every_edge = open_bytes(dir, encode(graph), "every.bin");
  ASSERT_TRUE(every_edge) << every_edge.error().to_string();
  auto for_cars =
      open_bytes(dir, encode(graph, {.main_component_edges = MainComponentEdges::open_to_cars}), "cars.bin");
  ASSERT_TRUE(for_cars) << for_cars.error().to_string();

  for (std::uint32_t n = 0; n < 10; ++n) {
    EXPECT_EQ(every_edge->in_main_component(n), n >= 6) << n;
    EXPECT_EQ(for_cars->in_main_component(n), n < 6) << n;
  }
}

}  // namespace
}  // namespace tolvane_routing

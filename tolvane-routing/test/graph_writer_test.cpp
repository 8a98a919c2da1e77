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
      EXPECT_EQ(g->node_lat_lon(n).first, static_cast<float>(graph.nodes[n].lat));
    }
    for (std::uint32_t i = 0; i < graph.edges.size(); ++i) {
      const EdgeRecord edge = g->edge(summary.edge_ids[i]);
      EXPECT_EQ(edge.target, graph.edges[i].to) << "version " << version << " edge " << i;
      const auto out = g->out_edges(graph.edges[i].from);
      EXPECT_THAT(std::vector(out.begin(), out.end()), testing::Contains(summary.edge_ids[i]));
    }
    EXPECT_EQ(g->main_component_size(), 6u);
    EXPECT_EQ(g->reverse_adjacency_is_mapped(), version >= 4) << version;
    EXPECT_EQ(g->main_component_is_mapped(), version >= 5) << version;
    EXPECT_EQ(g->restriction_pairs().size(), version >= 3 ? 1u : 0u);
    if (version >= 3) {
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
  dangling.edges.push_back(road(0, 9));
  GraphDescription bad_restriction = small_block();
  bad_restriction.restriction_pairs = {{0, 12}};
  GraphDescription bad_label = small_block();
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
  };
  for (const auto& c : cases) {
    auto bytes = encode_graph(c.graph, c.options);
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_THAT(bytes.error().to_string(), testing::HasSubstr(c.fragment)) << c.name;
  }
}

}  // namespace
}  // namespace tolvane_routing

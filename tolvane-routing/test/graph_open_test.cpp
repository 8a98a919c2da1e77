/*
 * Checks MappedGraph::open against files built by encode_graph and then altered byte by byte.
 * Layout reads a file's header and computes where each section lies, so a test can overwrite one
 * field and check for the matching error text. Further tests show which optional sections (reverse
 * adjacency and the main-component bitset) are used as mapped and which are rebuilt at open,
 * checked through the log lines a LogCapture collects. A LogCapture must be created before the
 * open call. The remaining tests cover how the main component's seed is chosen and how version 3
 * restriction payloads load when their counts and lengths disagree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph_fixtures.hpp"

namespace tolvane_routing {
namespace {

using namespace testing_support;
using testing::HasSubstr;

// Section offsets of an encoded file, computed from its header the way the
// format lays them out, so tests can damage one section precisely.
struct Layout {
  // The header holds the version at byte 4, node and edge counts at 8 and 12, and the two
  // cell-grid dimensions at 28 and 32. The dimensions are multiplied in 64 bits. The
  // reverse-adjacency offset at 56 exists only from version 4.
  explicit Layout(const std::string& bytes)
      : version(peek<std::uint32_t>(bytes, 4)),
        nodes(peek<std::uint32_t>(bytes, 8)),
        edges(peek<std::uint32_t>(bytes, 12)),
        cells(std::uint64_t{peek<std::uint32_t>(bytes, 28)} * peek<std::uint32_t>(bytes, 32)),
        rcsr(version >= 4 ? peek<std::uint64_t>(bytes, 56) : 0) {}

  std::uint64_t node_record(std::uint32_t n) const { return 64 + std::uint64_t{n} * graph_format::node_record_size(version); }
  // After the node records comes a further block of 8 bytes per node, and only then the edge
  // records.
  std::uint64_t edges_start() const { return node_record(nodes) + std::uint64_t{nodes} * 8; }
  std::uint64_t edge_record(std::uint32_t e) const { return edges_start() + std::uint64_t{e} * graph_format::edge_record_size(version); }
  std::uint64_t cell_offsets() const { return edge_record(edges); }
  // The cell offset table has cells + 1 entries of 4 bytes. With zero counts this gives 64 + 4 =
  // 68, the minimum size the truncation message reports.
  std::uint64_t cell_nodes() const { return cell_offsets() + cells * 4 + 4; }
  // The reverse adjacency is a 12-byte header, nodes + 1 offsets of 4 bytes and one 8-byte row per
  // edge. For the block that is 12 + 28 + 96 = 136 bytes, and the bitset follows directly.
  std::uint64_t mccm() const { return rcsr + 16 + std::uint64_t{nodes} * 4 + std::uint64_t{edges} * 8; }

  std::uint32_t version, nodes, edges;
  std::uint64_t cells, rcsr;
};

// Returns the error text; if open succeeds, the test is marked failed and an empty string is
// returned.
std::string open_error(const TempDir& dir, const std::string& bytes) {
  auto graph = open_bytes(dir, bytes);
  if (graph) {
    ADD_FAILURE() << "open unexpectedly succeeded";
    return {};
  }
  return graph.error().to_string();
}

// A 64-byte header with every count zero: the base file end is then 68.
std::string empty_header(std::uint32_t version) {
  std::string bytes(64, '\0');
  bytes.replace(0, 4, "TLVG");
  patch(bytes, 4, version);
  return bytes;
}

TEST(GraphOpen, FixedSectionErrorsHaveExactTexts) {
  const TempDir dir;
  const std::string valid_v1 = encode(small_block(), {.version = 1});
  std::string bad_magic = valid_v1;
  bad_magic.replace(0, 4, "XLVG");
  std::string version_0 = valid_v1;
  patch(version_0, 4, std::uint32_t{0});
  std::string version_8 = valid_v1;
  patch(version_8, 4, std::uint32_t{8});
  // Truncation is caught with one byte missing, which shows the required end equals the encoder's
  // output size exactly.
  const std::string short_by_one = valid_v1.substr(0, valid_v1.size() - 1);

  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"empty file", "", "Graph file too small for header (0 bytes)"},
      {"63 bytes", valid_v1.substr(0, 63), "Graph file too small for header (63 bytes)"},
      {"64 bytes, zero counts", empty_header(1), "Graph file truncated: 64 bytes, expected at least 68"},
      {"magic", bad_magic, "Invalid magic bytes: [88, 76, 86, 71]"},
      {"version 0", version_0, "Unsupported graph format version: 0 (expected 1–7)"},
      {"version 8", version_8, "Unsupported graph format version: 8 (expected 1–7)"},
      {"one byte short", short_by_one,
       "Graph file truncated: " + std::to_string(short_by_one.size()) + " bytes, expected at least " +
           std::to_string(valid_v1.size())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_error(dir, c.bytes), c.message) << c.name;
  }
}

TEST(GraphOpen, HugeGridCountsSaturateInsteadOfWrapping) {
  const TempDir dir;
  std::string bytes = empty_header(1);
  // Each dimension is 2^32 − 1, so the cell table's byte size would not fit in 64 bits. The test
  // expects a truncation error naming the real 128 bytes, not a wrapped small size that the file
  // could seem to satisfy.
  patch(bytes, 28, std::uint32_t{0xFFFFFFFF});
  patch(bytes, 32, std::uint32_t{0xFFFFFFFF});
  EXPECT_THAT(open_error(dir, bytes + std::string(64, '\0')), HasSubstr("Graph file truncated: 128 bytes"));
}

TEST(GraphOpen, FileSystemErrorsCarryTheirCause) {
  const TempDir dir;
  const auto missing = dir.path() / "missing.bin";
  auto graph = MappedGraph::open(missing);
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().to_string(),
            "Failed to open graph file: " + missing.string() + ": No such file or directory (os error 2)");

  // A directory gets past the open step and fails at mapping, so only the message prefix is
  // checked.
  auto directory = MappedGraph::open(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_THAT(directory.error().to_string(), testing::StartsWith("Failed to memory-map graph file: "));
}

// Each case overwrites one u32 of a valid file. In the block, node n's first_out is 2n. Setting
// node 2's to 0 makes it drop below node 1's 2, and setting node 5's to 13 points past edge 11.
// The edge target 6 is one past the last node. The reverse section's offset 1 sits at rcsr + 16
// and is set to 17, and row 0 starts after the 7 offsets.
TEST(GraphOpen, StructuralDamageIsRejectedBeforeAnyAccessorCanTrustIt) {
  const TempDir dir;
  const std::string valid = encode(small_block());
  const Layout at(valid);
  struct Case {
    std::string name;
    std::uint64_t offset;
    std::uint32_t value;
    std::string fragment;
  };
  const Case cases[] = {
      {"first_out decreasing", at.node_record(2) + 8, 0, "first_out of node 2 is 0"},
      {"first_out past the edges", at.node_record(5) + 8, at.edges + 1, "first_out of node 5"},
      {"edge target", at.edge_record(3), at.nodes, "edge 3 targets node 6 of 6"},
      {"cell offset past the nodes", at.cell_offsets() + at.cells * 4, at.nodes + 1, "cell offset"},
      {"cell node id", at.cell_nodes() + 4, 77, "cell node list entry 1 is node 77"},
      {"reverse adjacency source", at.rcsr + 16 + 4 * at.nodes, 99, "reverse adjacency row 0 is (99,"},
      {"reverse adjacency offset", at.rcsr + 12 + 4, at.edges + 5, "reverse adjacency offset 1"},
  };
  for (const auto& c : cases) {
    std::string bytes = valid;
    patch(bytes, c.offset, c.value);
    EXPECT_THAT(open_error(dir, bytes), HasSubstr(c.fragment)) << c.name;
  }

  // A 64-byte zero-count header plus 4 bytes meets the 68-byte minimum, so rejection here comes
  // from the empty node set, not from truncation.
  std::string no_nodes = empty_header(1) + std::string(4, '\0');
  EXPECT_THAT(open_error(dir, no_nodes), HasSubstr("has no nodes"));
}

TEST(GraphOpen, EmbeddedSectionsAreUsedInPlaceWithoutWarnings) {
  const TempDir dir;
  // The capture is created first so the lines open writes land in it. The absence of "Computing"
  // below shows nothing was rebuilt.
  const LogCapture log;
  auto graph = open_bytes(dir, encode(small_block()));
  ASSERT_TRUE(graph) << graph.error().to_string();
  EXPECT_TRUE(graph->reverse_adjacency_is_mapped());
  EXPECT_TRUE(graph->main_component_is_mapped());
  EXPECT_FALSE(log.has_warning()) << log.text();
  EXPECT_TRUE(log.contains(" INFO tolvane_routing::graph: Opened graph: 6 nodes, 12 edges, ")) << log.text();
  EXPECT_TRUE(log.contains("0 restriction pairs, 0 OSM triples, 0.0 MB\n")) << log.text();
  EXPECT_TRUE(log.contains("(zero-copy, 12 edges)")) << log.text();
  EXPECT_TRUE(log.contains(" — 6 nodes (100.0%)")) << log.text();
  EXPECT_FALSE(log.contains("Computing")) << log.text();
}

TEST(GraphOpen, MissingOrDamagedOptionalSectionsAreComputed) {
  const TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    bool reverse_mapped;
    bool component_mapped;
    std::string warning;  // empty: none expected
  };
  std::vector<Case> cases;
  cases.push_back({"version 3 has neither", encode(small_block(), {.version = 3}), false, false, ""});
  // A version 4 file carries a bitset offset field in neither place the reader checks, so the
  // component is always computed.
  cases.push_back({"version 4 never looks for the bitset", encode(small_block(), {.version = 4}), true, false, ""});
  cases.push_back({"version 5 without reverse adjacency",
                   encode(small_block(), {.version = 5, .embed_reverse_adjacency = false}), false, false, ""});
  {
    std::string bytes = encode(small_block(), {.version = 5});
    const Layout at(bytes);
    // Replacing the section's 4-byte tag rejects only the reverse adjacency, while the bitset
    // after it still maps.
    bytes.replace(at.rcsr, 4, "XCSR");
    cases.push_back({"version 5, damaged reverse adjacency, sound bitset", bytes, false, true,
                     "WARN tolvane_routing::graph: V4+ graph: embedded reverse CSR at offset " +
                         std::to_string(at.rcsr) + " invalid; rebuilding from forward CSR\n"});
  }
  {
    std::string bytes = encode(small_block(), {.version = 5});
    const Layout at(bytes);
    // A single u32 eight bytes into the bitset section is changed, so only the component is
    // rebuilt.
    patch(bytes, at.mccm() + 8, std::uint32_t{7});
    cases.push_back({"version 5, damaged bitset", bytes, true, false,
                     "embedded main SCC at offset " + std::to_string(at.mccm()) + " invalid; computing at open\n"});
  }
  for (const auto& c : cases) {
    const LogCapture log;
    auto graph = open_bytes(dir, c.bytes);
    ASSERT_TRUE(graph) << c.name << ": " << graph.error().to_string();
    EXPECT_EQ(graph->reverse_adjacency_is_mapped(), c.reverse_mapped) << c.name;
    EXPECT_EQ(graph->main_component_is_mapped(), c.component_mapped) << c.name;
    if (c.warning.empty()) {
      EXPECT_FALSE(log.has_warning()) << c.name << "\n" << log.text();
    } else {
      EXPECT_TRUE(log.contains(c.warning)) << c.name << "\n" << log.text();
    }
    if (!c.reverse_mapped) {
      EXPECT_TRUE(log.contains("Reverse adjacency built in ")) << c.name;
    }
    if (!c.component_mapped) {
      EXPECT_TRUE(log.contains("Main SCC: 6 nodes (100.0%), fwd-reach=6, bwd-reach=6")) << c.name;
    }
    // Built or mapped, the structures say the same.
    EXPECT_EQ(graph->main_component_size(), 6u) << c.name;
    // In the block, node 1 is entered from 0 and 2, and the rows come back ordered by source.
    EXPECT_EQ(graph->in_edges(1).size(), 2u) << c.name;
    EXPECT_EQ(graph->in_edges(1)[0].source, 0u) << c.name;
    EXPECT_EQ(graph->in_edges(1)[1].source, 2u) << c.name;
  }
}

// 0 → 1 → 2 → 0 and 3 → 4 → 5 → 3, joined only by 2 → 3. Node 2 has the most
// out-edges, so its loop is the main component, though it reaches the other.
TEST(MainComponent, IsTheSeedsStronglyConnectedComponent) {
  // The seed is node 2, the only node with two out-edges. Forward search reaches all 6 nodes,
  // backward only 0, 1 and 2, and the component is their overlap.
  GraphDescription loops;
  for (std::int64_t i = 0; i < 6; ++i) loops.nodes.push_back({47.0 + 0.001 * static_cast<double>(i), 9.5, i + 1});
  for (const auto& [a, b] : {std::pair{0u, 1u}, {1u, 2u}, {2u, 0u}, {3u, 4u}, {4u, 5u}, {5u, 3u}, {2u, 3u}}) {
    loops.edges.push_back(road(a, b));
  }
  // 0 ⇄ 1 and 2 ⇄ 3: equal out-degrees everywhere, so the highest id seeds.
  GraphDescription pairs;
  for (std::int64_t i = 0; i < 4; ++i) pairs.nodes.push_back({47.0 + 0.001 * static_cast<double>(i), 9.5, i + 1});
  for (const auto& [a, b] : {std::pair{0u, 1u}, {1u, 0u}, {2u, 3u}, {3u, 2u}}) pairs.edges.push_back(road(a, b));

  struct Case {
    std::string name;
    GraphDescription graph;
    std::vector<bool> members;
    std::string log_line;
  };
  const Case cases[] = {
      {"two loops", loops, {true, true, true, false, false, false}, "Main SCC: 3 nodes (50.0%), fwd-reach=6, bwd-reach=3"},
      {"tied seed", pairs, {false, false, true, true}, "Main SCC: 2 nodes (50.0%), fwd-reach=2, bwd-reach=2"},
  };
  const TempDir dir;
  for (const auto& c : cases) {
    // Each graph is checked both as computed at open and as read from the embedded bitset; the log
    // line appears only when it is computed.
    for (const bool embedded : {false, true}) {
      const LogCapture log;
      auto graph = open_bytes(dir, encode(c.graph, {.embed_main_component = embedded}));
      ASSERT_TRUE(graph) << graph.error().to_string();
      for (std::uint32_t n = 0; n < c.members.size(); ++n) {
        EXPECT_EQ(graph->in_main_component(n), c.members[n]) << c.name << " node " << n << " embedded " << embedded;
      }
      if (!embedded) {
        EXPECT_TRUE(log.contains(c.log_line)) << log.text();
      }
    }
  }
}

class RestrictionPayload : public testing::Test {
 protected:
  // A version 3 graph with two pairs and one triple; the payload sits at the base file end.
  void SetUp() override {
    GraphDescription graph = small_block();
    // The pairs are given unsorted to show that open sorts them. The triple is the OSM ids of
    // nodes 2, 1 and 0.
    graph.restriction_pairs = {{5, 2}, {0, 3}};
    graph.restriction_triples = {{1002, 1001, 1000}};
    bytes_ = encode(graph, {.version = 3});
    // Byte 40 of the header holds the payload offset. The payload is a u32 pair count, 8 bytes per
    // pair, a u32 triple count, then 24 bytes per triple.
    payload_ = peek<std::uint64_t>(bytes_, 40);
  }

  std::string bytes_;
  std::uint64_t payload_ = 0;
  TempDir dir_;
};

TEST_F(RestrictionPayload, AtTheBaseFileEndLoadsSortedWithoutWarnings) {
  const LogCapture log;
  auto graph = open_bytes(dir_, bytes_);
  ASSERT_TRUE(graph);
  EXPECT_FALSE(log.has_warning()) << log.text();
  ASSERT_EQ(graph->restriction_pairs().size(), 2u);
  EXPECT_EQ(graph->restriction_pairs()[0], (RestrictionPair{0, 3}));
  EXPECT_EQ(graph->restriction_pairs()[1], (RestrictionPair{5, 2}));
  EXPECT_TRUE(graph->is_forbidden_pair(5, 2));
  EXPECT_FALSE(graph->is_forbidden_pair(2, 5));
  EXPECT_TRUE(graph->is_forbidden_triple(1002, 1001, 1000));
  EXPECT_FALSE(graph->is_forbidden_triple(1000, 1001, 1002));
  EXPECT_TRUE(log.contains("2 restriction pairs, 1 OSM triples")) << log.text();
}

TEST_F(RestrictionPayload, OffsetAtTheFileLengthLoadsNothing) {
  // An offset equal to the file length leaves no bytes to read, so nothing loads. No "mismatch"
  // line is written, because no counts were parsed.
  patch(bytes_, 40, static_cast<std::uint64_t>(bytes_.size()));
  const LogCapture log;
  auto graph = open_bytes(dir_, bytes_);
  ASSERT_TRUE(graph);
  EXPECT_TRUE(graph->restriction_pairs().empty());
  EXPECT_TRUE(graph->restriction_triples().empty());
  EXPECT_TRUE(log.contains(fmt::format(
      "V3 graph {}: restriction_payload_offset {} invalid (base_file_end={}, len={}); header lists 2 pairs + 1 "
      "triples — turn restrictions were NOT loaded (routing behaves like unrestricted)\n",
      (dir_.path() / "graph.bin").string(), bytes_.size(), payload_, bytes_.size())))
      << log.text();
  EXPECT_FALSE(log.contains("mismatch")) << log.text();
}

TEST_F(RestrictionPayload, TruncatedPairsFallBackToTheTripleCountAfterThePairCount) {
  // Drop the real pairs, then claim a thousand: the four bytes after the count become the triple count.
  std::string bytes = bytes_.substr(0, payload_ + 4) + bytes_.substr(payload_ + 4 + 16);
  patch(bytes, payload_, std::uint32_t{1000});
  const LogCapture log;
  auto graph = open_bytes(dir_, bytes);
  ASSERT_TRUE(graph);
  EXPECT_TRUE(graph->restriction_pairs().empty());
  EXPECT_EQ(graph->restriction_triples().size(), 1u);
  EXPECT_TRUE(log.contains(fmt::format("restriction pairs truncated at offset {} (expected 8000 bytes past count)",
                                       payload_ + 4)))
      << log.text();
  EXPECT_TRUE(log.contains("restriction payload/header mismatch — loaded 0 pairs + 1 triples vs header 2 + 1 (file "
                           "may be corrupt or from an incompatible writer)"))
      << log.text();
}

TEST_F(RestrictionPayload, TruncatedTriplesAndSmallerCountsStillLoadWhatFits) {
  // Nine triples need 216 bytes but only 24 remain, so no triple loads, while the two pairs before
  // them still do. The header's pair count of 3 then disagrees with the 2 loaded.
  patch(bytes_, payload_ + 4 + 16, std::uint32_t{9});  // triple count
  patch(bytes_, 48, std::uint32_t{3});                 // header pair count
  const LogCapture log;
  auto graph = open_bytes(dir_, bytes_);
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->restriction_pairs().size(), 2u);
  EXPECT_TRUE(graph->restriction_triples().empty());
  EXPECT_TRUE(log.contains(fmt::format("restriction triples truncated at offset {} (expected 216 bytes past count)",
                                       payload_ + 4 + 16 + 4)))
      << log.text();
  EXPECT_TRUE(log.contains("loaded 2 pairs + 0 triples vs header 3 + 1")) << log.text();
}

}  // namespace
}  // namespace tolvane_routing

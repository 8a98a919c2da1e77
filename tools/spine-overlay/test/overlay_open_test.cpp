/*
 * Checks that SpineOverlay::open reads back files made by encode_overlay over the ten-node road
 * graph, and pins down what it does with broken input. The fixture maps the graph once per test,
 * and each helper call writes the bytes to overlay.bin and opens them against that graph. Tests
 * cover the round trip of every section, the byte layout and padding, the exact message of each
 * structural check, node-range checks on candidates, the warnings when dangling members or links
 * are dropped, and the error for a missing file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <spine_overlay/spine_route.hpp>

#include "overlay_fixtures.hpp"

namespace spine_overlay {
namespace {

using namespace testing_support;
using testing::HasSubstr;

class OverlayOpen : public testing::Test {
 protected:
  void SetUp() override {
    auto graph = open_bytes(dir_, encode(road_of_ten()), "graph.bin");
    ASSERT_TRUE(graph);
    // The graph is held in an optional because it exists only after a successful open; ASSERT_TRUE
    // in SetUp stops the test before graph_ could be used empty.
    graph_.emplace(std::move(*graph));
  }

  keplo_support::Result<SpineOverlay> open(const std::string& bytes) {
    return SpineOverlay::open(dir_.write("overlay.bin", bytes), *graph_);
  }

  // Returns the error text, or records a failure and returns an empty string when the open
  // succeeds, so the case loops keep running.
  std::string open_error(const std::string& bytes) {
    auto overlay = open(bytes);
    if (overlay) {
      ADD_FAILURE() << "open unexpectedly succeeded";
      return {};
    }
    return overlay.error().to_string();
  }

  TempDir dir_;
  std::optional<tolvane_routing::MappedGraph> graph_;
};

TEST_F(OverlayOpen, ReadsBackWhatTheWriterWrote) {
  OverlayDescription description = three_clusters();
  description.portals = {{1, 2, 3, 4, 5}};
  description.candidates[1].country_mask = 0b101;
  description.candidates[1].kept_0 = 7;
  description.candidates[1].kept_float_1 = 2.5f;
  auto overlay = open(encode_overlay(description));
  ASSERT_TRUE(overlay) << overlay.error().to_string();
  EXPECT_EQ(overlay->cluster_count(), 3u);
  EXPECT_EQ(overlay->candidate_count(), 3u);
  EXPECT_EQ(overlay->cluster_center(1), (std::pair{47.0f, 9.05f}));
  EXPECT_EQ(overlay->candidate(1), description.candidates[1]);
  EXPECT_EQ(overlay->portals(), description.portals);
  EXPECT_EQ(overlay->macro_adjacency(1), description.adjacency[1]);
  EXPECT_TRUE(overlay->macro_adjacency(2).empty());
  EXPECT_EQ(overlay->cluster_of(5), 1u);
  EXPECT_EQ(overlay->cluster_of(9), 2u);
  // Nodes 3 and 7 lie between clusters and belong to none.
  EXPECT_FALSE(overlay->cluster_of(3).has_value());
  EXPECT_FALSE(overlay->cluster_of(7).has_value());
  // Eight skeleton nodes are the 3 + 3 + 2 cluster members.
  EXPECT_EQ(overlay->skeleton_node_count(), 8u);
}

TEST_F(OverlayOpen, ANodeListedTwiceBelongsToTheLaterCluster) {
  OverlayDescription description = three_clusters();
  description.clusters.push_back({47.0f, 9.0f, {}});
  description.clusters.push_back({47.0f, 9.0f, {}});
  description.clusters.push_back({47.0f, 9.0f, {3}});
  // Node 3 now appears in cluster 2 and in the sixth cluster, index 5; the later one wins.
  description.clusters[2].members.push_back(3);
  // One adjacency list per cluster is required, otherwise open fails with the cluster count
  // mismatch.
  description.adjacency.resize(6);
  auto overlay = open(encode_overlay(description));
  ASSERT_TRUE(overlay) << overlay.error().to_string();
  EXPECT_EQ(overlay->cluster_of(3), 5u);
}

TEST_F(OverlayOpen, AdjacencyStartsAtTheNextMultipleOfEight) {
  // Members of 3 + 3 + 2 nodes end the section at 64 + 96 + 32 = 192; one more member shifts it by 4.
  for (const bool padded : {false, true}) {
    OverlayDescription description = three_clusters();
    if (padded) description.clusters[2].members.push_back(7);
    const std::string bytes = encode_overlay(description);
    // Header 64, three 32-byte cluster records, 4-byte members, three 48-byte candidates: 336
    // unpadded is already a multiple of eight, while 340 with the extra member rounds up to 344.
    const std::uint64_t candidates_end = 64 + 96 + (padded ? 36 : 32) + 3 * 48;
    const std::uint64_t adjacency = (candidates_end + 7) / 8 * 8;
    EXPECT_EQ(adjacency - candidates_end, padded ? 4u : 0u);
    // The adjacency section opens with its cluster count.
    EXPECT_EQ(peek<std::uint32_t>(bytes, adjacency), 3u);
    auto overlay = open(bytes);
    ASSERT_TRUE(overlay) << overlay.error().to_string();
    EXPECT_EQ(overlay->macro_adjacency(1), description.adjacency[1]) << "padded " << padded;
  }
}

TEST_F(OverlayOpen, EveryCheckHasItsMessage) {
  const std::string valid = encode_overlay(three_clusters());
  const auto with = [&](std::uint64_t offset, std::uint32_t value) {
    std::string bytes = valid;
    patch(bytes, offset, value);
    return bytes;
  };
  // A bare 64-byte header with the counts at offsets 20, 24 and 28 zeroed, which open rejects
  // through the members check.
  std::string empty_header = valid.substr(0, 64);
  patch(empty_header, 20, std::uint32_t{0});
  patch(empty_header, 24, std::uint32_t{0});
  patch(empty_header, 28, std::uint32_t{0});
  // 336, where the adjacency section of the valid file begins.
  const std::uint64_t adjacency = 64 + 96 + 32 + 3 * 48;

  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  // Each case breaks one spot of an otherwise valid file, so the expected text shows which check
  // fires first and its exact wording.
  const Case cases[] = {
      {"63 bytes", valid.substr(0, 63), "spine overlay file too small"},
      {"no clusters", empty_header, "spine overlay: invalid members section"},
      {"magic", with(0, 0x4E495054), "spine overlay: bad magic (expected SPIN)"},
      {"version", with(4, 2), "spine overlay: unsupported format version 2"},
      {"node count", with(8, 11), "spine overlay does not match loaded graph (overlay nodes 11 edges 18, graph 10 18)"},
      {"edge count", with(12, 17), "spine overlay does not match loaded graph (overlay nodes 10 edges 17, graph 10 18)"},
      {"cluster table", with(20, 1000), "spine overlay: cluster table runs past the end of the file"},
      {"members", with(64 + 16, 1 << 20), "spine overlay: cluster members out of range"},
      {"portals", with(24, 100), "spine overlay: truncated portals"},
      {"candidates", with(28, 30), "spine overlay: truncated candidate records"},
      {"adjacency count", with(adjacency, 2), "spine overlay: macro adj cluster count mismatch 2 vs 3"},
      {"adjacency missing", valid.substr(0, adjacency + 2), "spine overlay: missing macro adjacency"},
      {"adjacency truncated", valid.substr(0, adjacency + 4 + 4 + 8 + 2), "spine overlay: truncated macro adjacency"},
      {"pairs truncated", with(adjacency + 4, 9), "spine overlay: truncated macro adjacency pairs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_error(c.bytes), c.message) << c.name;
  }
}

// The records of three_clusters() in the encoded file: members from 160 (3 + 3 + 2 nodes),
// candidates from 192, 48 bytes each, then the macro adjacency.
constexpr std::uint64_t kMembersAt = 64 + 3 * 32;
constexpr std::uint64_t kCandidatesAt = kMembersAt + 8 * 4;
// Adjacency begins right after the candidates at 336, with no padding for this layout.
constexpr std::uint64_t kAdjacencyAt = kCandidatesAt + 3 * 48;

// Within a 48-byte candidate record entry_node sits at byte 8 and exit_node at byte 12; candidate
// 1's entry is at 248.
std::uint64_t entry_node_at(std::uint64_t candidate) { return kCandidatesAt + 48 * candidate + 8; }
std::uint64_t exit_node_at(std::uint64_t candidate) { return kCandidatesAt + 48 * candidate + 12; }

TEST_F(OverlayOpen, ACandidateThatLeadsOffTheGraphRejectsTheFile) {
  const std::string valid = encode_overlay(three_clusters());
  // Guards the offsets: the unpatched file holds candidate 1's entry 6 and candidate 2's exit 2.
  ASSERT_EQ(peek<std::uint32_t>(valid, entry_node_at(1)), 6u);
  ASSERT_EQ(peek<std::uint32_t>(valid, exit_node_at(2)), 2u);
  const auto with = [&](std::initializer_list<std::pair<std::uint64_t, std::uint32_t>> patches) {
    std::string bytes = valid;
    for (const auto& [offset, value] : patches) patch(bytes, offset, value);
    return bytes;
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  // Candidate nodes must be below the graph's 10 nodes: setting bit 20 on entry 6 gives 1048582,
  // and exit 10 is one past the end.
  const Case cases[] = {
      {"entry_node with one bit flipped", with({{entry_node_at(1), 6u | 1u << 20}}),
       "spine overlay: candidate 1 entry_node 1048582 is not a graph node (graph has 10 nodes)"},
      {"exit_node one past the last node", with({{exit_node_at(2), 10}}),
       "spine overlay: candidate 2 exit_node 10 is not a graph node (graph has 10 nodes)"},
      // The layout checks come first: a file broken in both ways keeps its old message.
      {"entry_node and adjacency", with({{entry_node_at(0), 99}, {kAdjacencyAt + 4, 9}}),
       "spine overlay: truncated macro adjacency pairs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_error(c.bytes), c.message) << c.name;
  }

  // Index 9, the last node, passes, even as both entry and exit of one candidate.
  auto last_node = open(with({{entry_node_at(0), 9}, {exit_node_at(0), 9}}));
  ASSERT_TRUE(last_node) << last_node.error().to_string();
  EXPECT_EQ(last_node->candidate(0).exit_node, 9u);
}

TEST_F(OverlayOpen, MembersAndLinksThatNameNothingAreDroppedAndRoutesUseTheRest) {
  OverlayDescription description = three_clusters();
  // Cluster 0 also links to a cluster and through a candidate the file does not have.
  description.adjacency[0] = {{1, 0}, {3, 0}, {2, 3}};
  std::string bytes = encode_overlay(description);
  // Cluster 1's second member, node 5, with a high bit flipped.
  const std::uint64_t member_at = kMembersAt + 4 * (3 + 1);
  ASSERT_EQ(peek<std::uint32_t>(bytes, member_at), 5u);
  // Bit 24 set on 5 gives 16777221, far past the graph's 10 nodes.
  patch(bytes, member_at, 5u | 1u << 24);

  {
    LogCapture clean;
    // The unpatched file opens without warnings, so any warning below comes from the patches.
    ASSERT_TRUE(open(encode_overlay(three_clusters())));
    EXPECT_FALSE(clean.has_warning()) << clean.text();
  }
  LogCapture log;
  auto overlay = open(bytes);
  ASSERT_TRUE(overlay) << overlay.error().to_string();
  const std::string lines = log.text();
  // Each kind of drop logs one summary line with a count and the first case, not a line per item:
  // links {3, 0} and {2, 3} make count=2.
  EXPECT_EQ(std::ranges::count(lines, '\n'), 2) << lines;
  EXPECT_THAT(lines,
              HasSubstr("WARN spine_overlay::overlay: spine overlay: dropped cluster members that are not "
                        "graph nodes count=1 graph_nodes=10 first=\"cluster 1 member 1 is node 16777221\""));
  EXPECT_THAT(lines,
              HasSubstr("WARN spine_overlay::overlay: spine overlay: dropped macro adjacency links to a "
                        "cluster or candidate the file lacks count=2 clusters=3 candidates=3 "
                        "first=\"cluster 0 link 1 to cluster 3 by candidate 0\""));

  // Only the link to cluster 1 by candidate 0 survives.
  EXPECT_EQ(overlay->macro_adjacency(0), (std::vector<MacroLink>{{1, 0}}));
  EXPECT_EQ(overlay->macro_adjacency(1), description.adjacency[1]);
  EXPECT_FALSE(overlay->is_skeleton_node(5));
  EXPECT_EQ(overlay->cluster_of(4), 1u);
  // Dropping node 5 leaves 7 skeleton nodes while its clustermate 4 stays in cluster 1.
  EXPECT_EQ(overlay->skeleton_node_count(), 7u);

  const tolvane_routing::RoutingProfile shortest = tolvane_routing::CarProfile::car_short();
  const auto route = try_spine_global_route(*graph_, *overlay, shortest, 0, 9, 100000, nullptr);
  ASSERT_TRUE(route) << route.error();
  EXPECT_THAT(route->nodes, testing::ElementsAre(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u));
  // The full road, 9 × 760 = 6840 m, is still found through the remaining skeleton.
  EXPECT_DOUBLE_EQ(route->length_m, 9 * 760.0);
  // Node 5 is off the skeleton now and walks to a neighbouring member first.
  const auto from_five = try_spine_global_route(*graph_, *overlay, shortest, 5, 9, 100000, nullptr);
  ASSERT_TRUE(from_five) << from_five.error();
  ASSERT_GE(from_five->nodes.size(), 5u);
  EXPECT_EQ(from_five->nodes.front(), 5u);
  EXPECT_THAT(std::vector(from_five->nodes.end() - 4, from_five->nodes.end()),
              testing::ElementsAre(6u, 7u, 8u, 9u));
}

TEST_F(OverlayOpen, AMissingFileCarriesTheOpenContext) {
  const auto path = dir_.path() / "missing.bin";
  auto overlay = SpineOverlay::open(path, *graph_);
  ASSERT_FALSE(overlay);
  // The message names the path it tried and carries the OS error text and code.
  EXPECT_EQ(overlay.error().to_string(),
            "open spine overlay " + path.string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace spine_overlay

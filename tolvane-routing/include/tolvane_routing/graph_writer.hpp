#pragma once

// Writes graph files of any format version from an in-memory road network:
// the offline importer writes real maps with it and tests build their fixtures
// with it. Files written with the default options carry every precomputed
// section, so opening them computes nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <keplo_support/error.hpp>
#include <tolvane_routing/graph.hpp>

namespace tolvane_routing {

inline constexpr std::uint8_t kNoRoadClass = 0xFF;

// Texts of one kind, each stored once, addressed by 1-based index (0 = none):
// the indices are written into the records and the texts into a string pool.
class LabelTable {
 public:
  std::uint32_t intern(std::string_view text);
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

struct GraphNode {
  double lat = 0.0;
  double lon = 0.0;
  std::int64_t osm_id = 0;
  std::uint8_t junction_kind = 0;  // version 6+
  std::uint32_t exit_ref = 0;      // version 7; index into exit_refs
};

struct GraphEdge {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  double length_m = 0.0;
  std::uint8_t road_class = kNoRoadClass;  // code 0 to 13, see road_class_code()
  std::uint8_t maxspeed_kmh = 0;
  bool toll = false;
  bool flag_bit1 = false;
  std::optional<std::pair<float, float>> elevation_m;  // tail, head
  std::uint8_t access = 0;                               // 0 to 7
  std::uint8_t country = 0;                              // file code 1 to 46, 0 = none
  // Forces the long-length table even for a length that fits 16-bit decimetres.
  bool force_long_length = false;
  std::uint32_t ref = 0;              // version 6+; index into refs
  std::uint32_t name = 0;             // version 7; index into names
  std::uint32_t destination = 0;      // version 7; index into destinations
  std::uint32_t destination_ref = 0;  // version 7; index into destinations
  std::uint8_t lanes = 0;             // version 7
};

struct GraphDescription {
  std::vector<GraphNode> nodes;
  // Any order: the writer groups them by tail node, keeping the given order
  // among the edges of one node.
  std::vector<GraphEdge> edges;
  // Forbidden turns as indices into `edges`; written as file edge ids.
  std::vector<RestrictionPair> restriction_pairs;
  std::vector<RestrictionTriple> restriction_triples;
  LabelTable refs;
  LabelTable names;
  LabelTable destinations;  // destinations and destination refs share one pool
  LabelTable exit_refs;
};

// The edges the embedded main component is computed over. Anything but every
// edge needs the component embedded.
enum class MainComponentEdges : std::uint8_t {
  // Every edge: the rule a reader applies when the file carries no component.
  every_edge,
  // Access classes 0 to 4, the edges a car's route may use, so that a position
  // never snaps to a node that only roads closed to cars touch.
  open_to_cars,
};

struct GraphWriteOptions {
  std::uint32_t version = graph_format::kMaxVersion;
  // Chosen from the extent and the node count when absent.
  std::optional<double> cell_size_deg;
  bool embed_reverse_adjacency = true;  // version 4+
  bool embed_main_component = true;     // version 5+, with the reverse adjacency
  bool embed_string_pools = true;       // version 6+, with the main component
  MainComponentEdges main_component_edges = MainComponentEdges::every_edge;
};

struct GraphWriteSummary {
  std::uint32_t node_count = 0;
  std::uint32_t edge_count = 0;
  std::uint32_t main_component_size = 0;
  std::uint32_t grid_rows = 0;
  std::uint32_t grid_cols = 0;
  double cell_size_deg = 0.0;
  std::uint64_t file_bytes = 0;
  // File edge id of each description edge.
  std::vector<std::uint32_t> edge_ids;
};

// The file's bytes.
keplo_support::Result<std::string> encode_graph(const GraphDescription& graph, const GraphWriteOptions& options = {},
                                                GraphWriteSummary* summary = nullptr);

keplo_support::Result<GraphWriteSummary> write_graph(const GraphDescription& graph, const std::filesystem::path& path,
                                                     const GraphWriteOptions& options = {});

// File code (1 to 46) of a two-letter country code; 0 for anything else.
std::uint8_t country_file_code(std::string_view code);

}  // namespace tolvane_routing

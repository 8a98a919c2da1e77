#pragma once

// The road graph, memory-mapped read-only and used in place. Opening validates
// the fixed sections and every structural invariant the accessors rely on, so
// the accessors read without further checks; optional sections that are
// missing or damaged are replaced by computed structures or left absent.

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <queue>
#include <ranges>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <keplo_support/error.hpp>
#include <tolvane_routing/byte_view.hpp>
#include <tolvane_routing/mapped_file.hpp>
#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/graph_format.hpp>

namespace tolvane_routing {

class SearchAdjacency;
class LandmarkTable;
class EvProfile;
class CarProfile;

inline constexpr std::string_view kGraphLogTarget = "tolvane_routing::graph";

// One decoded edge record.
struct EdgeRecord {
  std::uint32_t target = 0;
  float length_m = 0.0f;
  float elev_from_m = 0.0f;
  float elev_to_m = 0.0f;
  std::optional<std::string_view> road_class;
  std::optional<std::string_view> country;
  std::uint8_t maxspeed_kmh = 0;
  bool toll = false;
  bool flag_bit1 = false;
  bool has_elevation = false;
  std::uint8_t access = 0;
  std::uint32_t ref_idx = 0;
  std::uint32_t name_idx = 0;
  std::uint32_t dest_idx = 0;
  std::uint32_t dest_ref_idx = 0;
  std::uint8_t lanes = 0;
  // The raw codes behind road_class and country, for table lookups in hot loops:
  // 0 to 13 and 1 to 46 when present.
  std::uint8_t road_class_code = 0xFF;
  std::uint8_t country_code = 0;
};

// What the route search reads of an edge: the fields of EdgeRecord that
// costs and admission depend on, small enough to build per relaxed edge.
struct SearchEdge {
  std::uint32_t target;
  float length_m;
  float elev_from_m;
  float elev_to_m;
  std::uint8_t maxspeed_kmh;
  bool toll;
  bool has_elevation;
  std::uint8_t access;
  std::uint8_t road_class_code;
  std::uint8_t country_code;
};

// An in-edge of a node: the edge's tail node and its id.
struct InEdge {
  std::uint32_t source;
  std::uint32_t edge;
};

struct RestrictionPair {
  std::uint32_t from_edge;
  std::uint32_t to_edge;
  friend auto operator<=>(const RestrictionPair&, const RestrictionPair&) = default;
};

struct RestrictionTriple {
  std::int64_t from_osm;
  std::int64_t via_osm;
  std::int64_t to_osm;
  friend auto operator<=>(const RestrictionTriple&, const RestrictionTriple&) = default;
};

// The in-edges of one node, decoded on access from packed (source, edge) rows
// that live either in the mapping or in an array built at open.
class InEdgeRange {
 public:
  class iterator {
   public:
    using value_type = InEdge;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(const std::byte* row) : row_(row) {}
    InEdge operator*() const {
      InEdge in;
      std::memcpy(&in.source, row_, 4);
      std::memcpy(&in.edge, row_ + 4, 4);
      return in;
    }
    iterator& operator++() {
      row_ += 8;
      return *this;
    }
    iterator operator++(int) {
      iterator copy = *this;
      ++*this;
      return copy;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const std::byte* row_ = nullptr;
  };

  InEdgeRange(const std::byte* rows, std::uint32_t count) : rows_(rows), count_(count) {}
  iterator begin() const { return iterator(rows_); }
  iterator end() const { return iterator(rows_ + std::size_t{8} * count_); }
  std::uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  InEdge operator[](std::uint32_t i) const { return *iterator(rows_ + std::size_t{8} * i); }

 private:
  const std::byte* rows_;
  std::uint32_t count_;
};

struct NearestNode {
  std::uint32_t node;
  double distance_m;
};

// A cell waiting in the nearest-node search, ordered by its distance bound.
struct CellLb {
  double lb_m;
  std::int32_t row;
  std::int32_t col;
  friend std::strong_ordering operator<=>(const CellLb& a, const CellLb& b) {
    if (const auto by_bound = std::strong_order(a.lb_m, b.lb_m); by_bound != 0) return by_bound;
    if (const auto by_row = a.row <=> b.row; by_row != 0) return by_row;
    return a.col <=> b.col;
  }
  friend bool operator==(const CellLb& a, const CellLb& b) { return (a <=> b) == 0; }
};

// Distance from a point inside a cell to the nearest of the cell's four borders.
double dist_query_inside_cell_to_boundary_m(double lat, double lon, double lat_min, double lat_max,
                                            double lon_min, double lon_max);

class MappedGraph {
 public:
  static keplo_support::Result<MappedGraph> open(const std::filesystem::path& path);

  MappedGraph(MappedGraph&& other) noexcept;
  MappedGraph& operator=(MappedGraph&& other) noexcept;
  MappedGraph(const MappedGraph&) = delete;
  MappedGraph& operator=(const MappedGraph&) = delete;
  ~MappedGraph();

  // ---- Header ----
  std::uint32_t version() const { return version_; }
  std::uint32_t node_count() const { return node_count_; }
  std::uint32_t edge_count() const { return edge_count_; }
  float cell_size_deg() const { return cell_size_deg_; }
  float grid_lat0() const { return grid_lat0_; }
  float grid_lon0() const { return grid_lon0_; }
  std::uint32_t grid_rows() const { return grid_rows_; }
  std::uint32_t grid_cols() const { return grid_cols_; }
  std::uint64_t file_length() const { return bytes_.size(); }
  // The mapped file itself, for fingerprints of what was prepared from it.
  ByteView file_bytes() const { return bytes_; }

  // ---- Nodes ----
  std::pair<float, float> node_lat_lon(std::uint32_t node) const {
    const std::uint64_t record = kNodesStart + std::uint64_t{node} * node_record_size_;
    return {bytes_.load_f32(record), bytes_.load_f32(record + 4)};
  }
  std::uint32_t first_out(std::uint32_t node) const {
    return node < node_count_ ? bytes_.load_u32(kNodesStart + std::uint64_t{node} * node_record_size_ + 8)
                              : edge_count_;
  }
  std::ranges::iota_view<std::uint32_t, std::uint32_t> out_edges(std::uint32_t node) const {
    return {first_out(node), first_out(node + 1)};
  }
  std::uint32_t out_degree(std::uint32_t node) const { return first_out(node + 1) - first_out(node); }
  std::int64_t osm_node_id(std::uint32_t node) const {
    return bytes_.load_i64(osm_ids_start_ + std::uint64_t{node} * 8);
  }
  // Where node's rows start in the reverse adjacency; edge_count at node_count.
  std::uint32_t first_in(std::uint32_t node) const {
    std::uint32_t begin;
    std::memcpy(&begin, in_offsets_ + std::size_t{node} * 4, 4);
    return begin;
  }
  InEdgeRange in_edges(std::uint32_t node) const {
    const std::uint32_t begin = first_in(node);
    return {in_rows_ + std::size_t{begin} * 8, first_in(node + 1) - begin};
  }
  std::uint8_t junction_kind(std::uint32_t node) const;
  bool in_main_component(std::uint32_t node) const {
    return (std::to_integer<unsigned>(main_component_bits_[node / 8]) >> (node % 8)) & 1u;
  }
  std::uint32_t main_component_size() const { return main_component_size_; }

  // ---- Hints for the route search ----
  // A search knows which node it expands next well before it gets there;
  // these start loading that node's data, so that the wait for memory overlaps
  // the work on the current node. They change nothing and never fault.
  void prefetch_node(std::uint32_t node) const {
    __builtin_prefetch(bytes_.data() + kNodesStart + std::uint64_t{node} * node_record_size_);
  }
  // Needs the node's record (prefetch_node first); loads its out-edge records.
  void prefetch_out_edges(std::uint32_t node) const {
    const std::uint64_t first = edges_start_ + std::uint64_t{first_out(node)} * edge_record_size_;
    const std::uint64_t last = edges_start_ + std::uint64_t{first_out(node + 1)} * edge_record_size_;
    for (std::uint64_t at = first; at < last; at += 64) __builtin_prefetch(bytes_.data() + at);
  }
  void prefetch_edge(std::uint32_t edge) const {
    __builtin_prefetch(bytes_.data() + edges_start_ + std::uint64_t{edge} * edge_record_size_);
  }
  void prefetch_in_edges(std::uint32_t node) const { __builtin_prefetch(in_offsets_ + std::size_t{node} * 4); }

  // ---- Edges ----
  EdgeRecord edge(std::uint32_t edge) const;
  // What the route search needs of an edge, decoded inline: the record without
  // its names, labels and lanes.
  SearchEdge search_edge(std::uint32_t edge) const {
    const std::uint64_t at = edges_start_ + std::uint64_t{edge} * edge_record_size_;
    const std::uint8_t flags = bytes_.load_u8(at + 8);
    SearchEdge record{.target = bytes_.load_u32(at),
                      .length_m = 0.0f,
                      .elev_from_m = 0.0f,
                      .elev_to_m = 0.0f,
                      .maxspeed_kmh = bytes_.load_u8(at + 7),
                      .toll = (flags & graph_format::kFlagToll) != 0,
                      .has_elevation = (flags & graph_format::kFlagElevation) != 0,
                      .access = static_cast<std::uint8_t>(flags >> graph_format::kAccessShift),
                      .road_class_code = bytes_.load_u8(at + 6),
                      .country_code = bytes_.load_u8(at + 9)};
    if (record.has_elevation) {
      record.elev_from_m = static_cast<float>(bytes_.load_u16(at + 10)) / 10.0f;
      record.elev_to_m = static_cast<float>(bytes_.load_u16(at + 12)) / 10.0f;
    }
    record.length_m = decode_length_m(bytes_.load_u16(at + 4), flags, record.has_elevation, record.elev_from_m,
                                      record.elev_to_m);
    return record;
  }
  std::uint32_t edge_target(std::uint32_t edge) const {
    return bytes_.load_u32(edges_start_ + std::uint64_t{edge} * edge_record_size_);
  }
  // The lowest-id out-edge of u that leads to v.
  std::optional<std::uint32_t> first_edge_between(std::uint32_t from, std::uint32_t to) const;

  // The route search's precomputed arcs (see search_adjacency.hpp), if prepared.
  const SearchAdjacency* search_adjacency() const { return search_adjacency_.get(); }
  // The landmark distances that steer the route search (see landmarks.hpp), if attached.
  const LandmarkTable* landmarks() const { return landmarks_.get(); }

  // ---- Turn restrictions ----
  std::span<const RestrictionPair> restriction_pairs() const { return restriction_pairs_; }
  std::span<const RestrictionTriple> restriction_triples() const { return restriction_triples_; }
  bool is_forbidden_pair(std::uint32_t from_edge, std::uint32_t to_edge) const;
  bool is_forbidden_triple(std::int64_t from_osm, std::int64_t via_osm, std::int64_t to_osm) const;

  // ---- Labels: borrowed from the mapping; none when absent, out of range or not UTF-8 ----
  std::optional<std::string_view> ref_label_utf8(std::uint32_t index) const;
  std::optional<std::string_view> name_label_utf8(std::uint32_t index) const;
  std::optional<std::string_view> dest_label_utf8(std::uint32_t index) const;
  std::optional<std::string_view> dest_ref_label_utf8(std::uint32_t index) const;
  std::optional<std::string_view> node_exit_ref_label_utf8(std::uint32_t node) const;

  // ---- Lookups ----
  // The first in-edge of `node` (in in_edges order) whose tail has OSM id `source_osm_id`.
  std::optional<std::uint32_t> incoming_edge_idx_from_source_osm(std::uint32_t node,
                                                                 std::int64_t source_osm_id) const;

  // Which optional structures came from the file rather than being computed.
  bool reverse_adjacency_is_mapped() const { return reverse_adjacency_owned_.empty(); }
  bool main_component_is_mapped() const { return main_component_owned_.empty(); }

  // ---- Snapping ----
  // Nodes a route may start or end at: in the main component, with an edge.
  bool is_routable_snap_node(std::uint32_t node) const {
    return in_main_component(node) && (out_degree(node) > 0 || !in_edges(node).empty());
  }
  // Nodes a charger is tied to: in the main component, with an out-edge, none of
  // which is a motorway or trunk road or link, and with a way in and a way out
  // open to cars.
  bool is_local_charger_node(std::uint32_t node) const;

  // The accepted node nearest to the query within max_radius_m, searching the
  // grid cell by cell in order of their distance bound. A query outside the
  // grid has no nearest node.
  template <typename Accept>
  std::optional<NearestNode> find_nearest(double lat, double lon, double max_radius_m, Accept&& accept) const;

  // Scans one cell and keeps the better of `best` and the cell's nearest accepted node.
  template <typename Accept>
  void scan_cell_nearest(std::uint64_t cell, double lat, double lon, double max_radius_m, Accept& accept,
                         std::optional<NearestNode>& best) const;

 private:
  struct StringPool {
    std::uint64_t offsets_start = 0;
    std::uint64_t blob_start = 0;
    std::uint32_t count = 0;
  };

  static constexpr std::uint64_t kNodesStart = graph_format::kHeaderSize;

  MappedGraph() = default;
  // Length from the raw 16-bit field: decimetres, or an index into the long-length
  // table; version 1 files store the flat length of a sloped edge.
  float decode_length_m(std::uint16_t length_raw, std::uint8_t flags, bool has_elevation, float elev_from_m,
                        float elev_to_m) const {
    float length_m;
    if (flags & graph_format::kFlagLongLength) {
      length_m = length_raw < long_length_count_ ? bytes_.load_f32(long_lengths_start_ + std::uint64_t{length_raw} * 4)
                                                 : 0.0f;
    } else {
      length_m = static_cast<float>(length_raw) / 10.0f;
    }
    if (version_ == 1 && has_elevation) {
      const double flat = length_m;
      const double rise = static_cast<double>(elev_to_m) - static_cast<double>(elev_from_m);
      length_m = static_cast<float>(std::sqrt(flat * flat + rise * rise));
    }
    return length_m;
  }
  std::optional<std::string_view> pool_label(const std::optional<StringPool>& pool, std::uint32_t index) const;

  friend class GraphOpener;
  friend void prepare_route_search(MappedGraph& graph, const std::variant<EvProfile, CarProfile>& profile);
  friend void attach_landmarks(MappedGraph& graph, std::shared_ptr<const LandmarkTable> landmarks);

  // The mapping (nothing for an empty file), and its bytes as the readers use them.
  MappedFile file_;
  ByteView bytes_;

  std::uint32_t version_ = 0;
  std::uint32_t node_count_ = 0;
  std::uint32_t edge_count_ = 0;
  float cell_size_deg_ = 0.0f;
  float grid_lat0_ = 0.0f;
  float grid_lon0_ = 0.0f;
  std::uint32_t grid_rows_ = 0;
  std::uint32_t grid_cols_ = 0;
  std::uint32_t long_length_count_ = 0;
  std::uint32_t node_record_size_ = 0;
  std::uint32_t edge_record_size_ = 0;
  std::uint64_t osm_ids_start_ = 0;
  std::uint64_t edges_start_ = 0;
  std::uint64_t cell_offsets_start_ = 0;
  std::uint64_t cell_nodes_start_ = 0;
  std::uint64_t long_lengths_start_ = 0;

  std::vector<RestrictionPair> restriction_pairs_;
  std::vector<RestrictionTriple> restriction_triples_;

  // Reverse adjacency as packed little-endian u32 in_offsets and (source, edge)
  // rows, pointing into the mapping or into reverse_adjacency_owned_.
  const std::byte* in_offsets_ = nullptr;
  const std::byte* in_rows_ = nullptr;
  std::vector<std::uint32_t> reverse_adjacency_owned_;

  // Main component as a bitset (bit n % 8 of byte n / 8), mapped or owned.
  const std::byte* main_component_bits_ = nullptr;
  std::vector<std::byte> main_component_owned_;
  std::uint32_t main_component_size_ = 0;

  std::optional<StringPool> ref_pool_;
  std::optional<StringPool> name_pool_;
  std::optional<StringPool> destination_pool_;
  std::optional<StringPool> exit_ref_pool_;

  std::shared_ptr<const SearchAdjacency> search_adjacency_;
  std::shared_ptr<const LandmarkTable> landmarks_;
};

// ---- Nearest-node search ----

template <typename Accept>
void MappedGraph::scan_cell_nearest(std::uint64_t cell, double lat, double lon, double max_radius_m,
                                    Accept& accept, std::optional<NearestNode>& best) const {
  const std::uint32_t begin = bytes_.load_u32(cell_offsets_start_ + cell * 4);
  const std::uint32_t end = bytes_.load_u32(cell_offsets_start_ + cell * 4 + 4);
  for (std::uint32_t i = begin; i < end; ++i) {
    const std::uint32_t node = bytes_.load_u32(cell_nodes_start_ + std::uint64_t{i} * 4);
    if (!accept(node)) continue;
    const auto [node_lat, node_lon] = node_lat_lon(node);
    const double distance_m = great_circle_distance_m(lat, lon, node_lat, node_lon);
    if (distance_m <= max_radius_m && (!best || distance_m < best->distance_m)) {
      best = NearestNode{node, distance_m};
    }
  }
}

template <typename Accept>
std::optional<NearestNode> MappedGraph::find_nearest(double lat, double lon, double max_radius_m,
                                                     Accept&& accept) const {
  // The query cell, in 32-bit floats like the writer that placed the nodes.
  const float row_f = std::floor((static_cast<float>(lat) - grid_lat0_) / cell_size_deg_);
  const float col_f = std::floor((static_cast<float>(lon) - grid_lon0_) / cell_size_deg_);
  if (std::isnan(row_f) || std::isnan(col_f) || grid_rows_ == 0 || grid_cols_ == 0) return std::nullopt;
  // A query just outside the grid (beyond the outermost nodes of the map)
  // starts from the grid cell nearest to it, which it does not lie in.
  const bool inside = row_f >= 0.0f && col_f >= 0.0f && row_f < static_cast<float>(grid_rows_) &&
                      col_f < static_cast<float>(grid_cols_);
  const auto row = static_cast<std::int64_t>(std::clamp(row_f, 0.0f, static_cast<float>(grid_rows_ - 1)));
  const auto col = static_cast<std::int64_t>(std::clamp(col_f, 0.0f, static_cast<float>(grid_cols_ - 1)));
  if (row >= grid_rows_ || col >= grid_cols_) return std::nullopt;

  const double cell_deg = cell_size_deg_;
  const auto bounds = [&](std::int64_t r, std::int64_t c) {
    const double lat_min = cell_deg * static_cast<double>(r) + grid_lat0_;
    const double lon_min = cell_deg * static_cast<double>(c) + grid_lon0_;
    return std::array<double, 4>{lat_min, lat_min + cell_deg, lon_min, lon_min + cell_deg};
  };
  const auto cell_index = [&](std::int64_t r, std::int64_t c) {
    return static_cast<std::uint64_t>(r) * grid_cols_ + static_cast<std::uint64_t>(c);
  };

  const auto [lat_min, lat_max, lon_min, lon_max] = bounds(row, col);
  if (!inside && great_circle_distance_m(lat, lon, std::clamp(lat, lat_min, lat_max),
                                         std::clamp(lon, lon_min, lon_max)) > max_radius_m) {
    return std::nullopt;
  }
  // From a query inside its cell, a node nearer than the cell's border beats
  // every other cell; from outside, only the cells' bounds decide.
  const double inside_m =
      inside ? dist_query_inside_cell_to_boundary_m(lat, lon, lat_min, lat_max, lon_min, lon_max) : 0.0;

  std::optional<NearestNode> best;
  scan_cell_nearest(cell_index(row, col), lat, lon, max_radius_m, accept, best);
  if (best && best->distance_m < inside_m) return best;

  std::priority_queue<CellLb, std::vector<CellLb>, std::greater<>> queue;
  std::unordered_set<std::uint64_t> visited{cell_index(row, col)};
  const auto push_neighbours = [&](std::int64_t r, std::int64_t c) {
    constexpr std::array<std::pair<int, int>, 4> kSteps{{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
    for (const auto& [dr, dc] : kSteps) {
      const std::int64_t nr = r + dr;
      const std::int64_t nc = c + dc;
      if (nr < 0 || nc < 0 || nr >= grid_rows_ || nc >= grid_cols_) continue;
      const auto [n_lat_min, n_lat_max, n_lon_min, n_lon_max] = bounds(nr, nc);
      const double lb_m = great_circle_distance_m(lat, lon, std::clamp(lat, n_lat_min, n_lat_max),
                                                  std::clamp(lon, n_lon_min, n_lon_max));
      if (lb_m <= max_radius_m) {
        queue.push(CellLb{lb_m, static_cast<std::int32_t>(nr), static_cast<std::int32_t>(nc)});
      }
    }
  };

  push_neighbours(row, col);
  while (!queue.empty()) {
    const CellLb next = queue.top();
    queue.pop();
    if (next.lb_m > max_radius_m || (best && best->distance_m <= next.lb_m)) continue;
    if (!visited.insert(cell_index(next.row, next.col)).second) continue;
    scan_cell_nearest(cell_index(next.row, next.col), lat, lon, max_radius_m, accept, best);
    if (best && best->distance_m < inside_m) break;
    push_neighbours(next.row, next.col);
  }
  return best;
}

}  // namespace tolvane_routing

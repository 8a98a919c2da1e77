/*
 * Encodes a GraphDescription into the binary graph format that MappedGraph::open reads, and writes
 * the result to disk. encode_graph validates the description, groups the edges by tail node
 * (renumbering them) and builds the spatial grid. It then appends the header, node records, OSM
 * ids, edge records, grid, long lengths and restriction payload in order, patching header fields
 * once their values are known. Depending on version and options it appends the reverse adjacency,
 * the main component bitset and the label pools, using the graph_derived builders a reader falls
 * back on. write_graph stores the bytes in a file and returns the summary.
 */
#include <tolvane_routing/graph_writer.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>

#include "graph_derived.hpp"

namespace tolvane_routing {

using keplo_support::fail;
using keplo_support::Result;

namespace {

// The highest access class a car's route may use (4 only at a trip's ends).
constexpr std::uint8_t kMaxAccessOpenToCars = 4;

// Appends each value's in-memory bytes to a string, so the file uses the host's byte order. put_at
// overwrites bytes already written and needs offset + sizeof(T) to lie within them.
class ByteSink {
 public:
  template <typename T>
  void put(T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes_.append(raw, sizeof(T));
  }
  void put_text(std::string_view text) { bytes_.append(text); }
  template <typename T>
  void put_at(std::uint64_t offset, T value) {
    std::memcpy(bytes_.data() + offset, &value, sizeof(T));
  }
  std::uint64_t size() const { return bytes_.size(); }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// The pool is a magic, a count, count + 1 running end offsets starting at 0, then the concatenated
// texts. Example: the texts "A9" and "M1" give count 2, offsets 0, 2, 4 and a four-byte blob.
void write_pool(ByteSink& sink, std::string_view magic, const LabelTable& labels) {
  sink.put_text(magic);
  sink.put(static_cast<std::uint32_t>(labels.texts().size()));
  std::uint32_t offset = 0;
  sink.put(offset);
  for (const auto& text : labels.texts()) {
    offset += static_cast<std::uint32_t>(text.size());
    sink.put(offset);
  }
  for (const auto& text : labels.texts()) sink.put_text(text);
}

struct Grid {
  float cell_size_deg;
  float lat0;
  float lon0;
  std::uint32_t rows;
  std::uint32_t cols;
  std::vector<std::uint64_t> node_cell;
};

double automatic_cell_size(const GraphDescription& graph) {
  const auto [min_lat, max_lat] = std::ranges::minmax(graph.nodes, {}, &GraphNode::lat);
  const auto [min_lon, max_lon] = std::ranges::minmax(graph.nodes, {}, &GraphNode::lon);
  const double area = std::max(max_lat.lat - min_lat.lat, 0.001) * std::max(max_lon.lon - min_lon.lon, 0.001);
  // About four nodes per cell: a snap usually ends in the query's own cell.
  const double cells = std::max(1.0, static_cast<double>(graph.nodes.size()) / 4.0);
  return std::clamp(std::sqrt(area / cells), 0.0005, 0.5);
}

// Places every node in the cell the reader computes for it, with the same
// 32-bit arithmetic, half a cell inside the grid's southern and western edge.
Result<Grid> build_grid(const GraphDescription& graph, double cell_size_deg) {
  Grid grid{};
  grid.cell_size_deg = static_cast<float>(cell_size_deg);
  // The test is on the float, so a double that becomes zero or infinite as a float is refused too.
  if (!(grid.cell_size_deg > 0.0f) || !std::isfinite(grid.cell_size_deg)) {
    return fail("cell size {} is not a positive number", cell_size_deg);
  }
  const double min_lat = std::ranges::min(graph.nodes, {}, &GraphNode::lat).lat;
  const double min_lon = std::ranges::min(graph.nodes, {}, &GraphNode::lon).lon;
  // The origin sits half a cell below the smallest coordinates, so the lowest node lands in row or
  // column 0 despite float rounding.
  grid.lat0 = static_cast<float>(min_lat - cell_size_deg / 2);
  grid.lon0 = static_cast<float>(min_lon - cell_size_deg / 2);
  std::vector<std::pair<std::int64_t, std::int64_t>> cells;
  std::int64_t max_row = 0;
  std::int64_t max_col = 0;
  for (const GraphNode& node : graph.nodes) {
    // Coordinates are rounded to float before subtracting, matching the float values stored in the
    // node records.
    const float row = std::floor((static_cast<float>(node.lat) - grid.lat0) / grid.cell_size_deg);
    const float col = std::floor((static_cast<float>(node.lon) - grid.lon0) / grid.cell_size_deg);
    // The negated test also catches NaN. The 1e7 bound keeps rows and columns small enough for the
    // integer cast.
    if (!(row >= 0.0f && col >= 0.0f && row < 1e7f && col < 1e7f)) {
      return fail("node at ({}, {}) does not fit a grid of {}° cells", node.lat, node.lon, cell_size_deg);
    }
    cells.emplace_back(static_cast<std::int64_t>(row), static_cast<std::int64_t>(col));
    max_row = std::max(max_row, cells.back().first);
    max_col = std::max(max_col, cells.back().second);
  }
  grid.rows = static_cast<std::uint32_t>(max_row + 1);
  grid.cols = static_cast<std::uint32_t>(max_col + 1);
  // 400 million cells would already mean 1.6 GB of 4-byte cell offsets, so larger grids are
  // refused.
  if (std::uint64_t{grid.rows} * grid.cols > 400'000'000) {
    return fail("a grid of {}x{} cells is too large; choose a larger cell size", grid.rows, grid.cols);
  }
  for (const auto& [row, col] : cells) {
    // Cells are numbered row-major: cell = row · cols + col.
    grid.node_cell.push_back(static_cast<std::uint64_t>(row) * grid.cols + static_cast<std::uint64_t>(col));
  }
  return grid;
}

// The component is embedded only when the reverse adjacency is too, because a reader finds the
// component right after that section.
bool embeds_main_component(const GraphWriteOptions& options) {
  return options.version >= 5 && options.embed_reverse_adjacency && options.embed_main_component;
}

Result<void> check_description(const GraphDescription& graph, const GraphWriteOptions& options) {
  if (options.version < graph_format::kMinVersion || options.version > graph_format::kMaxVersion) {
    return fail("cannot write graph format version {}", options.version);
  }
  if (options.main_component_edges != MainComponentEdges::every_edge && !embeds_main_component(options)) {
    // A reader computes a missing component over every edge.
    return fail("a main component over roads open to cars must be embedded in the file "
                "(version 5+, with the reverse adjacency)");
  }
  if (graph.nodes.empty()) return fail("a graph needs at least one node");
  // The counts stay below kNoNode and kNoEdge, so those values are never used as ids.
  if (graph.nodes.size() >= kNoNode || graph.edges.size() >= kNoEdge) return fail("too many nodes or edges");
  for (std::size_t i = 0; i < graph.edges.size(); ++i) {
    const GraphEdge& edge = graph.edges[i];
    if (edge.from >= graph.nodes.size() || edge.to >= graph.nodes.size()) {
      return fail("edge {} joins nodes {} and {}, but there are {} nodes", i, edge.from, edge.to, graph.nodes.size());
    }
    // Access classes must fit in three bits.
    if (edge.access > 7) return fail("edge {} has access class {}", i, edge.access);
    // Index 0 means no label and index k names the k-th text, so an index equal to size() is
    // allowed.
    if (edge.ref > graph.refs.texts().size() || edge.name > graph.names.texts().size() ||
        edge.destination > graph.destinations.texts().size() ||
        edge.destination_ref > graph.destinations.texts().size()) {
      return fail("edge {} names a label that is not in its table", i);
    }
  }
  for (const RestrictionPair& pair : graph.restriction_pairs) {
    // Pairs name edges by their description index and are renumbered to file edge ids when
    // written.
    if (pair.from_edge >= graph.edges.size() || pair.to_edge >= graph.edges.size()) {
      return fail("restriction ({}, {}) names an edge that does not exist", pair.from_edge, pair.to_edge);
    }
  }
  return {};
}

}  // namespace

// Empty text always maps to 0. Other texts get 1, 2, ... in the order first seen, and a repeat
// returns its first id without adding anything.
std::uint32_t LabelTable::intern(std::string_view text) {
  if (text.empty()) return 0;
  const auto [it, inserted] = index_.try_emplace(std::string(text), static_cast<std::uint32_t>(texts_.size() + 1));
  if (inserted) texts_.emplace_back(text);
  return it->second;
}

// Returns 0 for an unknown code, otherwise the bit number plus one, so 0 never stands for a
// country.
std::uint8_t country_file_code(std::string_view code) {
  const auto bit = country_code_to_bit(code);
  return bit ? static_cast<std::uint8_t>(*bit + 1) : 0;
}

Result<std::string> encode_graph(const GraphDescription& graph, const GraphWriteOptions& options,
                                 GraphWriteSummary* summary) {
  if (auto checked = check_description(graph, options); !checked) return std::move(checked.error());
  const std::uint32_t version = options.version;
  const auto node_count = static_cast<std::uint32_t>(graph.nodes.size());
  const auto edge_count = static_cast<std::uint32_t>(graph.edges.size());
  // Each optional section needs the one before it: the component follows the reverse adjacency and
  // the pools follow the component, matching where the reader looks for them.
  const bool embed_reverse = version >= 4 && options.embed_reverse_adjacency;
  const bool embed_component = embeds_main_component(options);
  const bool embed_pools = version >= 6 && embed_component && options.embed_string_pools;

  // Edges grouped by tail node, stable within a node.
  std::vector<std::uint32_t> order(edge_count);
  std::iota(order.begin(), order.end(), 0u);
  // The sort is stable, so one node's edges keep their description order. order[id] is the
  // description index of file edge id, and edge_ids is its inverse. Example: tails 2, 0, 2, 1 give
  // order 1, 3, 0, 2 and edge_ids 2, 0, 3, 1.
  std::ranges::stable_sort(order, {}, [&](std::uint32_t i) { return graph.edges[i].from; });
  std::vector<std::uint32_t> edge_ids(edge_count);
  for (std::uint32_t id = 0; id < edge_count; ++id) edge_ids[order[id]] = id;
  std::vector<std::uint32_t> first_out(std::size_t{node_count} + 1, 0);
  // A counting sort on tails: after the prefix sum, first_out[n] is the file id of node n's first
  // out-edge. Example: tails 2, 0, 2, 1 on 3 nodes give 0, 1, 2, 4.
  for (const GraphEdge& edge : graph.edges) ++first_out[edge.from + 1];
  std::partial_sum(first_out.begin(), first_out.end(), first_out.begin());
  const auto target = [&](std::uint32_t id) { return graph.edges[order[id]].to; };
  const auto first = [&](std::uint32_t n) { return first_out[n]; };

  auto grid = build_grid(graph, options.cell_size_deg.value_or(automatic_cell_size(graph)));
  if (!grid) return std::move(grid.error());

  // Label indices are written only where their pool is.
  const auto pooled = [&](std::uint32_t index, std::uint32_t since_version) {
    // A label index is written only when its pool is embedded and the version carries that pool
    // (refs from 6, the others from 7). Otherwise 0 is written.
    return embed_pools && version >= since_version ? index : 0u;
  };

  ByteSink out;
  // Header; the restriction and reverse-adjacency offsets are patched below.
  out.put_text(graph_format::kMagic);
  out.put(version);
  out.put(node_count);
  out.put(edge_count);
  out.put(grid->cell_size_deg);
  out.put(grid->lat0);
  out.put(grid->lon0);
  out.put(grid->rows);
  out.put(grid->cols);
  // The long-length count is not known until the edges are written, so this slot is patched later.
  const std::uint64_t long_count_at = out.size();
  out.put(std::uint32_t{0});
  // Placeholder for the restriction payload offset, patched when the payload is written.
  out.put(std::uint64_t{0});
  out.put(static_cast<std::uint32_t>(version >= 3 ? graph.restriction_pairs.size() : 0));
  out.put(static_cast<std::uint32_t>(version >= 3 ? graph.restriction_triples.size() : 0));
  // Placeholder for the reverse adjacency offset. It stays 0 when none is embedded, and the reader
  // treats 0 as absent.
  out.put(std::uint64_t{0});

  const std::uint32_t node_record = graph_format::node_record_size(version);
  for (std::uint32_t n = 0; n < node_count; ++n) {
    const GraphNode& node = graph.nodes[n];
    out.put(static_cast<float>(node.lat));
    out.put(static_cast<float>(node.lon));
    out.put(first_out[n]);
    // Records of 16 bytes or more add the junction kind followed by three zero bytes. Records of
    // 20 bytes or more also add the exit ref index.
    if (node_record >= 16) {
      out.put(node.junction_kind);
      out.put_text(std::string_view("\0\0\0", 3));
    }
    if (node_record >= 20) out.put(pooled(node.exit_ref, 7));
  }
  for (const GraphNode& node : graph.nodes) out.put(node.osm_id);

  std::vector<float> long_lengths;
  const std::uint32_t edge_record = graph_format::edge_record_size(version);
  for (const std::uint32_t index : order) {
    const GraphEdge& edge = graph.edges[index];
    // Lengths are stored as 16-bit decimetres, and negative lengths become 0. Example: 1234.56 m
    // gives 12346. Anything over 6553.5 m goes to the long-length table instead.
    const double decimetres = std::round(std::max(edge.length_m, 0.0) * 10.0);
    std::uint8_t flags = static_cast<std::uint8_t>(edge.access << graph_format::kAccessShift);
    if (edge.toll) flags |= graph_format::kFlagToll;
    if (edge.flag_bit1) flags |= graph_format::kFlagBit1;
    std::uint16_t length_raw;
    // For a long length, the 16-bit field holds an index into the long-length table, which stores
    // metres as float.
    if (edge.force_long_length || decimetres > 65535.0) {
      // The check runs before push_back, so the table holds at most 65536 entries and every index
      // fits 16 bits.
      if (long_lengths.size() > 0xFFFF) return fail("more than 65536 edges need the long-length table");
      flags |= graph_format::kFlagLongLength;
      length_raw = static_cast<std::uint16_t>(long_lengths.size());
      long_lengths.push_back(static_cast<float>(edge.length_m));
    } else {
      length_raw = static_cast<std::uint16_t>(decimetres);
    }
    // Elevations are stored as decimetres clamped to 0..65535, so a negative elevation is written
    // as 0.
    const auto to_dm = [](float metres) {
      return static_cast<std::uint16_t>(std::clamp(std::round(static_cast<double>(metres) * 10.0), 0.0, 65535.0));
    };
    if (edge.elevation_m) flags |= graph_format::kFlagElevation;
    out.put(edge.to);
    out.put(length_raw);
    out.put(edge.road_class);
    out.put(edge.maxspeed_kmh);
    out.put(flags);
    out.put(edge.country);
    out.put(edge.elevation_m ? to_dm(edge.elevation_m->first) : std::uint16_t{0});
    out.put(edge.elevation_m ? to_dm(edge.elevation_m->second) : std::uint16_t{0});
    // Fields are added as the version's record size grows; only the fields that record holds are
    // written.
    if (edge_record >= 18) out.put(pooled(edge.ref, 6));
    if (edge_record >= 32) {
      out.put(pooled(edge.name, 7));
      out.put(pooled(edge.destination, 7));
      out.put(pooled(edge.destination_ref, 7));
      out.put(edge.lanes);
      out.put(std::uint8_t{0});
    }
  }

  // Grid: a counting sort of the nodes by cell, ids ascending within a cell.
  const std::uint64_t cells = std::uint64_t{grid->rows} * grid->cols;
  std::vector<std::uint32_t> cell_offsets(cells + 1, 0);
  for (const std::uint64_t cell : grid->node_cell) ++cell_offsets[cell + 1];
  std::partial_sum(cell_offsets.begin(), cell_offsets.end(), cell_offsets.begin());
  std::vector<std::uint32_t> cell_nodes(node_count);
  // cursor starts at each cell's first slot and advances as nodes are placed. Example: nodes 0..2
  // in cells 1, 0, 1 give offsets 0, 1, 3 and the node list 1, 0, 2.
  std::vector<std::uint32_t> cursor(cell_offsets.begin(), cell_offsets.end() - 1);
  for (std::uint32_t n = 0; n < node_count; ++n) cell_nodes[cursor[grid->node_cell[n]]++] = n;
  for (const std::uint32_t offset : cell_offsets) out.put(offset);
  for (const std::uint32_t node : cell_nodes) out.put(node);
  for (const float length : long_lengths) out.put(length);
  out.put_at(long_count_at, static_cast<std::uint32_t>(long_lengths.size()));

  if (version >= 3) {
    // The payload follows the long lengths directly. The reader refuses a payload offset that
    // falls before the end of that table.
    out.put_at(graph_format::kRestrictionPayloadOffset, out.size());
    out.put(static_cast<std::uint32_t>(graph.restriction_pairs.size()));
    for (const RestrictionPair& pair : graph.restriction_pairs) {
      // Edges were reordered by tail, so pairs are translated to file edge ids through edge_ids.
      out.put(edge_ids[pair.from_edge]);
      out.put(edge_ids[pair.to_edge]);
    }
    out.put(static_cast<std::uint32_t>(graph.restriction_triples.size()));
    for (const RestrictionTriple& triple : graph.restriction_triples) {
      // Triples hold OSM ids and need no renumbering.
      out.put(triple.from_osm);
      out.put(triple.via_osm);
      out.put(triple.to_osm);
    }
  }

  // Built over the file's edge order, so its rows carry file edge ids. It is built even when not
  // embedded, because the component needs the in-edges.
  const auto reverse = graph_derived::build_reverse_adjacency(node_count, edge_count, first, target);
  const bool only_open_to_cars = options.main_component_edges == MainComponentEdges::open_to_cars;
  const auto component = graph_derived::compute_main_component(
      node_count, first, target, [&](std::uint32_t n) { return reverse.in_offsets[n + 1] - reverse.in_offsets[n]; },
      [&](std::uint32_t n, std::uint32_t i) {
        const std::size_t row = 2 * (std::size_t{reverse.in_offsets[n]} + i);
        return graph_derived::InRow{reverse.rows[row], reverse.rows[row + 1]};
      },
      [&](std::uint32_t id) {
        // With open_to_cars, only edges of access class up to 4 connect the component. The id here
        // is a file id, mapped back to the description through order.
        return !only_open_to_cars || graph.edges[order[id]].access <= kMaxAccessOpenToCars;
      });

  // Laid out as the reader expects: a magic, the counts, node_count + 1 offsets, then the rows.
  if (embed_reverse) {
    out.put_at(graph_format::kReverseAdjacencyOffset, out.size());
    out.put_text(graph_format::kReverseMagic);
    out.put(node_count);
    out.put(edge_count);
    for (const std::uint32_t offset : reverse.in_offsets) out.put(offset);
    for (const std::uint32_t value : reverse.rows) out.put(value);
  }
  // Written right after the reverse adjacency, where mccm_start looks for it. Bit n % 8 of byte n
  // / 8 marks node n.
  if (embed_component) {
    out.put_text(graph_format::kMainComponentMagic);
    out.put(node_count);
    const std::uint32_t bitset_bytes = (node_count + 7) / 8;
    out.put(bitset_bytes);
    std::vector<std::uint8_t> bits(bitset_bytes, 0);
    for (std::uint32_t n = 0; n < node_count; ++n) {
      if (component.member[n]) bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] | (1u << (n % 8)));
    }
    for (const std::uint8_t byte : bits) out.put(byte);
  }
  // Pools follow the bitset in the order the reader seeks them: refs, then for version 7 names,
  // destinations and exit refs.
  if (embed_pools) {
    write_pool(out, graph_format::kRefPoolMagic, graph.refs);
    if (version >= 7) {
      write_pool(out, graph_format::kNamePoolMagic, graph.names);
      write_pool(out, graph_format::kDestinationPoolMagic, graph.destinations);
      write_pool(out, graph_format::kExitRefPoolMagic, graph.exit_refs);
    }
  }

  // edge_ids is moved into the summary, which lets callers map description edges to file ids; it
  // is not used after this.
  if (summary != nullptr) {
    *summary = {node_count,  edge_count, component.size,       grid->rows, grid->cols,
                grid->cell_size_deg, out.size(), std::move(edge_ids)};
  }
  return out.take();
}

Result<GraphWriteSummary> write_graph(const GraphDescription& graph, const std::filesystem::path& path,
                                      const GraphWriteOptions& options) {
  GraphWriteSummary summary;
  auto bytes = encode_graph(graph, options, &summary);
  if (!bytes) return std::move(bytes.error()).context("write graph {}", path.string());
  // trunc replaces any existing file. A failed open, write or close leaves the stream failed,
  // which leads to the error below.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  file.close();
  if (!file) return keplo_support::fail("write graph {}: the file could not be written", path.string());
  return summary;
}

}  // namespace tolvane_routing

// MappedGraph::open: map the file, check the fixed sections, prove the
// structural invariants the accessors rely on, then take or build the optional
// sections (restrictions, reverse adjacency, main component, string pools).

#include <tolvane_routing/graph.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <keplo_support/log.hpp>

#include "graph_derived.hpp"

namespace tolvane_routing {

namespace log = keplo_support::log;
using keplo_support::Error;
using keplo_support::fail;
using keplo_support::Result;

namespace {

// Closes the descriptor on every path out of open().
double elapsed_ms(std::chrono::steady_clock::time_point start) {
  // Milliseconds since start on the steady clock, for the timing figures in the log lines.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Percentage with one decimal for log lines. A zero whole gives 0.0 instead of dividing by zero.
std::string percent_text(std::uint32_t part, std::uint32_t whole) {
  return fmt::format("{:.1f}", whole == 0 ? 0.0 : static_cast<double>(part) / whole * 100.0);
}

}  // namespace

// Carries one open() through its steps and writes straight into the graph's fields. The steps must
// run in the order open() calls them. The section offsets from the header check feed the structure
// check, and rcsr_offset_, set by the reverse adjacency step, locates the main component and the
// string pools that follow it.
class GraphOpener {
 public:
  GraphOpener(MappedGraph& graph, std::string path) : g_(graph), path_(std::move(path)) {}

  Result<void> map_file();
  Result<void> check_header_and_fixed_sections();
  Result<void> check_structure() const;
  void load_restrictions();
  Result<void> take_or_build_reverse_adjacency();
  void take_or_compute_main_component();
  void find_string_pools();

 private:
  const ByteView& bytes() const { return g_.bytes_; }
  std::uint64_t mccm_start() const;
  bool main_component_head_valid() const;
  std::optional<MappedGraph::StringPool> find_pool(std::uint64_t& position, std::string_view magic) const;

  MappedGraph& g_;
  std::string path_;
  // End of the last fixed section. The restriction payload must start at or after it.
  std::uint64_t base_file_end_ = 0;
  // Offset of the embedded reverse adjacency. It is 0 when the file has none or predates version
  // 4.
  std::uint64_t rcsr_offset_ = 0;
};

Result<void> GraphOpener::map_file() {
  auto file = MappedFile::open(path_);
  if (!file) {
    // Open and map failures get different context, so the message shows which step failed.
    if (file.error().step == MappedFile::Step::open) {
      return std::move(file.error().error).context("Failed to open graph file: {}", path_);
    }
    return std::move(file.error().error).context("Failed to memory-map graph file");
  }
  g_.file_ = std::move(*file);
  g_.bytes_ = g_.file_.bytes();  // empty for an empty file; the header check reports the size
  return {};
}

Result<void> GraphOpener::check_header_and_fixed_sections() {
  const ByteView& b = bytes();
  // The whole header must be present before any of its fields are loaded.
  if (b.size() < graph_format::kHeaderSize) {
    return fail("Graph file too small for header ({} bytes)", b.size());
  }
  if (!b.has_magic(0, graph_format::kMagic)) {
    return fail("Invalid magic bytes: [{}, {}, {}, {}]", b.load_u8(0), b.load_u8(1), b.load_u8(2), b.load_u8(3));
  }
  g_.version_ = b.load_u32(graph_format::kVersionOffset);
  if (g_.version_ < graph_format::kMinVersion || g_.version_ > graph_format::kMaxVersion) {
    return fail("Unsupported graph format version: {} (expected 1–7)", g_.version_);
  }
  g_.node_count_ = b.load_u32(graph_format::kNodeCountOffset);
  g_.edge_count_ = b.load_u32(graph_format::kEdgeCountOffset);
  g_.cell_size_deg_ = b.load_f32(graph_format::kCellSizeOffset);
  g_.grid_lat0_ = b.load_f32(graph_format::kGridLat0Offset);
  g_.grid_lon0_ = b.load_f32(graph_format::kGridLon0Offset);
  g_.grid_rows_ = b.load_u32(graph_format::kGridRowsOffset);
  g_.grid_cols_ = b.load_u32(graph_format::kGridColsOffset);
  g_.long_length_count_ = b.load_u32(graph_format::kLongLengthCountOffset);
  // Record sizes depend on the version, so every section offset below is derived from the version.
  g_.node_record_size_ = graph_format::node_record_size(g_.version_);
  g_.edge_record_size_ = graph_format::edge_record_size(g_.version_);

  // Section positions; a count too large for 64 bits saturates and fails the length check.
  const std::uint64_t nodes = g_.node_count_;
  const std::uint64_t edges = g_.edge_count_;
  // Sections follow one another: nodes, 8-byte OSM ids, edges, cell offsets, cell nodes, long
  // lengths. Example: 10 nodes with 12-byte records put the OSM ids at kNodesStart + 120 and the
  // edges at kNodesStart + 200.
  g_.osm_ids_start_ = MappedGraph::kNodesStart + nodes * g_.node_record_size_;
  g_.edges_start_ = g_.osm_ids_start_ + nodes * 8;
  g_.cell_offsets_start_ = g_.edges_start_ + edges * g_.edge_record_size_;
  const std::uint64_t cells = saturating_mul(g_.grid_rows_, g_.grid_cols_);
  // Each cell has a 4-byte offset, plus one more offset that closes the last cell.
  g_.cell_nodes_start_ = saturating_add(g_.cell_offsets_start_, saturating_add(saturating_mul(cells, 4), 4));
  g_.long_lengths_start_ = saturating_add(g_.cell_nodes_start_, nodes * 4);
  base_file_end_ = saturating_add(g_.long_lengths_start_, std::uint64_t{g_.long_length_count_} * 4);
  // From here on every fixed section lies inside the mapped bytes. The later checks rely on this
  // and read without bounds checks.
  if (b.size() < base_file_end_) {
    return fail("Graph file truncated: {} bytes, expected at least {}", b.size(), base_file_end_);
  }
  return {};
}

// One linear pass over the fixed sections so that the accessors and searches
// never need a bounds check: adjacency offsets, targets and the grid.
Result<void> GraphOpener::check_structure() const {
  const auto corrupt = [&](std::string what) {
    return fail("Graph file {} is corrupt: {}", path_, what);
  };
  // A graph with no nodes is refused here. compute_main_component later needs at least one node.
  if (g_.node_count_ == 0) {
    return fail("Graph file {} has no nodes", path_);
  }
  std::uint32_t previous = 0;
  // For each node below node_count, first_out must not decrease and must not pass edge_count, so
  // every out-edge range is a valid slice of the edges.
  for (std::uint32_t n = 0; n < g_.node_count_; ++n) {
    const std::uint32_t first = g_.first_out(n);
    if (first < previous || first > g_.edge_count_) {
      return corrupt(fmt::format("first_out of node {} is {} (previous {}, edge count {})", n, first, previous,
                                 g_.edge_count_));
    }
    previous = first;
  }
  // Every edge must point at an existing node, so searches can index node arrays by target.
  for (std::uint32_t e = 0; e < g_.edge_count_; ++e) {
    if (g_.edge_target(e) >= g_.node_count_) {
      return corrupt(fmt::format("edge {} targets node {} of {}", e, g_.edge_target(e), g_.node_count_));
    }
  }
  const std::uint64_t cells = std::uint64_t{g_.grid_rows_} * g_.grid_cols_;
  std::uint32_t previous_offset = 0;
  // c runs up to cells inclusive, because the grid stores cells + 1 offsets.
  for (std::uint64_t c = 0; c <= cells; ++c) {
    const std::uint32_t offset = bytes().load_u32(g_.cell_offsets_start_ + c * 4);
    if (offset < previous_offset || offset > g_.node_count_) {
      return corrupt(fmt::format("cell offset {} is {} (previous {}, node count {})", c, offset, previous_offset,
                                 g_.node_count_));
    }
    previous_offset = offset;
  }
  // The cell node list has node_count entries, and each of them must name a node.
  for (std::uint32_t i = 0; i < g_.node_count_; ++i) {
    const std::uint32_t node = bytes().load_u32(g_.cell_nodes_start_ + std::uint64_t{i} * 4);
    if (node >= g_.node_count_) {
      return corrupt(fmt::format("cell node list entry {} is node {} of {}", i, node, g_.node_count_));
    }
  }
  return {};
}

void GraphOpener::load_restrictions() {
  // Restrictions exist only from version 3 on; older files load none.
  if (g_.version_ < 3) return;
  const ByteView& b = bytes();
  const std::uint64_t payload = b.load_u64(graph_format::kRestrictionPayloadOffset);
  const std::uint32_t header_pairs = b.load_u32(graph_format::kRestrictionPairCountOffset);
  const std::uint32_t header_triples = b.load_u32(graph_format::kRestrictionTripleCountOffset);
  // An offset inside the fixed sections or past the end is not followed. The graph still opens,
  // without restrictions, instead of failing.
  if (payload < base_file_end_ || payload >= b.size()) {
    log::warn(kGraphLogTarget,
              fmt::format("V3 graph {}: restriction_payload_offset {} invalid (base_file_end={}, len={}); header "
                          "lists {} pairs + {} triples — turn restrictions were NOT loaded (routing behaves like "
                          "unrestricted)",
                          path_, payload, base_file_end_, b.size(), header_pairs, header_triples));
    return;
  }

  std::uint64_t position = payload;
  // read_u32 yields nothing when its four bytes are outside the file, and then both pairs and
  // triples are skipped.
  if (const auto pair_count = b.read_u32(position)) {
    // Each pair is two u32 edge ids, 8 bytes. The count is widened to 64 bits before multiplying,
    // so a huge count cannot wrap.
    const std::uint64_t pair_bytes = std::uint64_t{*pair_count} * 8;
    if (b.contains(position + 4, pair_bytes)) {
      g_.restriction_pairs_.resize(*pair_count);
      for (std::uint32_t i = 0; i < *pair_count; ++i) {
        const std::uint64_t at = position + 4 + std::uint64_t{i} * 8;
        g_.restriction_pairs_[i] = {b.load_u32(at), b.load_u32(at + 4)};
      }
      position += 4 + pair_bytes;
    } else {
      log::warn(kGraphLogTarget, fmt::format("V3 graph {}: restriction pairs truncated at offset {} (expected {} "
                                             "bytes past count)",
                                             path_, position + 4, pair_bytes));
      position += 4;
    }

    if (const auto triple_count = b.read_u32(position)) {
      // Each triple is three i64 OSM ids, 24 bytes.
      const std::uint64_t triple_bytes = std::uint64_t{*triple_count} * 24;
      if (b.contains(position + 4, triple_bytes)) {
        g_.restriction_triples_.resize(*triple_count);
        for (std::uint32_t i = 0; i < *triple_count; ++i) {
          const std::uint64_t at = position + 4 + std::uint64_t{i} * 24;
          g_.restriction_triples_[i] = {b.load_i64(at), b.load_i64(at + 8), b.load_i64(at + 16)};
        }
      } else {
        log::warn(kGraphLogTarget, fmt::format("V3 graph {}: restriction triples truncated at offset {} (expected "
                                               "{} bytes past count)",
                                               path_, position + 4, triple_bytes));
      }
    }
  }

  // The header counts are used only for this warning; whatever the payload yielded is kept.
  if (g_.restriction_pairs_.size() != header_pairs || g_.restriction_triples_.size() != header_triples) {
    log::warn(kGraphLogTarget,
              fmt::format("V3 graph {}: restriction payload/header mismatch — loaded {} pairs + {} triples vs header "
                          "{} + {} (file may be corrupt or from an incompatible writer)",
                          path_, g_.restriction_pairs_.size(), g_.restriction_triples_.size(), header_pairs,
                          header_triples));
  }
  // Both lists are sorted here, whatever order the file stored them in.
  std::ranges::sort(g_.restriction_pairs_);
  std::ranges::sort(g_.restriction_triples_);
}

Result<void> GraphOpener::take_or_build_reverse_adjacency() {
  const ByteView& b = bytes();
  const std::uint64_t nodes = g_.node_count_;
  const std::uint64_t edges = g_.edge_count_;
  // Files before version 4 have no such field. An offset of 0 means none and leads to a rebuild.
  rcsr_offset_ = g_.version_ >= 4 ? b.load_u64(graph_format::kReverseAdjacencyOffset) : 0;

  if (rcsr_offset_ != 0) {
    // Layout at rcsr_offset_: a 4-byte magic, the node and edge counts, node_count + 1 in_offsets,
    // then edge_count 8-byte (source, edge) rows. So the rows start 16 + 4 · nodes bytes in.
    // Example: 3 nodes and 5 edges put the rows 28 bytes in, and the section spans 68 bytes.
    const std::uint64_t rows_start = saturating_add(rcsr_offset_, 16 + nodes * 4);
    // The counts must match this graph and the last in_offset must equal edge_count. Any mismatch
    // in this head falls back to a rebuild.
    const bool valid = b.contains(rcsr_offset_, 16 + nodes * 4 + edges * 8) &&
                       b.has_magic(rcsr_offset_, graph_format::kReverseMagic) &&
                       b.load_u32(rcsr_offset_ + 4) == nodes && b.load_u32(rcsr_offset_ + 8) == edges &&
                       b.load_u32(rcsr_offset_ + 12 + nodes * 4) == edges;
    if (valid) {
      // The rows are only ever read through in_offsets: prove both in range once.
      std::uint32_t previous = 0;
      // Unlike a bad head, contents that are out of range make open fail instead of falling back
      // to a rebuild.
      for (std::uint64_t n = 0; n <= nodes; ++n) {
        const std::uint32_t offset = b.load_u32(rcsr_offset_ + 12 + n * 4);
        if (offset < previous || offset > edges) {
          return fail("Graph file {} is corrupt: reverse adjacency offset {} is {} (previous {}, edge count {})",
                      path_, n, offset, previous, edges);
        }
        previous = offset;
      }
      for (std::uint64_t i = 0; i < edges; ++i) {
        const std::uint32_t source = b.load_u32(rows_start + i * 8);
        const std::uint32_t edge = b.load_u32(rows_start + i * 8 + 4);
        if (source >= nodes || edge >= edges) {
          return fail("Graph file {} is corrupt: reverse adjacency row {} is ({}, {}) with {} nodes and {} edges",
                      path_, i, source, edge, nodes, edges);
        }
      }
      // The accessors read the offsets and rows straight from the mapped bytes.
      g_.in_offsets_ = b.data() + rcsr_offset_ + 12;
      g_.in_rows_ = b.data() + rows_start;
      log::info(kGraphLogTarget,
                fmt::format("Reverse CSR: mmap-backed at offset {} (zero-copy, {} edges)", rcsr_offset_, edges));
      return {};
    }
    log::warn(kGraphLogTarget,
              fmt::format("V4+ graph: embedded reverse CSR at offset {} invalid; rebuilding from forward CSR",
                          rcsr_offset_));
  }

  log::info(kGraphLogTarget, fmt::format("Building reverse adjacency ({} edges)...", edges));
  const auto start = std::chrono::steady_clock::now();
  // Built from the forward adjacency, which check_structure has already proven in range.
  auto reverse = graph_derived::build_reverse_adjacency(
      g_.node_count_, g_.edge_count_, [&](std::uint32_t n) { return g_.first_out(n); },
      [&](std::uint32_t e) { return g_.edge_target(e); });
  // One owned block in the file's layout: in_offsets, then the rows.
  g_.reverse_adjacency_owned_ = std::move(reverse.in_offsets);
  // Appending the rows after the node_count + 1 offsets gives the embedded layout without its
  // 12-byte head. That is why in_rows_ sits (nodes + 1) · 4 bytes past in_offsets_.
  g_.reverse_adjacency_owned_.insert(g_.reverse_adjacency_owned_.end(), reverse.rows.begin(), reverse.rows.end());
  // Viewed as bytes, so in_offsets_ and in_rows_ are read the same way whether they point into the
  // mapping or into this block.
  const auto* owned = reinterpret_cast<const std::byte*>(g_.reverse_adjacency_owned_.data());
  g_.in_offsets_ = owned;
  g_.in_rows_ = owned + (nodes + 1) * 4;
  log::info(kGraphLogTarget, fmt::format("Reverse adjacency built in {:.1f}ms", elapsed_ms(start)));
  return {};
}

// The main component follows the embedded reverse adjacency directly, at rcsr_offset_ + 16 + 4 ·
// nodes + 8 · edges. The sums saturate, so a huge offset cannot wrap. Example: a reverse adjacency
// at 1000 with 3 nodes and 5 edges puts the component at 1068.
std::uint64_t GraphOpener::mccm_start() const {
  return saturating_add(rcsr_offset_, saturating_add(16 + std::uint64_t{g_.node_count_} * 4,
                                                     std::uint64_t{g_.edge_count_} * 8));
}

// The head holds a magic, the node count, and the bitset length in bytes, which is one bit per
// node rounded up. Example: 10 nodes need (10 + 7) / 8 = 2 bytes.
bool GraphOpener::main_component_head_valid() const {
  const ByteView& b = bytes();
  const std::uint64_t start = mccm_start();
  return b.contains(start, 12) && b.has_magic(start, graph_format::kMainComponentMagic) &&
         b.load_u32(start + 4) == g_.node_count_ &&
         b.load_u32(start + 8) == (std::uint64_t{g_.node_count_} + 7) / 8;
}

void GraphOpener::take_or_compute_main_component() {
  const ByteView& b = bytes();
  const std::uint64_t bitset_bytes = (std::uint64_t{g_.node_count_} + 7) / 8;
  // Only version 5+ files that embed the reverse adjacency can carry the component, because its
  // position is derived from that section.
  if (g_.version_ >= 5 && rcsr_offset_ != 0) {
    const std::uint64_t start = mccm_start();
    if (main_component_head_valid() && b.contains(start + 12, bitset_bytes)) {
      g_.main_component_bits_ = b.data() + start + 12;
      std::uint32_t members = 0;
      // The file stores no member count, so it is counted from the bitset.
      for (std::uint32_t n = 0; n < g_.node_count_; ++n) members += g_.in_main_component(n) ? 1u : 0u;
      g_.main_component_size_ = members;
      log::info(kGraphLogTarget, fmt::format("Main SCC: mmap-backed bitset at offset {} — {} nodes ({}%)", start + 12,
                                             members, percent_text(members, g_.node_count_)));
      return;
    }
    log::warn(kGraphLogTarget,
              fmt::format("V5 graph {}: embedded main SCC at offset {} invalid; computing at open", path_, start));
  }

  log::info(kGraphLogTarget, "Computing main strongly connected component...");
  const auto start = std::chrono::steady_clock::now();
  // The five-argument overload admits every edge. So a file with no valid embedded component gets
  // one computed over all edges, whatever rule its writer used.
  const auto component = graph_derived::compute_main_component(
      g_.node_count_, [&](std::uint32_t n) { return g_.first_out(n); },
      [&](std::uint32_t e) { return g_.edge_target(e); }, [&](std::uint32_t n) { return g_.in_edges(n).size(); },
      [&](std::uint32_t n, std::uint32_t i) { return g_.in_edges(n)[i].source; });
  g_.main_component_owned_.assign(bitset_bytes, std::byte{0});
  for (std::uint32_t n = 0; n < g_.node_count_; ++n) {
    // Node n goes in bit n % 8 of byte n / 8, the same packing as the embedded bitset. Example:
    // node 10 sets bit 2 of byte 1.
    if (component.member[n]) g_.main_component_owned_[n / 8] |= std::byte{1} << (n % 8);
  }
  g_.main_component_bits_ = g_.main_component_owned_.data();
  g_.main_component_size_ = component.size;
  log::info(kGraphLogTarget,
            fmt::format("Main SCC: {} nodes ({}%), fwd-reach={}, bwd-reach={}, computed in {:.1f}ms", component.size,
                        percent_text(component.size, g_.node_count_), component.forward_reach,
                        component.backward_reach, elapsed_ms(start)));
}

// Pool layout at position: a 4-byte magic, a u32 count, count + 1 u32 end offsets, then the text
// blob, whose length is the last offset. On success position moves past the blob, so the next pool
// is sought there. On failure position is left unchanged.
std::optional<MappedGraph::StringPool> GraphOpener::find_pool(std::uint64_t& position,
                                                              std::string_view magic) const {
  const ByteView& b = bytes();
  if (!b.contains(position, 8) || !b.has_magic(position, magic)) return std::nullopt;
  const std::uint32_t count = b.load_u32(position + 4);
  const std::uint64_t blob_start = saturating_add(position, 12 + std::uint64_t{count} * 4);
  // blob_start is checked against the file size before the last offset, which sits just before it,
  // is read.
  if (blob_start > b.size()) return std::nullopt;
  const auto blob_length = b.read_u32(position + 8 + std::uint64_t{count} * 4);
  if (!blob_length || !b.contains(blob_start, *blob_length)) return std::nullopt;
  const MappedGraph::StringPool pool{position + 8, blob_start, count};
  position = blob_start + *blob_length;
  return pool;
}

void GraphOpener::find_string_pools() {
  // Pools follow the component bitset, so they are sought only when the component head is valid.
  if (g_.version_ < 6 || rcsr_offset_ == 0 || !main_component_head_valid()) return;
  std::uint64_t position = saturating_add(mccm_start(), 12 + (std::uint64_t{g_.node_count_} + 7) / 8);
  g_.ref_pool_ = find_pool(position, graph_format::kRefPoolMagic);
  // Version 6 carries only the ref pool. In version 7 the other three follow it in a fixed order,
  // each sought where the previous one ended, and none are sought without a ref pool.
  if (g_.version_ < 7 || !g_.ref_pool_) return;
  g_.name_pool_ = find_pool(position, graph_format::kNamePoolMagic);
  g_.destination_pool_ = find_pool(position, graph_format::kDestinationPoolMagic);
  g_.exit_ref_pool_ = find_pool(position, graph_format::kExitRefPoolMagic);
}

// Errors in mapping, the fixed sections, the structure or the embedded reverse adjacency's
// contents end open with an error. Restrictions, the component and the pools only log a warning
// and fall back.
Result<MappedGraph> MappedGraph::open(const std::filesystem::path& path) {
  MappedGraph graph;
  GraphOpener opener(graph, path.string());
  if (auto mapped = opener.map_file(); !mapped) return std::move(mapped.error());
  if (auto fixed = opener.check_header_and_fixed_sections(); !fixed) return std::move(fixed.error());
  if (auto sound = opener.check_structure(); !sound) return std::move(sound.error());
  opener.load_restrictions();
  log::info(kGraphLogTarget, fmt::format("Opened graph: {} nodes, {} edges, {}x{} grid, {} restriction pairs, {} "
                                         "OSM triples, {:.1f} MB",
                                         graph.node_count_, graph.edge_count_, graph.grid_rows_, graph.grid_cols_,
                                         graph.restriction_pairs_.size(), graph.restriction_triples_.size(),
                                         static_cast<double>(graph.file_length()) / 1048576.0));
  if (auto done = opener.take_or_build_reverse_adjacency(); !done) return std::move(done.error());
  opener.take_or_compute_main_component();
  opener.find_string_pools();
  return graph;
}

// Delegates to move assignment, starting from default-constructed members.
MappedGraph::MappedGraph(MappedGraph&& other) noexcept { *this = std::move(other); }

// Every member is moved by hand, so that the raw pointers into the mapping or the owned blocks are
// handed over and cleared in other.
MappedGraph& MappedGraph::operator=(MappedGraph&& other) noexcept {
  if (this == &other) return *this;
  file_ = std::move(other.file_);
  // other is left with an empty byte view and null pointers, so it no longer refers to the mapping
  // it gave up.
  bytes_ = std::exchange(other.bytes_, {});
  version_ = other.version_;
  node_count_ = other.node_count_;
  edge_count_ = other.edge_count_;
  cell_size_deg_ = other.cell_size_deg_;
  grid_lat0_ = other.grid_lat0_;
  grid_lon0_ = other.grid_lon0_;
  grid_rows_ = other.grid_rows_;
  grid_cols_ = other.grid_cols_;
  long_length_count_ = other.long_length_count_;
  node_record_size_ = other.node_record_size_;
  edge_record_size_ = other.edge_record_size_;
  osm_ids_start_ = other.osm_ids_start_;
  edges_start_ = other.edges_start_;
  cell_offsets_start_ = other.cell_offsets_start_;
  cell_nodes_start_ = other.cell_nodes_start_;
  long_lengths_start_ = other.long_lengths_start_;
  restriction_pairs_ = std::move(other.restriction_pairs_);
  restriction_triples_ = std::move(other.restriction_triples_);
  // Moving a vector keeps its buffer, so pointers into owned arrays stay valid.
  in_offsets_ = std::exchange(other.in_offsets_, nullptr);
  in_rows_ = std::exchange(other.in_rows_, nullptr);
  reverse_adjacency_owned_ = std::move(other.reverse_adjacency_owned_);
  main_component_bits_ = std::exchange(other.main_component_bits_, nullptr);
  main_component_owned_ = std::move(other.main_component_owned_);
  main_component_size_ = other.main_component_size_;
  ref_pool_ = other.ref_pool_;
  name_pool_ = other.name_pool_;
  destination_pool_ = other.destination_pool_;
  exit_ref_pool_ = other.exit_ref_pool_;
  search_adjacency_ = std::move(other.search_adjacency_);
  landmarks_ = std::move(other.landmarks_);
  return *this;
}

MappedGraph::~MappedGraph() = default;

}  // namespace tolvane_routing

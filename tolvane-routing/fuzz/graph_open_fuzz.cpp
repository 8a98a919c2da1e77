// libFuzzer target for the graph reader. Every input is offered to
// MappedGraph::open as a file; whatever open accepts is then read through every
// accessor on every node and edge, so a read outside the mapping, a range the
// validation pass let through, or undefined arithmetic shows up under
// AddressSanitizer, UndefinedBehaviorSanitizer or ByteView's asserts (the
// fuzzer is built without NDEBUG). The checks below are the guarantees open
// gives its callers: ids in range, counts that agree with the data behind them.

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <sys/mman.h>
#include <unistd.h>

#include <keplo_support/log.hpp>
#include <keplo_support/utf8.hpp>
#include <tolvane_routing/graph.hpp>

namespace {

using tolvane_routing::MappedGraph;

// Above these counts the per-node and per-edge sweeps are skipped so one input stays fast.
constexpr std::uint32_t kExhaustiveLimit = 100'000;
// first_edge_between costs the tail's out-degree; stop asking once the sweep has cost this much.
constexpr std::uint64_t kEdgeBetweenBudget = 2'000'000;
// Search radius for every find_nearest query; check_nearest holds each hit to it.
constexpr double kSnapRadiusM = 5000.0;
// Apart from the grid centre and a point past its far corner, only the positions of this many
// first nodes are used as queries.
constexpr std::uint32_t kQueriedNodes = 4;

// Folded into a volatile store so that no read is optimised away.
std::uint64_t g_checksum = 0;
// Receives g_checksum once per input. Because it is volatile, the store is kept, and so every
// consumed value has to be read.
volatile std::uint64_t g_checksum_sink = 0;

template <typename T>
void consume(T value) {
  // Floating values are folded in as the bit pattern of the float they are narrowed to.
  if constexpr (std::is_floating_point_v<T>) {
    g_checksum = g_checksum * 31 + std::bit_cast<std::uint32_t>(static_cast<float>(value));
  } else {
    g_checksum = g_checksum * 31 + static_cast<std::uint64_t>(value);
  }
}

// Prints the broken guarantee with two numbers, mostly the ids involved, and aborts so that
// libFuzzer records a crash and keeps the input.
[[noreturn]] void broken(const char* what, std::uint64_t a, std::uint64_t b) {
  std::fprintf(stderr, "graph_open_fuzz: %s (%llu, %llu)\n", what, static_cast<unsigned long long>(a),
               static_cast<unsigned long long>(b));
  std::abort();
}

// Both numbers default to zero for checks that have nothing useful to report.
void require(bool holds, const char* what, std::uint64_t a = 0, std::uint64_t b = 0) {
  if (!holds) broken(what, a, b);
}

// One in-memory file per process, rewritten for every input and opened by its
// /proc path like any graph file on disk.
class InputFile {
 public:
  // memfd_create gives a file that exists only in memory, so inputs never go to disk; MFD_CLOEXEC
  // keeps it out of child processes.
  InputFile() : fd_(::memfd_create("graph_open_fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) {
      std::perror("graph_open_fuzz: memfd_create");
      std::abort();
    }
    // MappedGraph::open takes a path, so the descriptor is reached through /proc/self/fd, which
    // opens this same in-memory file.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { ::close(fd_); }

  void replace(const std::uint8_t* data, std::size_t size) {
    // Truncating to zero first drops the tail of a longer earlier input, so the file holds exactly
    // this input; sweep later checks file_length() against size.
    if (::ftruncate(fd_, 0) != 0) {
      std::perror("graph_open_fuzz: ftruncate");
      std::abort();
    }
    std::size_t written = 0;
    while (written < size) {
      // pwrite may write less than asked, so the loop goes on from the offset reached. EINTR
      // retries, and a zero or failed write aborts rather than leave a short file.
      const ssize_t n = ::pwrite(fd_, data + written, size - written, static_cast<off_t>(written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::perror("graph_open_fuzz: pwrite");
        std::abort();
      }
      written += static_cast<std::size_t>(n);
    }
  }

  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// Every label the reader returns must be valid UTF-8; its length and each byte are folded in so
// all of it is actually read.
void consume_label(const std::optional<std::string_view>& label) {
  if (!label) return;
  require(keplo_support::is_valid_utf8(*label), "label is not UTF-8", label->size());
  consume(label->size());
  for (const char c : *label) consume(static_cast<unsigned char>(c));
}

// Reads one index from all four pools. The caller also passes 0xFFFFFFFF, so an index past a pool
// must not read outside the mapping.
void consume_pool_labels(const MappedGraph& g, std::uint32_t index) {
  consume_label(g.ref_label_utf8(index));
  consume_label(g.name_label_utf8(index));
  consume_label(g.dest_label_utf8(index));
  consume_label(g.dest_ref_label_utf8(index));
}

// Checks one node's adjacency: each out-edge and in-edge id and its endpoint are in range, and the
// counts agree with out_degree and with the in-edge view's size. edge_between_cost is carried over
// all nodes of one input, so the first_edge_between checks stop for the rest of the sweep once the
// budget is spent.
void sweep_node(const MappedGraph& g, std::uint32_t n, std::uint64_t& edge_between_cost) {
  const std::uint32_t nodes = g.node_count();
  const std::uint32_t edges = g.edge_count();

  const auto [lat, lon] = g.node_lat_lon(n);
  consume(lat);
  consume(lon);
  consume(g.osm_node_id(n));
  consume(g.junction_kind(n));
  consume(g.is_routable_snap_node(n));
  consume(g.is_local_charger_node(n));
  consume_label(g.node_exit_ref_label_utf8(n));

  std::uint32_t out_count = 0;
  for (const std::uint32_t e : g.out_edges(n)) {
    require(e < edges, "out-edge id out of range", n, e);
    const std::uint32_t head = g.edge_target(e);
    require(head < nodes, "edge target out of range", e, head);
    ++out_count;
    if (edge_between_cost < kEdgeBetweenBudget) {
      // Each call is charged at the node's out-degree, so a node with d out-edges adds d*d in
      // total: 1000 out-edges add a million.
      edge_between_cost += g.out_degree(n);
      // The first of n's out-edges to this head: e itself or an earlier one.
      const auto between = g.first_edge_between(n, head);
      require(between.has_value(), "first_edge_between misses an existing edge", n, e);
      require(*between <= e && *between >= g.first_out(n), "first_edge_between outside the node's edges", n,
              *between);
      require(g.edge_target(*between) == head, "first_edge_between leads elsewhere", *between, head);
    }
  }
  require(out_count == g.out_degree(n), "out_degree disagrees with out_edges", n, out_count);

  const auto in = g.in_edges(n);
  std::uint32_t in_count = 0;
  for (const tolvane_routing::InEdge in_edge : in) {
    require(in_edge.source < nodes, "in-edge source out of range", n, in_edge.source);
    require(in_edge.edge < edges, "in-edge id out of range", n, in_edge.edge);
    consume(in_edge.source);
    consume(in_edge.edge);
    ++in_count;
  }
  require(in_count == in.size(), "in_edges size disagrees with its rows", n, in_count);
  if (!in.empty()) {
    // The first in-edge's tail has this OSM id, so the lookup stops at the first in-edge.
    const tolvane_routing::InEdge first = in[0];
    const auto found = g.incoming_edge_idx_from_source_osm(n, g.osm_node_id(first.source));
    require(found == first.edge, "incoming_edge_idx_from_source_osm skips the first match", n, first.edge);
  }
  // An extreme OSM id: the lookup may miss or hit, but any edge it returns must be in range.
  if (const auto other = g.incoming_edge_idx_from_source_osm(n, std::numeric_limits<std::int64_t>::min())) {
    require(*other < edges, "incoming_edge_idx_from_source_osm out of range", n, *other);
  }
}

// Compares the edge record with the separate accessors and reads every label index the record
// carries, so indices the validation let through are exercised.
void sweep_edge(const MappedGraph& g, std::uint32_t e) {
  const tolvane_routing::EdgeRecord record = g.edge(e);
  require(record.target == g.edge_target(e), "edge().target disagrees with edge_target", e, record.target);
  // A road class name must exist exactly when the code is below kRoadClassCount.
  require(record.road_class.has_value() == (record.road_class_code < tolvane_routing::kRoadClassCount),
          "road class name disagrees with its code", e, record.road_class_code);
  consume(record.length_m);
  consume(record.elev_from_m);
  consume(record.elev_to_m);
  consume(record.maxspeed_kmh);
  consume(record.access);
  consume(record.lanes);
  consume(record.country_code);
  if (record.road_class) consume(record.road_class->size());
  if (record.country) consume(record.country->front());
  consume_label(g.ref_label_utf8(record.ref_idx));
  consume_label(g.name_label_utf8(record.name_idx));
  consume_label(g.dest_label_utf8(record.dest_idx));
  consume_label(g.dest_ref_label_utf8(record.dest_ref_idx));
  consume(g.is_forbidden_pair(e, e));
  // For the last edge, e + 1 equals edge_count, one past the end, and the lookup must still answer
  // without reading out of range.
  consume(g.is_forbidden_pair(e, e + 1));
}

// Every listed pair and triple must be found by its own lookup; after that, lookups with extreme
// ids only have to return.
void sweep_restrictions(const MappedGraph& g) {
  for (const tolvane_routing::RestrictionPair& pair : g.restriction_pairs()) {
    require(g.is_forbidden_pair(pair.from_edge, pair.to_edge), "listed restriction pair not found",
            pair.from_edge, pair.to_edge);
  }
  for (const tolvane_routing::RestrictionTriple& triple : g.restriction_triples()) {
    require(g.is_forbidden_triple(triple.from_osm, triple.via_osm, triple.to_osm),
            "listed restriction triple not found", static_cast<std::uint64_t>(triple.from_osm),
            static_cast<std::uint64_t>(triple.to_osm));
  }
  consume(g.is_forbidden_pair(0, 0));
  consume(g.is_forbidden_pair(0xFFFFFFFFu, 0xFFFFFFFFu));
  consume(g.is_forbidden_triple(0, 0, 0));
  consume(g.is_forbidden_triple(-1, std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min()));
}

// The predicate asserts that find_nearest offers only node ids in range before anything reads that
// node. A returned node must be in range, pass the predicate and lie within kSnapRadiusM.
void check_nearest(const MappedGraph& g, double lat, double lon) {
  const auto routable = [&](std::uint32_t n) {
    require(n < g.node_count(), "find_nearest offers a node out of range", n, g.node_count());
    return g.is_routable_snap_node(n);
  };
  const auto nearest = g.find_nearest(lat, lon, kSnapRadiusM, routable);
  if (!nearest) return;
  require(nearest->node < g.node_count(), "find_nearest returns a node out of range", nearest->node);
  require(g.is_routable_snap_node(nearest->node), "find_nearest returns a rejected node", nearest->node);
  require(nearest->distance_m <= kSnapRadiusM, "find_nearest returns a node beyond the radius", nearest->node,
          static_cast<std::uint64_t>(nearest->distance_m));
  consume(nearest->node);
}

void sweep_nearest(const MappedGraph& g) {
  const double cell = g.cell_size_deg();
  const double lat0 = g.grid_lat0();
  const double lon0 = g.grid_lon0();
  // Grid centre: origin plus half the rows and columns times the cell size, so 10 rows of 0.01°
  // give lat0 + 0.05.
  check_nearest(g, lat0 + cell * g.grid_rows() / 2.0, lon0 + cell * g.grid_cols() / 2.0);
  for (std::uint32_t n = 0; n < g.node_count() && n < kQueriedNodes; ++n) {
    const auto [lat, lon] = g.node_lat_lon(n);
    check_nearest(g, lat, lon);
  }
  // One cell past the far corner of the grid; the same rules hold for whatever comes back.
  check_nearest(g, lat0 + cell * (g.grid_rows() + 1.0), lon0 + cell * (g.grid_cols() + 1.0));

  const auto routable = [&](std::uint32_t n) { return g.is_routable_snap_node(n); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN in either coordinate must give no answer.
  require(!g.find_nearest(nan, nan, kSnapRadiusM, routable),
          "find_nearest answers a query that is not a number");
  require(!g.find_nearest(lat0, nan, kSnapRadiusM, routable),
          "find_nearest answers a query whose longitude is not a number");
  // Only for a header with a finite, positive cell and a moderate origin; otherwise subtracting 1
  // + cell might not move the point outside the grid.
  if (std::isfinite(cell) && cell > 0.0 && std::abs(lat0) < 1e6 && std::abs(lon0) < 1e6) {
    // South-west of the grid's origin, far enough that 32-bit floats still see it: outside every cell.
    require(!g.find_nearest(lat0 - 1.0 - cell, lon0 - 1.0 - cell, kSnapRadiusM, routable),
            "find_nearest answers a query outside the grid");
  }
}

void sweep(const MappedGraph& g, std::size_t input_size) {
  // The reader must report exactly the number of bytes written, which InputFile::replace ensures.
  require(g.file_length() == input_size, "file_length differs from the file", g.file_length(), input_size);
  consume(g.version());
  consume(g.cell_size_deg());
  consume(g.reverse_adjacency_is_mapped());
  consume(g.main_component_is_mapped());

  const std::uint32_t nodes = g.node_count();
  const std::uint32_t edges = g.edge_count();
  // Low pool indices and 0xFFFFFFFF are read on every input, even large ones where the sweeps
  // below are skipped.
  for (std::uint32_t index = 0; index < 4; ++index) consume_pool_labels(g, index);
  consume_pool_labels(g, 0xFFFFFFFFu);
  sweep_restrictions(g);
  sweep_nearest(g);
  // The checks above run on every input; from here on the cost grows with the graph, so large
  // counts return early.
  if (nodes > kExhaustiveLimit || edges > kExhaustiveLimit) return;

  std::uint64_t edge_between_cost = 0;
  std::uint32_t members = 0;
  std::uint64_t in_total = 0;
  for (std::uint32_t n = 0; n < nodes; ++n) {
    sweep_node(g, n, edge_between_cost);
    // Counting the membership bit of each node must give main_component_size().
    members += g.in_main_component(n) ? 1u : 0u;
    in_total += g.in_edges(n).size();
  }
  require(members == g.main_component_size(), "main component size disagrees with its bits", members,
          g.main_component_size());
  // The in-edge rows summed over all nodes may not exceed edge_count.
  require(in_total <= edges, "more in-edges than edges", in_total, edges);
  for (std::uint32_t e = 0; e < edges; ++e) sweep_edge(g, e);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // LLVMFuzzerInitialize runs once before any input; the off filter passes no event, so no log
  // lines are written during fuzzing.
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and reused, so the whole run keeps one descriptor.
  static InputFile file;
  file.replace(data, size);
  auto opened = MappedGraph::open(file.path());
  if (!opened) {
    // Rejections are normal; building the message still exercises the error path for whatever open
    // reported.
    consume(opened.error().to_string().size());
  } else {
    // A moved-to graph must read the same mapping and owned arrays as the original.
    const MappedGraph graph = std::move(*opened);
    sweep(graph, size);
  }
  // Published once per input.
  g_checksum_sink = g_checksum;
  return 0;
}

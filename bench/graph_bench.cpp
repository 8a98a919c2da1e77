// Opening the road graph and snapping points to it, on synthetic grid-like
// networks of one and four million nodes. Each network is written twice: with
// every precomputed section, as the importer writes it, and without the
// reverse adjacency (and so without the main component and pools), so that open
// has to compute them. Prints times and memory; never fails on time.
//
// Memory counters come from /proc/self/status. The peak is reset before each
// open (clear_refs), so peak_MiB is the high-water mark during open above the
// resident size just before it. Pages of the mapped file count as resident only
// once open has touched them (file_MiB); anon_MiB is what open allocated and
// kept. The files were just written, so they are read from the page cache.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <keplo_support/log.hpp>
#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/graph_writer.hpp>

namespace {

using tolvane_routing::GraphDescription;
using tolvane_routing::GraphEdge;
using tolvane_routing::MappedGraph;

// Nominal distance between neighbouring lattice nodes. With kJitterM, each coordinate moves by up
// to ±0.2 of a step, so two neighbours end up 60 to 140 m apart along an axis.
constexpr double kSpacingM = 100.0;
constexpr double kJitterM = 20.0;
// Converts the spacing into degrees of latitude; make_lattice widens the longitude step by
// 1/cos(kOriginLat) so east-west spacing is also about 100 m.
constexpr double kMetresPerDegreeLat = 111'195.0;
constexpr double kOriginLat = 59.0;
constexpr double kOriginLon = 9.0;
// Chance that a residential pair gets only its forward edge; trunk and secondary pairs are always
// two-way.
constexpr double kOneWayShare = 0.03;
// Queries with no routable node within 2 km count as not found and lower found_share.
constexpr double kSnapRadiusM = 2000.0;
// 65,536 query points, drawn before timing and cycled through.
constexpr std::size_t kQueryCount = 1u << 16;

// Road class codes, see kRoadClassNames.
constexpr std::uint8_t kTrunk = 2;
constexpr std::uint8_t kSecondary = 6;
constexpr std::uint8_t kResidential = 11;

// Shared by the open and snap benchmarks: both file paths of one size, the directed edge count
// reported as a counter, and the jittered bounding box that query points are drawn from.
struct Network {
  std::filesystem::path embedded;
  std::filesystem::path computed;
  std::uint32_t edge_count = 0;
  double lat_min = 0.0;
  double lat_max = 0.0;
  double lon_min = 0.0;
  double lon_max = 0.0;
};

// Every tenth street of the lattice is a secondary road and every fortieth a trunk road.
std::uint8_t road_class_of_line(std::uint32_t line) {
  if (line % 40 == 0) return kTrunk;
  if (line % 10 == 0) return kSecondary;
  return kResidential;
}

std::uint8_t speed_kmh_of(std::uint8_t road_class) {
  return road_class == kTrunk ? 90 : road_class == kSecondary ? 70 : 40;
}

// A jittered square lattice of node_count nodes about 100 m apart, each joined
// to its right and upper neighbour; a few residential streets are one-way.
GraphDescription make_lattice(std::uint32_t node_count, Network& network) {
  // For 1,000,000 nodes, cols is exactly 1000. For a count that is not a square, the last row is
  // partial: 10 nodes give 4 columns and a third row of 2.
  const auto cols = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(node_count))));
  const double lat_step = kSpacingM / kMetresPerDegreeLat;
  const double lon_step = lat_step / std::cos(kOriginLat * tolvane_routing::kRadiansPerDegree);
  // Seeded with the node count, so each size gets the same lattice on every run.
  std::mt19937_64 random(node_count);
  std::uniform_real_distribution<double> jitter(-kJitterM / kSpacingM, kJitterM / kSpacingM);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  GraphDescription graph;
  graph.nodes.resize(node_count);
  for (std::uint32_t id = 0; id < node_count; ++id) {
    const std::uint32_t row = id / cols;
    const std::uint32_t col = id % cols;
    graph.nodes[id] = {.lat = kOriginLat + (row + jitter(random)) * lat_step,
                       .lon = kOriginLon + (col + jitter(random)) * lon_step,
                       .osm_id = 1'000'000'000 + std::int64_t{id}};
  }
  // Taken after jitter, so the box covers every node.
  const auto [lat_lo, lat_hi] = std::ranges::minmax(graph.nodes, {}, &tolvane_routing::GraphNode::lat);
  const auto [lon_lo, lon_hi] = std::ranges::minmax(graph.nodes, {}, &tolvane_routing::GraphNode::lon);
  network.lat_min = lat_lo.lat;
  network.lat_max = lat_hi.lat;
  network.lon_min = lon_lo.lon;
  network.lon_max = lon_hi.lon;

  // Each node joins at most two neighbours, and each join adds at most two directed edges.
  graph.edges.reserve(std::size_t{node_count} * 4);
  // Horizontal joins pass their row and vertical joins their column, so a whole lattice line
  // shares one road class. Length is the great-circle distance stretched by 5 %.
  const auto join = [&](std::uint32_t from, std::uint32_t to, std::uint32_t line) {
    const auto& a = graph.nodes[from];
    const auto& b = graph.nodes[to];
    const std::uint8_t road_class = road_class_of_line(line);
    GraphEdge edge{.from = from,
                   .to = to,
                   .length_m = tolvane_routing::great_circle_distance_m(a.lat, a.lon, b.lat, b.lon) * 1.05,
                   .road_class = road_class,
                   .maxspeed_kmh = speed_kmh_of(road_class),
                   .country = tolvane_routing::country_file_code("NO")};
    if (road_class == kTrunk) edge.ref = graph.refs.intern("E" + std::to_string(line / 40 % 20 * 2 + 6));
    graph.edges.push_back(edge);
    // unit(random) is drawn only for residential pairs because of short-circuiting, so the random
    // sequence depends on the class layout.
    if (road_class != kResidential || unit(random) >= kOneWayShare) {
      // The reverse edge reuses length, class, speed and ref, with only its ends swapped.
      std::swap(edge.from, edge.to);
      graph.edges.push_back(std::move(edge));
    }
  };
  for (std::uint32_t id = 0; id < node_count; ++id) {
    const std::uint32_t row = id / cols;
    const std::uint32_t col = id % cols;
    // A right neighbour needs a further column and, in a partial last row, an existing node.
    if (col + 1 < cols && id + 1 < node_count) join(id, id + 1, row);
    if (id + cols < node_count) join(id, id + cols, col);
  }
  // Counts directed edges. For 1,000,000 nodes there are 999,000 horizontal and 999,000 vertical
  // pairs, so just under 3,996,000 edges once one-way streets are removed.
  network.edge_count = static_cast<std::uint32_t>(graph.edges.size());
  return graph;
}

// The process id keeps concurrent runs apart; kind keeps the two variants apart.
std::filesystem::path temp_path(std::uint32_t node_count, const char* kind) {
  return std::filesystem::temp_directory_path() / ("keplo_graph_bench_" + std::to_string(::getpid()) + "_" +
                                                   std::to_string(node_count) + "_" + kind + ".bin");
}

// Function-local statics, so every benchmark for a size reuses the files written by the first.
std::map<std::uint32_t, Network>& networks() {
  static std::map<std::uint32_t, Network> built;
  return built;
}

// Graphs for BM_find_nearest, opened once per size and kept across its runs.
std::map<std::uint32_t, std::unique_ptr<MappedGraph>>& open_graphs() {
  static std::map<std::uint32_t, std::unique_ptr<MappedGraph>> graphs;
  return graphs;
}

// The network of node_count nodes, generated and written on first use.
const Network* find_or_write_network(std::uint32_t node_count, benchmark::State& state) {
  // Already written: nothing is generated or timed again.
  if (const auto found = networks().find(node_count); found != networks().end()) return &found->second;
  Network written;
  written.embedded = temp_path(node_count, "embedded");
  written.computed = temp_path(node_count, "computed");
  {
    // The description is freed before any measurement starts.
    const GraphDescription graph = make_lattice(node_count, written);
    // The same description is written twice; only the second leaves out the reverse adjacency.
    const auto embedded = tolvane_routing::write_graph(graph, written.embedded);
    const auto computed =
        tolvane_routing::write_graph(graph, written.computed, {.embed_reverse_adjacency = false});
    // On failure both files are removed and nothing is cached, so a later benchmark of this size
    // tries writing again.
    if (!embedded || !computed) {
      std::error_code ignored;
      std::filesystem::remove(written.embedded, ignored);
      std::filesystem::remove(written.computed, ignored);
      state.SkipWithError((!embedded ? embedded.error() : computed.error()).to_string().c_str());
      return nullptr;
    }
  }
  // std::map nodes do not move, so the returned pointer stays valid as other sizes are added.
  return &networks().emplace(node_count, std::move(written)).first->second;
}

void remove_networks() {
  // Open graphs are released before their files are removed.
  open_graphs().clear();
  for (const auto& [node_count, network] : networks()) {
    std::error_code ignored;
    std::filesystem::remove(network.embedded, ignored);
    std::filesystem::remove(network.computed, ignored);
  }
  networks().clear();
}

struct MemoryStatus {
  double peak_mib = 0.0;
  double resident_mib = 0.0;
  double anon_mib = 0.0;
  double file_mib = 0.0;
};

// Each line reads as "Key: value kB". Values are in KiB and converted to MiB.
MemoryStatus read_memory_status() {
  MemoryStatus status;
  std::ifstream in("/proc/self/status");
  std::string key;
  double kib = 0.0;
  while (in >> key) {
    // Lines whose second word is not a number, such as Name:, clear the failure and are skipped.
    if (!(in >> kib)) {
      in.clear();
      in.ignore(4096, '\n');
      continue;
    }
    // Drops the unit and the rest of the line.
    in.ignore(4096, '\n');
    if (key == "VmHWM:") status.peak_mib = kib / 1024.0;
    if (key == "VmRSS:") status.resident_mib = kib / 1024.0;
    if (key == "RssAnon:") status.anon_mib = kib / 1024.0;
    if (key == "RssFile:") status.file_mib = kib / 1024.0;
  }
  return status;
}

// Sets the peak resident size back to the current one (Linux 4.0 and later).
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  // False when the file cannot be opened or written; peak_MiB is then left out.
  return static_cast<bool>(clear);
}

void open_graph(benchmark::State& state, bool embedded) {
  const auto node_count = static_cast<std::uint32_t>(state.range(0));
  const Network* network = find_or_write_network(node_count, state);
  if (network == nullptr) return;
  const std::filesystem::path& path = embedded ? network->embedded : network->computed;
  // This first call only tests whether resets work at all.
  const bool peak_resets = reset_peak_memory();

  double peak_growth_mib = 0.0;
  double anon_growth_mib = 0.0;
  double file_growth_mib = 0.0;
  for (auto _ : state) {
    // Resets within the loop as well, so the peak reflects only this open. The previous
    // iteration's graph is already destroyed here.
    reset_peak_memory();
    const MemoryStatus before = read_memory_status();
    // Only the open call is timed (manual time); the memory reads stay outside it.
    const auto start = std::chrono::steady_clock::now();
    auto graph = MappedGraph::open(path);
    const auto stop = std::chrono::steady_clock::now();
    if (!graph) {
      state.SkipWithError(graph.error().to_string().c_str());
      break;
    }
    // The embedded file must supply the reverse adjacency from the mapping, and the computed file
    // must not.
    if (graph->reverse_adjacency_is_mapped() != embedded) {
      state.SkipWithError("the reverse adjacency did not come from where this benchmark expects");
      break;
    }
    const MemoryStatus after = read_memory_status();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    // Peak growth is the largest over the iterations; anon and file growth keep only the last
    // iteration's values.
    peak_growth_mib = std::max(peak_growth_mib, after.peak_mib - before.resident_mib);
    anon_growth_mib = after.anon_mib - before.anon_mib;
    file_growth_mib = after.file_mib - before.file_mib;
  }
  state.counters["edges"] = network->edge_count;
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / 1048576.0;
  if (peak_resets) state.counters["peak_MiB"] = peak_growth_mib;
  state.counters["anon_MiB"] = anon_growth_mib;
  state.counters["file_resident_MiB"] = file_growth_mib;
}

void BM_open_embedded(benchmark::State& state) { open_graph(state, true); }
void BM_open_computed(benchmark::State& state) { open_graph(state, false); }

void BM_find_nearest(benchmark::State& state) {
  const auto node_count = static_cast<std::uint32_t>(state.range(0));
  const Network* network = find_or_write_network(node_count, state);
  if (network == nullptr) return;
  // operator[] creates an empty slot on first use, which is filled by opening the embedded file.
  auto& slot = open_graphs()[node_count];
  if (!slot) {
    auto opened = MappedGraph::open(network->embedded);
    if (!opened) {
      state.SkipWithError(opened.error().to_string().c_str());
      return;
    }
    slot = std::make_unique<MappedGraph>(std::move(*opened));
  }
  const MappedGraph& g = *slot;

  // Fixed seed, so each run and each size draws the same query sequence.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> lat(network->lat_min, network->lat_max);
  std::uniform_real_distribution<double> lon(network->lon_min, network->lon_max);
  std::vector<std::array<double, 2>> queries(kQueryCount);
  for (auto& query : queries) query = {lat(random), lon(random)};

  std::size_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    const auto& [query_lat, query_lon] = queries[next++ % kQueryCount];
    // Only routable snap nodes are accepted; nearest is empty when none lies within the radius.
    const auto nearest = g.find_nearest(query_lat, query_lon, kSnapRadiusM,
                                        [&](std::uint32_t n) { return g.is_routable_snap_node(n); });
    benchmark::DoNotOptimize(nearest);
    found += nearest ? 1 : 0;
  }
  state.SetItemsProcessed(state.iterations());
  // Guards against division by zero when no iteration ran.
  state.counters["found_share"] =
      state.iterations() == 0 ? 0.0 : static_cast<double>(found) / static_cast<double>(state.iterations());
}

// Five timed opens per size, measured by open_graph itself.
BENCHMARK(BM_open_embedded)
    ->Arg(1'000'000)
    ->Arg(4'000'000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_computed)
    ->Arg(1'000'000)
    ->Arg(4'000'000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find_nearest)->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Logging is switched off so library messages do not mix with the benchmark output.
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after all benchmarks, so the cached files outlive every benchmark that uses them.
  remove_networks();
  return 0;
}

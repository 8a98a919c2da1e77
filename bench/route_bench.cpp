// Point-to-point route search speed, on one thread, for the electric-car
// profile (default vehicle) and the shortest-distance car profile.
//
// Graphs: the OpenStreetMap extracts in ../shared/data/osm/ (imported in this
// process, as graph-build does) and generated networks of the sizes given with
// --sizes (graph_synth's towns, streets and highways). Every network is
// written in turn-restriction variants so that all three forms of the search
// run on the same roads: bidirectional (no restrictions), edge-state (forbidden
// edge pairs) and node-pair (the same turns as forbidden OSM-node triples).
// Generated networks larger than 1M nodes are measured in the bidirectional
// form only. Extracts without turn restrictions get a handful of sample ones
// for the restricted forms.
//
// Per graph, form and profile: N query pairs of distinct main-component nodes
// (fixed seed), each searched once after a warm-up, with a budget of 10M heap
// pops. Latencies are wall time per search; "settled" is the search's heap pops
// (RouteResult::steps); settled per second is their sum over the sum of search
// time. Before timing, every node and edge of the mapped file is read once,
// so that the figures are those of a running server, not of first page faults.
//
// With Routino installed (Debian's libroutino-dev and routino), the same query
// pairs on the extracts are also timed with Routino's library on a database
// that its planetsplitter prepared from the same extract, next to ours with the
// shortest-distance profile (the same criterion).
//
// Prints tables and never fails on time. Temporary files go to a directory
// under the system's temporary directory and are deleted as the run goes.

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include <graph_build/osm_import.hpp>
#include <graph_synth/synth.hpp>
#include <keplo_support/error.hpp>
#include <keplo_support/log.hpp>
#include <tolvane_routing/config.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/graph_writer.hpp>
#include <tolvane_routing/landmarks.hpp>
#include <tolvane_routing/profile.hpp>
#include <tolvane_routing/search_adjacency.hpp>

#include "restriction_variants.hpp"
#include "route_timing.hpp"
#if defined(KEPLO_WITH_ROUTINO)
#include "routino_baseline.hpp"
#endif

namespace {

using keplo_support::fail;
using keplo_support::Result;
using route_bench::QueryPair;
using route_bench::RestrictionSet;
using route_bench::SearchFigures;
using tolvane_routing::GraphDescription;
using tolvane_routing::MappedGraph;

constexpr std::string_view kUsage =
    "Usage: route_bench [--sizes N,N,...] [--queries N] [--generated-queries N] [--osm-dir DIR] [--seed S]\n";
constexpr std::string_view kHelp =
    "Times the route search on OpenStreetMap extracts and generated networks and prints tables.\n"
    "\n"
    "Options:\n"
    "  --sizes N,N,...          node counts of the generated networks, empty for none\n"
    "                           (default 1000000,5000000)\n"
    "  --queries N              query pairs per extract (default 1000)\n"
    "  --generated-queries N    query pairs per generated network (default 100)\n"
    "  --osm-dir DIR            folder of the extracts (default ../shared/data/osm of the source tree);\n"
    "                           a folder that does not exist skips them and the comparison with Routino\n"
    "  --seed S                 seed of the query pairs (default 42)\n"
    "  -h, --help               print this help\n";

constexpr std::array<std::string_view, 3> kExtracts{"andorra", "liechtenstein", "baltimore"};
// Generated networks up to this size are measured in all three forms of the search.
constexpr std::uint64_t kRestrictedFormsMaxNodes = 1'000'000;
constexpr std::size_t kSampleRestrictions = 5;
constexpr std::size_t kWarmUpQueries = 3;
constexpr std::uint64_t kSynthSeed = 1;

// Where the pass over the mapping leaves its result, so that it is not optimised away.
volatile std::uint64_t touch_sink = 0;

struct Options {
  std::filesystem::path osm_dir = KEPLO_OSM_DATA_DIR;
  std::vector<std::uint64_t> sizes{1'000'000, 5'000'000};
  std::size_t extract_queries = 1000;
  std::size_t generated_queries = 100;
  std::uint64_t seed = 42;
  bool help = false;
};

Result<std::uint64_t> parse_count(std::string_view option, std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return fail("{} takes a whole number, not '{}'", option, text);
  }
  return value;
}

Result<Options> parse_command_line(std::span<char* const> args) {
  Options options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    const std::string_view name = arg.substr(0, arg.find('='));
    if (name != "--sizes" && name != "--queries" && name != "--generated-queries" && name != "--seed" &&
        name != "--osm-dir") {
      return fail("unknown option {}", arg);
    }
    std::string_view value;
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return fail("{} needs a value", arg);
    }
    if (arg == "--sizes") {
      options.sizes.clear();
      while (!value.empty()) {
        const auto comma = value.find(',');
        auto size = parse_count(arg, value.substr(0, comma));
        if (!size) return std::move(size.error());
        if (*size < graph_synth::kMinTargetNodes || *size > graph_synth::kMaxTargetNodes) {
          return fail("--sizes: each size must be between {} and {}", graph_synth::kMinTargetNodes,
                      graph_synth::kMaxTargetNodes);
        }
        options.sizes.push_back(*size);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
      }
    } else if (arg == "--queries" || arg == "--generated-queries") {
      auto count = parse_count(arg, value);
      if (!count) return std::move(count.error());
      if (*count == 0) return fail("{} must be at least 1", arg);
      (arg == "--queries" ? options.extract_queries : options.generated_queries) = *count;
    } else if (arg == "--seed") {
      auto seed = parse_count(arg, value);
      if (!seed) return std::move(seed.error());
      options.seed = *seed;
    } else {
      options.osm_dir = value;
    }
  }
  return options;
}

// A directory for this run's files, deleted with everything in it at the end.
class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() / ("keplo_route_bench_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Profiles {
  tolvane_routing::RoutingProfile ev = tolvane_routing::EvProfile::from_config({});
  tolvane_routing::RoutingProfile car_short = tolvane_routing::CarProfile::car_short();
};

std::string thousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::string size_label(std::uint64_t nodes) {
  if (nodes % 1'000'000 == 0) return fmt::format("{}M", nodes / 1'000'000);
  if (nodes % 1'000 == 0) return fmt::format("{}k", nodes / 1'000);
  return thousands(nodes);
}

std::string restriction_label(const RestrictionSet& restrictions, bool sample) {
  std::string label;
  if (!restrictions.pairs.empty()) label = fmt::format("{} pairs", thousands(restrictions.pairs.size()));
  if (!restrictions.triples.empty()) {
    if (!label.empty()) label += " + ";
    label += fmt::format("{} triples", thousands(restrictions.triples.size()));
  }
  if (label.empty()) return "none";
  return sample ? label + " (sample)" : label;
}

std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.starts_with("model name")) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(std::min(colon + 2, line.size()));
    }
  }
  return "unknown CPU";
}

double seconds_since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void print_search_header() {
  fmt::print(
      "| graph | nodes | edges | mode | forbidden turns | profile | queries | median ms | p95 ms | mean "
      "settled | "
      "settled nodes/s | no route | over budget |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
}

std::string mean_label(double value) {
  return std::isnan(value) ? std::string("-") : thousands(static_cast<std::uint64_t>(std::llround(value)));
}

void print_search_row(std::string_view graph_name, const MappedGraph& graph, std::string_view restrictions,
                      std::string_view profile, const SearchFigures& figures) {
  fmt::print("| {} | {} | {} | {} | {} | {} | {} | {:.3f} | {:.3f} | {} | {:.2f} M | {} | {} |\n", graph_name,
             thousands(graph.node_count()), thousands(graph.edge_count()),
             route_bench::search_mode_name(graph), restrictions, profile, figures.queries,
             figures.median_ms(), figures.p95_ms(), mean_label(figures.mean_steps()),
             figures.settled_per_second() / 1e6, figures.no_route, figures.over_budget);
  std::fflush(stdout);
}

// One way of restricting turns on a network: the file is written with these restrictions.
struct Variant {
  RestrictionSet restrictions;
  bool sample = false;
};

struct MeasuredVariant {
  std::string mode;
  SearchFigures ev;
  SearchFigures car_short;
  SearchFigures ev_guided;
  SearchFigures car_short_guided;
};

// Prepares landmarks for the profile, attaches them, and times the same
// pairs again; counts the pairs whose cost differs from the reference's.
SearchFigures time_guided(MappedGraph& graph, std::span<const QueryPair> pairs,
                          const tolvane_routing::RoutingProfile& profile, const SearchFigures& reference,
                          std::string_view name) {
  const auto begin = std::chrono::steady_clock::now();
  auto table = tolvane_routing::LandmarkTable::build(graph, profile, tolvane_routing::kDefaultLandmarks);
  fmt::print(stderr, "route_bench: {}: {} landmarks prepared in {:.2f} s\n", name, table.landmark_count(),
             seconds_since(begin));
  tolvane_routing::attach_landmarks(graph, std::make_shared<const tolvane_routing::LandmarkTable>(std::move(table)));
  SearchFigures guided = route_bench::time_searches(graph, pairs, profile, kWarmUpQueries);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < pairs.size() && i < guided.costs.size() && i < reference.costs.size(); ++i) {
    const double a = reference.costs[i];
    const double b = guided.costs[i];
    if (std::isnan(a) != std::isnan(b) || (!std::isnan(a) && std::fabs(a - b) > 1e-9 * std::max(1.0, a))) {
      if (++differing <= 3) {
        fmt::print(stderr, "route_bench: {}: pair {} → {}: reference cost {:.6f}, steered {:.6f}\n", name, pairs[i].start,
                   pairs[i].end, a, b);
      }
    }
  }
  fmt::print(stderr, "route_bench: {}: {} of {} costs differ from the reference search's\n", name, differing,
             pairs.size());
  return guided;
}

struct MeasuredNetwork {
  std::vector<QueryPair> pairs;
  // Start and end coordinates of each pair.
  std::vector<std::array<double, 4>> points;
  std::vector<MeasuredVariant> variants;
};

// The three variants of a network: without restrictions, with its forbidden
// edge pairs (sample ones when it has none) and with those turns as triples.
std::vector<Variant> three_forms(const GraphDescription& graph, std::uint64_t seed) {
  RestrictionSet own{.pairs = graph.restriction_pairs, .triples = graph.restriction_triples};
  const bool sample = own.pairs.empty() && own.triples.empty();
  RestrictionSet edge_pairs = own;
  if (own.pairs.empty())
    edge_pairs.pairs = route_bench::sample_restriction_pairs(graph, kSampleRestrictions, seed);
  RestrictionSet triples = route_bench::as_triples(graph, sample ? edge_pairs : own);
  std::vector<Variant> variants;
  variants.push_back({RestrictionSet{}, false});
  variants.push_back({std::move(edge_pairs), own.pairs.empty()});
  variants.push_back({std::move(triples), sample});
  return variants;
}

void prepare_arcs(MappedGraph& graph, const tolvane_routing::RoutingProfile& profile, std::string_view name) {
  const auto begin = std::chrono::steady_clock::now();
  tolvane_routing::prepare_route_search(graph, profile);
  const auto* arcs = graph.search_adjacency();
  fmt::print(stderr, "route_bench: {} arcs prepared in {:.2f} s, {} MiB\n", name, seconds_since(begin),
             arcs != nullptr ? arcs->memory_bytes() >> 20 : 0);
}

// Writes every variant of the network, frees the description, then opens and
// measures one variant file at a time, deleting each when done.
Result<MeasuredNetwork> measure_network(std::string_view name, GraphDescription graph,
                                        std::span<const Variant> variants, const std::filesystem::path& dir,
                                        std::size_t query_count, std::uint64_t seed,
                                        const Profiles& profiles) {
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    files.push_back(dir / fmt::format("{}-{}.bin", name, i));
    if (auto written = route_bench::write_with_restrictions(graph, variants[i].restrictions, files.back());
        !written) {
      for (const auto& file : files) std::filesystem::remove(file);
      return std::move(written.error()).context("write {}", name);
    }
  }
  graph = GraphDescription{};

  MeasuredNetwork measured;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    {
      auto opened = MappedGraph::open(files[i]);
      if (!opened) {
        for (const auto& file : files) std::filesystem::remove(file);
        return std::move(opened.error()).context("open {}", files[i].string());
      }
      MappedGraph& mapped = *opened;
      if (measured.pairs.empty()) {
        measured.pairs = route_bench::pick_query_pairs(mapped, query_count, seed);
        for (const QueryPair& pair : measured.pairs) {
          const auto [start_lat, start_lon] = mapped.node_lat_lon(pair.start);
          const auto [end_lat, end_lon] = mapped.node_lat_lon(pair.end);
          measured.points.push_back({start_lat, start_lon, end_lat, end_lon});
        }
      }
      const auto touch_begin = std::chrono::steady_clock::now();
      touch_sink = route_bench::touch_graph(mapped);
      fmt::print(stderr, "route_bench: {} ({}): mapping read in {:.2f} s, timing\n", name,
                 route_bench::search_mode_name(mapped), seconds_since(touch_begin));
      MeasuredVariant result{
          .mode = std::string(route_bench::search_mode_name(mapped)), .ev = {}, .car_short = {}};
      const std::string restrictions = restriction_label(variants[i].restrictions, variants[i].sample);
      // As the server does at start-up, for the profile it routes with.
      prepare_arcs(mapped, profiles.ev, "EV");
      result.ev = route_bench::time_searches(mapped, measured.pairs, profiles.ev, kWarmUpQueries);
      print_search_row(name, mapped, restrictions, "EV", result.ev);
      result.ev_guided = time_guided(mapped, measured.pairs, profiles.ev, result.ev, name);
      print_search_row(name, mapped, restrictions, "EV, landmarks", result.ev_guided);
      prepare_arcs(mapped, profiles.car_short, "car-short");
      result.car_short =
          route_bench::time_searches(mapped, measured.pairs, profiles.car_short, kWarmUpQueries);
      print_search_row(name, mapped, restrictions, "car-short", result.car_short);
      result.car_short_guided = time_guided(mapped, measured.pairs, profiles.car_short, result.car_short, name);
      print_search_row(name, mapped, restrictions, "car-short, landmarks", result.car_short_guided);
      tolvane_routing::attach_landmarks(mapped, nullptr);
      measured.variants.push_back(std::move(result));
    }
    std::filesystem::remove(files[i]);
  }
  return measured;
}

struct ExtractResult {
  std::string name;
  std::filesystem::path path;
  std::string imported_mode;
  MeasuredNetwork measured;
};

std::vector<ExtractResult> measure_extracts(const Options& options, const std::filesystem::path& dir,
                                            const Profiles& profiles) {
  std::vector<ExtractResult> results;
  std::error_code error;
  if (!std::filesystem::is_directory(options.osm_dir, error)) {
    fmt::print("OpenStreetMap extracts: skipped, {} is not a folder\n\n", options.osm_dir.string());
    return results;
  }
  fmt::print("## OpenStreetMap extracts ({} query pairs each)\n\n", options.extract_queries);
  print_search_header();
  for (const std::string_view name : kExtracts) {
    const std::filesystem::path path = options.osm_dir / (std::string(name) + ".osm.pbf");
    if (!std::filesystem::is_regular_file(path, error)) {
      fmt::print(stderr, "route_bench: {} is missing, skipped\n", path.string());
      continue;
    }
    const auto import_begin = std::chrono::steady_clock::now();
    auto imported = graph_build::import_osm(path, {});
    if (!imported) {
      fmt::print(stderr, "route_bench: {}\n",
                 imported.error().context("import {}", path.string()).to_string());
      continue;
    }
    fmt::print(stderr, "route_bench: imported {} in {:.2f} s\n", name, seconds_since(import_begin));
    GraphDescription& graph = imported->graph;
    const std::vector<Variant> variants = three_forms(graph, options.seed);
    // The form the extract's own restrictions select.
    const std::size_t own = !graph.restriction_pairs.empty() ? 1 : !graph.restriction_triples.empty() ? 2 : 0;
    auto measured = measure_network(name, std::move(graph), variants, dir, options.extract_queries,
                                    options.seed, profiles);
    if (!measured) {
      fmt::print(stderr, "route_bench: {}\n", measured.error().to_string());
      continue;
    }
    results.push_back({std::string(name), path, measured->variants[own].mode, std::move(*measured)});
  }
  fmt::print("\n");
  return results;
}

void measure_generated(const Options& options, const std::filesystem::path& dir, const Profiles& profiles) {
  if (options.sizes.empty()) return;
  fmt::print("## Generated networks (graph_synth, seed {}; {} query pairs each)\n\n", kSynthSeed,
             options.generated_queries);
  print_search_header();
  for (const std::uint64_t size : options.sizes) {
    const auto generate_begin = std::chrono::steady_clock::now();
    auto generated = graph_synth::generate_network({.seed = kSynthSeed, .target_nodes = size});
    if (!generated) {
      fmt::print(stderr, "route_bench: generate {} nodes: {}\n", size, generated.error().to_string());
      continue;
    }
    fmt::print(stderr, "route_bench: generated {} nodes, {} edges in {:.1f} s\n",
               thousands(generated->nodes.size()), thousands(generated->edges.size()),
               seconds_since(generate_begin));
    std::vector<Variant> variants;
    if (size <= kRestrictedFormsMaxNodes) {
      variants = three_forms(*generated, options.seed);
    } else {
      variants.push_back({RestrictionSet{}, false});
    }
    auto measured = measure_network("synth-" + size_label(size), std::move(*generated), variants, dir,
                                    options.generated_queries, options.seed, profiles);
    if (!measured) fmt::print(stderr, "route_bench: {}\n", measured.error().to_string());
  }
  fmt::print("\n");
}

#if defined(KEPLO_WITH_ROUTINO)
void compare_with_routino(std::span<const ExtractResult> extracts, const std::filesystem::path& dir) {
  if (extracts.empty()) return;
  fmt::print(
      "## Comparison with Routino (shortest route for a motor car, same query pairs; ours: car-short)\n\n"
      "| extract | pairs | our mode | ours median ms | ours p95 ms | Routino median ms | Routino p95 ms | "
      "ratio median ours/Routino | ratio p95 ours/Routino | no route ours | no route Routino | "
      "median length ours/Routino | lengths within 5 % | Routino preparation s |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  for (const ExtractResult& extract : extracts) {
    std::vector<route_bench::RoutinoQuery> queries;
    for (const auto& [start_lat, start_lon, end_lat, end_lon] : extract.measured.points) {
      queries.push_back({start_lat, start_lon, end_lat, end_lon});
    }
    auto routino = route_bench::time_routino(extract.path, dir, extract.name, queries, kWarmUpQueries);
    if (!routino) {
      fmt::print(stderr, "route_bench: Routino on {}: {}\n", extract.name, routino.error().to_string());
      continue;
    }
    const auto own =
        std::ranges::find(extract.measured.variants, extract.imported_mode, &MeasuredVariant::mode);
    const SearchFigures& ours = own->car_short;
    const double routino_median = route_bench::percentile(routino->latencies_ms, 0.5);
    const double routino_p95 = route_bench::percentile(routino->latencies_ms, 0.95);

    // Both routers look for the shortest route; their lengths differ where the two read the
    // map differently (access, one-way streets, Routino dropping nodes on near-straight roads).
    std::vector<double> length_ratios;
    for (std::size_t i = 0; i < ours.costs.size() && i < routino->lengths_m.size(); ++i) {
      if (std::isnan(ours.costs[i]) || std::isnan(routino->lengths_m[i]) || routino->lengths_m[i] <= 0.0)
        continue;
      length_ratios.push_back(ours.costs[i] / routino->lengths_m[i]);
    }
    const auto within_5_percent =
        std::ranges::count_if(length_ratios, [](double ratio) { return std::abs(ratio - 1.0) <= 0.05; });
    fmt::print(
        "| {} | {} | {} | {:.3f} | {:.3f} | {:.3f} | {:.3f} | {:.2f} | {:.2f} | {} | {} | {:.3f} | {} of {} "
        "| {:.2f} |\n",
        extract.name, ours.queries, extract.imported_mode, ours.median_ms(), ours.p95_ms(), routino_median,
        routino_p95, ours.median_ms() / routino_median, ours.p95_ms() / routino_p95,
        ours.no_route + ours.over_budget, routino->no_route + routino->no_waypoint,
        route_bench::percentile(length_ratios, 0.5), within_5_percent, length_ratios.size(),
        routino->prepare_s);
    std::fflush(stdout);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with(extract.name + "-"))
        std::filesystem::remove(entry.path());
    }
  }
  fmt::print("\n");
}
#endif

}  // namespace

int main(int argc, char** argv) {
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  auto options = parse_command_line(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
  if (!options) {
    fmt::print(stderr, "route_bench: {}\n{}", options.error().to_string(), kUsage);
    return 2;
  }
  if (options->help) {
    fmt::print("{}{}", kUsage, kHelp);
    return 0;
  }

  const Profiles profiles;
  fmt::print("# Route search, one thread on {} (budget {} heap pops, {} warm-up searches)\n\n", cpu_model(),
             thousands(route_bench::kMaxSteps), kWarmUpQueries);

  try {
    const TempDir dir;
    const std::vector<ExtractResult> extracts = measure_extracts(*options, dir.path(), profiles);
#if defined(KEPLO_WITH_ROUTINO)
    compare_with_routino(extracts, dir.path());
#else
    fmt::print(
        "Comparison with Routino: left out, this build did not find Routino (libroutino-dev, routino)\n\n");
#endif
    measure_generated(*options, dir.path(), profiles);
  } catch (const std::filesystem::filesystem_error& error) {
    fmt::print(stderr, "route_bench: {}\n", error.what());
    return 1;
  }
  return 0;
}

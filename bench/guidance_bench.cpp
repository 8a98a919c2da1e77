// guidance_bench: what turning a long route into guidance and simulation
// inputs costs next to finding it. On a generated network (5M nodes by
// default) it routes a few long trips with the electric-car profile, then
// times, for each path, the maneuvers, the per-hop simulation inputs, the
// projection of the network's chargers, and the elevation and speed
// profiles. It prints a table and never fails on time.
//
//   guidance_bench [--nodes N] [--extent-km KM] [--repeat R]

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charger_overlay_build/chargers.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <graph_synth/synth.hpp>
#include <keplo_router/charger_projection.hpp>
#include <keplo_router/maneuver.hpp>
#include <keplo_router/route_profiles.hpp>
#include <keplo_router/sim_edges.hpp>
#include <keplo_support/log.hpp>
#include <string>
#include <tolvane_routing/graph_writer.hpp>
#include <tolvane_routing/router.hpp>
#include <tolvane_routing/search_adjacency.hpp>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Width passed to the charger projection: chargers farther from the route than 5 km are not
// counted.
constexpr double kCorridorM = 5000.0;
// Search budget passed to every route search.
constexpr std::uint64_t kSearchBudget = 30'000'000;

// Defaults; parse_options overwrites whichever options are given.
struct Options {
  std::uint64_t nodes = 5'000'000;
  double extent_km = 400.0;
  int repeat = 5;
};

double ms_since(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// The median of `repeat` runs of `work`, in milliseconds.
template <typename Work>
double median_ms(int repeat, Work&& work) {
  // Runs work `repeat` times, sorts the times and takes the middle one. With an even count it
  // takes the upper middle, so 4 runs give index 2. Needs repeat of at least 1, which
  // parse_options and the single search call both ensure.
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const auto begin = Clock::now();
    work();
    times.push_back(ms_since(begin));
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

// Snaps to a routable node within 20 km; empty when none exists, and the trip is then skipped.
std::optional<std::uint32_t> routable_near(const tolvane_routing::MappedGraph& graph, double lat,
                                           double lon) {
  const auto found =
      graph.find_nearest(lat, lon, 20000.0, [&](std::uint32_t n) { return graph.is_routable_snap_node(n); });
  return found ? std::optional(found->node) : std::nullopt;
}

// Every option takes a value, so arguments are read in pairs. An unknown option or a missing value
// returns 2. stoull, stod and stoi throw on text that is not a number.
int parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return 2;
    const std::string value = argv[++i];
    if (arg == "--nodes")
      options.nodes = std::stoull(value);
    else if (arg == "--extent-km")
      options.extent_km = std::stod(value);
    else if (arg == "--repeat")
      options.repeat = std::max(1, std::stoi(value));
    else
      return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (parse_options(argc, argv, options) != 0) {
    std::fputs("Usage: guidance_bench [--nodes N] [--extent-km KM] [--repeat R]\n", stderr);
    return 2;
  }
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));

  const auto generate_begin = Clock::now();
  // Seed 1, so every run routes over the same network.
  auto network = graph_synth::generate_network(
      {.seed = 1, .target_nodes = options.nodes, .extent_km = options.extent_km});
  if (!network) {
    fmt::print(stderr, "guidance_bench: {}\n", network.error().to_string());
    return 1;
  }
  fmt::print(stderr, "guidance_bench: generated {} nodes in {:.1f} s\n", network->nodes.size(),
             ms_since(generate_begin) / 1000.0);
  const auto path = std::filesystem::temp_directory_path() / fmt::format("guidance-bench-{}.bin", ::getpid());
  // Once written, the in-memory description is dropped to free its memory before routing.
  if (auto written = tolvane_routing::write_graph(*network, path); !written) {
    fmt::print(stderr, "guidance_bench: {}\n", written.error().to_string());
    return 1;
  }
  *network = tolvane_routing::GraphDescription{};  // the file holds it now
  auto opened = tolvane_routing::MappedGraph::open(path);
  // Removed as soon as open returns, whether or not it succeeded, so no temporary file is left
  // behind.
  std::filesystem::remove(path);
  if (!opened) {
    fmt::print(stderr, "guidance_bench: {}\n", opened.error().to_string());
    return 1;
  }
  tolvane_routing::MappedGraph graph = std::move(*opened);
  const tolvane_routing::RoutingProfile profile = tolvane_routing::EvProfile::from_config({});
  // Prepares the graph for this profile before any route search.
  tolvane_routing::prepare_route_search(graph, profile);

  std::vector<routing_store::ChargerRecord> chargers;
  // Chargers come from the overlay builder's placement on this graph, then are converted into the
  // record type the projection takes.
  for (auto& record : charger_overlay_build::place_chargers(graph, {})) {
    chargers.push_back(routing_store::ChargerRecord::from_overlay_record(std::move(record)));
  }
  const std::vector<std::string> plugs = {"ccs", "type2"};

  fmt::print(
      "## Guidance and simulation inputs on long routes (graph_synth seed 1, {} nodes, {} edges, {} "
      "chargers)\n\n",
      graph.node_count(), graph.edge_count(), chargers.size());
  fmt::print(
      "| trip | route km | path nodes | search ms | maneuvers ms | sim edges ms | charger projection ms | "
      "elevation ms | speeds ms | all five ms | ns per path node | share of search |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|\n");

  // Corner to corner and across the middle, 5 % in from the edges of the network's square.
  const double lat0 = graph.grid_lat0();
  const double lon0 = graph.grid_lon0();
  // Each span is grid cells times cell size. A trip end is lat0 + fraction × span, so SW-NE runs
  // from 5 % to 95 % of both spans.
  const double lat_span = graph.grid_rows() * static_cast<double>(graph.cell_size_deg());
  const double lon_span = graph.grid_cols() * static_cast<double>(graph.cell_size_deg());
  const struct {
    const char* name;
    double from_lat, from_lon, to_lat, to_lon;
  } trips[] = {
      {"SW-NE", 0.05, 0.05, 0.95, 0.95}, {"NW-SE", 0.95, 0.05, 0.05, 0.95}, {"W-E", 0.5, 0.03, 0.5, 0.97}};

  for (const auto& trip : trips) {
    const auto from = routable_near(graph, lat0 + trip.from_lat * lat_span, lon0 + trip.from_lon * lon_span);
    const auto to = routable_near(graph, lat0 + trip.to_lat * lat_span, lon0 + trip.to_lon * lon_span);
    if (!from || !to) {
      fmt::print(stderr, "guidance_bench: {}: no routable node near an end\n", trip.name);
      continue;
    }
    std::vector<std::uint32_t> nodes;
    // One search is enough: it takes seconds, and the figure is only the yardstick.
    const double search_ms = median_ms(1, [&] {
      auto route =
          tolvane_routing::find_route_with_approach(graph, *from, *to, profile, kSearchBudget, std::nullopt);
      if (route) nodes = std::move(route->nodes);
    });
    // Fewer than two nodes means the search found no route; nodes stays empty.
    if (nodes.size() < 2) {
      fmt::print(stderr, "guidance_bench: {}: no route\n", trip.name);
      continue;
    }
    double route_m = 0.0;
    // Route length is the sum of the hop lengths, computed once outside any timing.
    for (const auto& hop : keplo_router::build_sim_edges(graph, nodes, profile)) route_m += hop.length_m;

    std::size_t sink = 0;
    const double maneuvers_ms =
        median_ms(options.repeat, [&] { sink += keplo_router::build_maneuvers(graph, nodes).size(); });
    const double sim_ms = median_ms(
        options.repeat, [&] { sink += keplo_router::build_sim_edges(graph, nodes, profile).size(); });
    const double projection_ms = median_ms(options.repeat, [&] {
      sink +=
          keplo_router::project_chargers_onto_route(graph, nodes, chargers, plugs, std::nullopt, kCorridorM)
              .size();
    });
    const double elevation_ms = median_ms(
        options.repeat, [&] { sink += keplo_router::build_elevation_profile(nodes, &graph).size(); });
    const double speeds_ms =
        median_ms(options.repeat, [&] { sink += keplo_router::build_segment_speeds(nodes, &graph).size(); });
    // A sum of five medians, not the median of their combined time.
    const double all_ms = maneuvers_ms + sim_ms + projection_ms + elevation_ms + speeds_ms;
    // Per node cost is all_ms × 1e6 / nodes: 40 ms over 200,000 nodes gives 200 ns. Against an
    // 8,000 ms search, that is a share of 0.5 %.
    fmt::print(
        "| {} | {:.0f} | {} | {:.0f} | {:.2f} | {:.2f} | {:.2f} | {:.2f} | {:.2f} | {:.2f} | {:.0f} | {:.2f} "
        "% |\n",
        trip.name, route_m / 1000.0, nodes.size(), search_ms, maneuvers_ms, sim_ms, projection_ms,
        elevation_ms, speeds_ms, all_ms, all_ms * 1e6 / static_cast<double>(nodes.size()),
        100.0 * all_ms / search_ms);
    if (sink == 0) fmt::print(stderr, "guidance_bench: nothing built\n");
  }
  return 0;
}

// graph-build: an OpenStreetMap extract in, a road graph file out.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <graph_build/osm_import.hpp>
#include <keplo_support/log.hpp>
#include <tolvane_routing/graph_writer.hpp>

namespace {

constexpr const char* kUsage =
    "Usage: graph-build <INPUT.osm.pbf|.osm|.osm.bz2> --out <GRAPH.bin> [--country <CC>]\n";

constexpr const char* kHelp =
    "Builds a road graph file (format version 7) from an OpenStreetMap extract.\n"
    "\n"
    "Options:\n"
    "  --out <GRAPH.bin>   where to write the graph (required)\n"
    "  --country <CC>      two-letter country code given to every road (e.g. LI); without it,\n"
    "                      roads take the country of the national boundary they lie in\n"
    "  -h, --help          print this help\n";

struct Arguments {
  std::string input;
  std::string output;
  std::string country;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "error: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--out" || arg == "--country") {
      if (i + 1 >= args.size()) return usage_error("a value is required for " + arg);
      (arg == "--out" ? arguments.output : arguments.country) = args[++i];
    } else if (arg.starts_with("--out=")) {
      arguments.output = arg.substr(6);
    } else if (arg.starts_with("--country=")) {
      arguments.country = arg.substr(10);
    } else if (arg.starts_with("-")) {
      return usage_error("unexpected argument '" + arg + "'");
    } else if (arguments.input.empty()) {
      arguments.input = arg;
    } else {
      return usage_error("only one input file may be given");
    }
  }
  if (arguments.input.empty()) return usage_error("an input file is required");
  if (arguments.output.empty()) return usage_error("--out is required");

  // The graph writer's own log lines are not wanted here; progress goes to standard error.
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  const auto start = std::chrono::steady_clock::now();
  const auto progress = [](std::string_view line) { std::fprintf(stderr, "graph-build: %.*s\n", static_cast<int>(line.size()), line.data()); };

  auto imported = graph_build::import_osm(arguments.input, {arguments.country}, progress);
  if (!imported) {
    std::fprintf(stderr, "Error: %s\n", imported.error().to_string().c_str());
    return 1;
  }
  progress(fmt::format("writing {} nodes and {} edges", imported->graph.nodes.size(), imported->graph.edges.size()));
  auto written = tolvane_routing::write_graph(imported->graph, arguments.output);
  if (!written) {
    std::fprintf(stderr, "Error: %s\n", written.error().to_string().c_str());
    return 1;
  }

  const auto& stats = imported->stats;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fputs(fmt::format("graph-build: wrote {}\n"
                         "  nodes               {}\n"
                         "  edges               {}\n"
                         "  main component      {} nodes ({:.1f}%)\n"
                         "  turn restrictions   {} used of {} ({} skipped), {} forbidden edge pairs\n"
                         "  roundabout nodes    {}\n"
                         "  fork nodes          {}\n"
                         "  exit refs           {}\n"
                         "  country boundaries  {}\n"
                         "  grid                {}x{} cells of {:.4f}°\n"
                         "  file size           {:.1f} MB\n"
                         "  time                {:.1f} s\n",
                         arguments.output, written->node_count, written->edge_count, written->main_component_size,
                         100.0 * written->main_component_size / std::max(1u, written->node_count),
                         stats.restrictions_used, stats.restriction_relations, stats.restrictions_skipped,
                         imported->graph.restriction_pairs.size(), stats.roundabout_nodes, stats.fork_nodes,
                         stats.exit_refs, arguments.country.empty() ? fmt::format("{}", stats.country_boundaries) : "not needed (--country)",
                         written->grid_rows, written->grid_cols, written->cell_size_deg,
                         static_cast<double>(written->file_bytes) / 1048576.0, seconds)
                 .c_str(),
             stderr);
  return 0;
}

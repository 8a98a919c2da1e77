// graph-build: an OpenStreetMap extract in, a road graph file out.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include <graph_build/dem_elevation.hpp>
#include <graph_build/elevation_rasters.hpp>
#include <graph_build/osm_import.hpp>
#include <keplo_support/log.hpp>
#include <tolvane_routing/graph_writer.hpp>

namespace {

// Printed on its own after each usage error and again at the head of the --help output.
constexpr const char* kUsage =
    "Usage: graph-build <INPUT.osm.pbf|.osm|.osm.bz2> --out <GRAPH.bin> [--country <CC>] [--dem "
    "<RASTER>]...\n";

// Only printed for -h or --help, after kUsage.
constexpr const char* kHelp =
    "Builds a road graph file (format version 7) from an OpenStreetMap extract.\n"
    "\n"
    "Options:\n"
    "  --out <GRAPH.bin>   where to write the graph (required)\n"
    "  --country <CC>      two-letter country code given to every road (e.g. LI); without it,\n"
    "                      roads take the country of the national boundary they lie in\n"
    "  --dem <RASTER>      elevation raster (GeoTIFF, SRTM .hgt, anything GDAL reads); may be\n"
    "                      repeated. Every node's elevation is interpolated bilinearly from the\n"
    "                      first raster listed that has a value there, so list finer ones first.\n"
    "                      Node positions are reprojected into a raster's coordinate system;\n"
    "                      one without is read as WGS84 degrees if its extent allows. Raster\n"
    "                      elevations replace ele tags; a node outside every raster or on\n"
    "                      nodata has none, and neither do its edges. Heights below 0 m are\n"
    "                      stored as 0 m (the file holds 0 to 6553.5 m)\n"
    "  -h, --help          print this help\n";

// Filled by the argument loop in main. Input and output must be non-empty once parsing ends.
// dem_files keep their command-line order, which is the priority order the help text describes.
struct Arguments {
  std::string input;
  std::string output;
  std::string country;
  std::vector<std::filesystem::path> dem_files;
};

// Exit code 2 separates a bad invocation from a failed build, which the failed lambda in main
// reports with 1.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "error: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

// Parses the arguments, opens the rasters, imports the extract, applies raster elevations when any
// were given, writes the graph and prints a summary to standard error.
int main(int argc, char** argv) {
  Arguments arguments;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Arguments are checked left to right, so an invalid argument placed before -h is reported
  // instead of the help. Each option takes its value either as the next argument or after "=".
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    // The conditional picks which string receives the value. Repeating --out or --country
    // overwrites the earlier value, so the last one wins.
    if (arg == "--out" || arg == "--country") {
      if (i + 1 >= args.size()) return usage_error("a value is required for " + arg);
      (arg == "--out" ? arguments.output : arguments.country) = args[++i];
    } else if (arg == "--dem") {
      if (i + 1 >= args.size()) return usage_error("a value is required for " + arg);
      arguments.dem_files.emplace_back(args[++i]);
    } else if (arg.starts_with("--dem=")) {
      arguments.dem_files.emplace_back(arg.substr(6));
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
  // Checked after the loop, so options and the input may come in any order.
  if (arguments.input.empty()) return usage_error("an input file is required");
  if (arguments.output.empty()) return usage_error("--out is required");

  // The graph writer's own log lines are not wanted here; progress goes to standard error.
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  // Taken after parsing, so the reported time covers raster opening, import, elevation and
  // writing.
  const auto start = std::chrono::steady_clock::now();
  // Passed to every stage. %.*s is used because a string_view need not end in a null character.
  const auto progress = [](std::string_view line) {
    std::fprintf(stderr, "graph-build: %.*s\n", static_cast<int>(line.size()), line.data());
  };

  // Prints the error chain and yields exit code 1 for main to return.
  const auto failed = [](const keplo_support::Error& error) {
    std::fprintf(stderr, "Error: %s\n", error.to_string().c_str());
    return 1;
  };

  // Opened before the import so that a raster that cannot be used fails at once.
  auto rasters = graph_build::ElevationRasters::open(arguments.dem_files, progress);
  // Called even when no --dem was given. size() then reports zero and the elevation step below is
  // skipped.
  if (!rasters) return failed(rasters.error());
  // An empty country in the options makes the import find each road's country from boundary
  // relations.
  auto imported = graph_build::import_osm(arguments.input, {arguments.country}, progress);
  if (!imported) return failed(imported.error());
  std::optional<graph_build::DemElevationStats> dem;
  // Without rasters, the edge elevations taken from ele tags during import are kept unchanged.
  if (rasters->size() > 0) {
    auto applied = graph_build::apply_dem_elevations(imported->graph, *rasters, progress);
    if (!applied) return failed(applied.error());
    dem = *applied;
  }
  progress(fmt::format("writing {} nodes and {} edges", imported->graph.nodes.size(),
                       imported->graph.edges.size()));
  // Positions snap only to nodes of the main component: counted over roads open
  // to cars, so that none snaps to the end of a track closed to them.
  auto written = tolvane_routing::write_graph(
      imported->graph, arguments.output,
      {.main_component_edges = tolvane_routing::MainComponentEdges::open_to_cars});
  // The remove takes an error_code, so failing to delete the file never replaces the write error
  // that is reported.
  if (!written) {
    // A half-written graph must not be mistaken for a good one.
    std::error_code ignored;
    std::filesystem::remove(arguments.output, ignored);
    return failed(written.error());
  }

  // One or two lines that fill the lone {} placeholder in the summary below.
  std::string elevation_lines;
  if (dem) {
    elevation_lines = fmt::format(
        "  elevation rasters   {}: {} nodes with elevation, {} outside every raster or on nodata{}\n"
        "  edges w/ elevation  {} from rasters, {} from ele tags\n",
        rasters->size(), dem->nodes_with_elevation, dem->nodes_without_elevation,
        dem->nodes_clamped > 0 ? fmt::format(", {} outside 0-6553.5 m and clamped", dem->nodes_clamped) : "",
        dem->edges_with_raster_elevation, dem->edges_with_tag_elevation);
  } else {
    // Counts the edges whose elevation_m is set. The import sets it only when both end nodes
    // carried an ele tag.
    std::uint64_t tagged = 0;
    for (const auto& edge : imported->graph.edges) tagged += edge.elevation_m ? 1u : 0u;
    elevation_lines = fmt::format("  edges w/ elevation  {} from ele tags (no --dem)\n", tagged);
  }

  const auto& stats = imported->stats;
  // Elapsed wall time in seconds, as a double so it can print with one decimal place.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The percentage divides by at least 1, so an empty node count cannot divide by zero. The file
  // size is bytes divided by 1048576; for example, 5242880 bytes prints as 5.0.
  std::fputs(
      fmt::format(
          "graph-build: wrote {}\n"
          "  nodes               {}\n"
          "  edges               {}\n"
          "  main component      {} nodes ({:.1f}%), over roads open to cars\n"
          "  turn restrictions   {} used of {} ({} skipped), {} forbidden edge pairs\n"
          "  roundabout nodes    {}\n"
          "  fork nodes          {}\n"
          "  exit refs           {}\n"
          "  country boundaries  {}\n"
          "{}"
          "  grid                {}x{} cells of {:.4f}°\n"
          "  file size           {:.1f} MB\n"
          "  time                {:.1f} s\n",
          arguments.output, written->node_count, written->edge_count, written->main_component_size,
          100.0 * written->main_component_size / std::max(1u, written->node_count), stats.restrictions_used,
          stats.restriction_relations, stats.restrictions_skipped, imported->graph.restriction_pairs.size(),
          stats.roundabout_nodes, stats.fork_nodes, stats.exit_refs,
          arguments.country.empty() ? fmt::format("{}", stats.country_boundaries) : "not needed (--country)",
          elevation_lines, written->grid_rows, written->grid_cols, written->cell_size_deg,
          static_cast<double>(written->file_bytes) / 1048576.0, seconds)
          .c_str(),
      stderr);
  return 0;
}

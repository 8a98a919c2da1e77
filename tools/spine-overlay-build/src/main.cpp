// spine-overlay-build: a road graph in, its spine overlay out, optionally
// measured against direct searches.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <keplo_support/log.hpp>
#include <spine_overlay_build/builder.hpp>
#include <spine_overlay_build/evaluation.hpp>

namespace {

constexpr const char* kUsage =
    "Usage: spine-overlay-build --graph <GRAPH.bin> --out <spine_overlay_v1.bin> [--skeleton-class <CLASS>]\n"
    "                           [--evaluate <PAIRS>] [--min-km <KM>]\n";

constexpr const char* kHelp =
    "Builds the spine overlay for a road graph file.\n"
    "\n"
    "Options:\n"
    "  --graph <GRAPH.bin>       the graph the overlay is for (required)\n"
    "  --out <FILE>              where to write the overlay (required)\n"
    "  --skeleton-class <CLASS>  lowest road class on the skeleton [default: unclassified]\n"
    "  --evaluate <PAIRS>        afterwards, compare spine-first and direct routes for PAIRS random trips\n"
    "  --min-km <KM>             shortest great-circle length of an evaluated trip [default: 80]\n"
    "  -h, --help                print this help\n";

// Usage errors exit with 2, while failures to open, build or write exit with 1 below.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "error: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// Accepts the text only if from_chars reads all of it: "12x" and an empty string fail, and so does
// a value out of range for Number.
template <typename Number>
bool parse_number(const std::string& text, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

void say(std::string_view line) {
  std::fprintf(stderr, "spine-overlay-build: %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

int main(int argc, char** argv) {
  std::string graph_path, out_path;
  spine_overlay_build::BuildOptions options;
  std::uint32_t evaluate_pairs = 0;
  double min_km = 80.0;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    // Help is matched before any '=' split, so "--help=x" falls through to the unexpected-argument
    // error.
    if (name == "-h" || name == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    // Every other option takes a value, given either as --name=value or as the next argument; an
    // option at the end with nothing after it is an error.
    if (const auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return usage_error("a value is required for '" + name + "'");
    }
    if (name == "--graph") {
      graph_path = value;
    } else if (name == "--out") {
      out_path = value;
    } else if (name == "--skeleton-class") {
      // Class names map to codes; lower codes are higher classes, and the skeleton keeps every
      // code up to and including this one.
      const auto code = tolvane_routing::road_class_code(value);
      if (!code) return usage_error("unknown road class '" + value + "'");
      options.skeleton_max_class = *code;
    } else if (name == "--evaluate") {
      if (!parse_number(value, evaluate_pairs)) return usage_error("invalid pair count '" + value + "'");
    } else if (name == "--min-km") {
      if (!parse_number(value, min_km)) return usage_error("invalid distance '" + value + "'");
    } else {
      return usage_error("unexpected argument '" + name + "'");
    }
  }
  // Required options are checked only after the loop, so options may come in any order, and a
  // repeated option keeps its last value.
  if (graph_path.empty()) return usage_error("--graph is required");
  if (out_path.empty()) return usage_error("--out is required");

  // Library logging is switched off; progress reaches the user only through say on stderr.
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  // The reported time covers opening the graph, building and writing, but not the evaluation.
  const auto started = std::chrono::steady_clock::now();
  auto graph = tolvane_routing::MappedGraph::open(graph_path);
  if (!graph) {
    std::fprintf(stderr, "Error: %s\n", graph.error().context("open graph {}", graph_path).to_string().c_str());
    return 1;
  }
  spine_overlay_build::BuildStats stats;
  // say serves as the Progress callback, so build progress lines go to stderr with the tool's
  // prefix.
  auto overlay = spine_overlay_build::build_overlay(*graph, options, stats, say);
  if (!overlay) {
    std::fprintf(stderr, "Error: %s\n", overlay.error().to_string().c_str());
    return 1;
  }
  // On success the result holds the number of bytes written, shown as megabytes of 1048576 bytes
  // in the summary.
  auto written = spine_overlay::write_overlay(*overlay, out_path);
  if (!written) {
    std::fprintf(stderr, "Error: %s\n", written.error().to_string().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fputs(fmt::format("spine-overlay-build: wrote {}\n"
                         "  skeleton nodes   {} of {}\n"
                         "  clusters         {} (one per skeleton junction)\n"
                         "  macro edges      {}\n"
                         "  file size        {:.2f} MB\n"
                         "  time             {:.1f} s\n",
                         out_path, stats.skeleton_nodes, graph->node_count(), stats.clusters, stats.candidates,
                         static_cast<double>(*written) / 1048576.0, seconds)
                 .c_str(),
             stderr);

  if (evaluate_pairs > 0) {
    // The overlay is read back from the written file, so the evaluation measures what was saved
    // rather than the in-memory description.
    auto opened = spine_overlay::SpineOverlay::open(out_path, *graph);
    if (!opened) {
      std::fprintf(stderr, "Error: %s\n", opened.error().context("open spine overlay {}", out_path).to_string().c_str());
      return 1;
    }
    // The EV profile comes from the same vehicle config the build priced its EV costs with; the
    // second pass uses the short car profile.
    for (const tolvane_routing::RoutingProfile& profile :
         {tolvane_routing::RoutingProfile(tolvane_routing::EvProfile::from_config(options.vehicle)),
          tolvane_routing::RoutingProfile(tolvane_routing::CarProfile::car_short())}) {
    const std::string name = std::visit([](const auto& p) { return p.name; }, profile);
    say(fmt::format("evaluating {} trips of at least {} km with the {} profile", evaluate_pairs, min_km, name));
    // Fields not named here keep their EvaluationOptions defaults: seed 1 and the step caps of
    // both searches.
    const auto result = spine_overlay_build::evaluate_overlay(*graph, *opened, profile,
                                                              {.pairs = evaluate_pairs, .min_km = min_km});
    // Reports go to stderr like every other message here, leaving stdout for the help text alone.
    std::fputs(fmt::format("  trips compared   {} ({} spine-first failures, {} skipped without a direct route), "
                           "median {:.0f} km\n"
                           "  cost stretch     median {:.3f}, p95 {:.3f}\n"
                           "  driven stretch   median {:.3f}, p95 {:.3f} (after loop removal)\n"
                           "  search time      direct median {:.1f} ms, spine-first median {:.1f} ms, "
                           "median speed-up {:.1f}x\n",
                           result.pairs, result.failures, result.no_direct_route, result.median_km, result.median_stretch, result.p95_stretch,
                           result.median_path_stretch, result.p95_path_stretch, result.median_direct_ms,
                           result.median_spine_ms, result.median_speedup)
                   .c_str(),
               stderr);
    }
  }
  return 0;
}

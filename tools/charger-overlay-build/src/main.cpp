// charger-overlay-build: charging stations for the server's --charger-overlay,
// from an OpenStreetMap extract or placed on a (generated) road graph.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <charger_overlay_build/chargers.hpp>
#include <keplo_support/log.hpp>

namespace {

constexpr const char* kUsage =
    "Usage: charger-overlay-build (--osm <EXTRACT.osm.pbf> | --graph <GRAPH.bin> [--seed <S>]) --out <chargers.json>\n";

// Command-line mistakes exit with 2, while read and write failures below exit with 1.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "error: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string osm, graph_path, out;
  charger_overlay_build::PlacementOptions options;
  // Repeating an option lets its last value win.
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Every option except help takes the following argument as its value, so a flag at the end is
    // an error.
    if (i + 1 >= args.size()) return usage_error("a value is required for " + args[i]);
    const std::string& value = args[++i];
    // i was already advanced past the value, so args[i - 1] is the option name.
    if (args[i - 1] == "--osm") {
      osm = value;
    } else if (args[i - 1] == "--graph") {
      graph_path = value;
    } else if (args[i - 1] == "--out") {
      out = value;
    } else if (args[i - 1] == "--seed") {
      try {
        // A seed given together with --osm is parsed but plays no part in the result.
        options.seed = std::stoull(value);
      } catch (const std::exception&) {
        return usage_error("invalid seed '" + value + "'");
      }
    } else {
      return usage_error("unexpected argument '" + args[i - 1] + "'");
    }
  }
  // The equality holds when both sources or neither are given, which enforces exactly one of --osm
  // and --graph.
  if (out.empty() || osm.empty() == graph_path.empty()) return usage_error("give --out and one of --osm or --graph");

  std::vector<routing_store::ChargerOverlayRecord> records;
  if (!osm.empty()) {
    auto found = charger_overlay_build::chargers_from_osm(osm);
    if (!found) {
      std::fprintf(stderr, "Error: %s\n", found.error().to_string().c_str());
      return 1;
    }
    records = std::move(*found);
  } else {
    // Only the graph path installs the "off" log filter; the OSM path leaves logging as it is.
    keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
    auto graph = tolvane_routing::MappedGraph::open(graph_path);
    if (!graph) {
      std::fprintf(stderr, "Error: %s\n", graph.error().context("open graph {}", graph_path).to_string().c_str());
      return 1;
    }
    records = charger_overlay_build::place_chargers(*graph, options);
  }
  // The output is opened only after records exist, so a failed read or graph open leaves an
  // existing file untouched.
  std::ofstream file(out, std::ios::trunc);
  file << charger_overlay_build::to_json(records);
  file.close();
  // Checking after close catches both a file that never opened and a failed write.
  if (!file) {
    std::fprintf(stderr, "Error: could not write %s\n", out.c_str());
    return 1;
  }
  // Fast DC chargers are counted only for the summary line on stderr.
  std::size_t fast = 0;
  for (const auto& record : records) fast += record.is_fast_dc ? 1 : 0;
  std::fprintf(stderr, "charger-overlay-build: wrote %zu chargers (%zu with fast DC) to %s\n", records.size(), fast,
               out.c_str());
  return 0;
}

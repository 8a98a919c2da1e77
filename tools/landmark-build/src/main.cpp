// landmark-build: a road graph and a vehicle in, the landmark distances that
// steer the server's route search out. The vehicle options are the server's:
// the file serves only a server that routes with the same vehicle.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <keplo_router/vehicle_config.hpp>
#include <keplo_support/log.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/landmarks.hpp>

namespace {

constexpr const char* kUsage =
    "Usage: landmark-build --graph <GRAPH.bin> --out <FILE.landmarks> [--vehicle-yaml <FILE> | --vehicle-name <NAME>\n"
    "                      [--config-dir <DIR>] | --distance-only] [--landmarks <N>]\n";

constexpr const char* kHelp =
    "Prepares the landmark distances of a road graph for one vehicle, for the server's\n"
    "--search-landmarks. Give the vehicle exactly as the server gets it.\n"
    "\n"
    "Options:\n"
    "  --graph <GRAPH.bin>      the graph the server routes on (required)\n"
    "  --out <FILE>             where to write the landmarks (required)\n"
    "  --vehicle-yaml <FILE>    the server's --vehicle-yaml\n"
    "  --vehicle-name <NAME>    the server's --vehicle-name (config/vehicles/<NAME>.yaml under --config-dir)\n"
    "  --config-dir <DIR>       the server's --config-dir [default: config]\n"
    "  --distance-only          the server's --distance-only (shortest-distance car profile)\n"
    "  --landmarks <N>          how many landmarks, 1 to 32 [default: 16]; each costs 4 bytes per node\n"
    "  -h, --help               print this help\n";

// Exit code 2 marks a command-line mistake and 1 a failure at run time, so scripts can tell the
// two apart.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "error: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// Uses %.*s with an explicit length because a string_view need not be null-terminated.
void say(std::string_view line) {
  std::fprintf(stderr, "landmark-build: %.*s\n", static_cast<int>(line.size()), line.data());
}

// Uses steady_clock, so the elapsed time is not disturbed by changes to the wall clock.
double seconds_since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string graph_path, out_path, config_dir = "config";
  std::optional<std::string> vehicle_yaml, vehicle_name;
  bool distance_only = false;
  std::uint32_t landmark_count = tolvane_routing::kDefaultLandmarks;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    // Help is checked as each argument is reached. A bad option before -h has already returned a
    // usage error, while anything after it is never looked at.
    if (name == "-h" || name == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    // This is the only flag that takes no value, so it must be handled before the code below takes
    // the next argument as a value.
    if (name == "--distance-only") {
      distance_only = true;
      continue;
    }
    std::string value;
    // Accepts both --name=value and --name value. In the second form the next argument is taken
    // whatever it is, so "--graph --out" sets the graph path to "--out".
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
    } else if (name == "--vehicle-yaml") {
      vehicle_yaml = value;
    } else if (name == "--vehicle-name") {
      vehicle_name = value;
    } else if (name == "--config-dir") {
      config_dir = value;
    } else if (name == "--landmarks") {
      // from_chars writes straight into landmark_count and rejects signs, overflow and trailing
      // characters: "16x" fails the end check and "0" fails the range check. Either way the tool
      // exits, so a half-parsed value is never used.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), landmark_count);
      if (ec != std::errc{} || end != value.data() + value.size() || landmark_count < 1 ||
          landmark_count > tolvane_routing::kMaxLandmarks) {
        return usage_error(fmt::format("--landmarks must be a whole number from 1 to {}", tolvane_routing::kMaxLandmarks));
      }
    } else {
      return usage_error("unknown option '" + name + "'");
    }
  }
  // Checked only after every argument is parsed, so the order of the options does not matter.
  if (graph_path.empty() || out_path.empty()) return usage_error("--graph and --out are required");
  keplo_support::log::install(keplo_support::log::Filter::info_default());

  // The server's profile: the car's, unless it routes by distance only.
  tolvane_routing::RoutingProfile profile = tolvane_routing::CarProfile::car_short();
  if (!distance_only) {
    // With neither --vehicle-yaml nor --vehicle-name, a default-constructed EvConfig is used. If
    // both are given, the YAML file wins.
    keplo_support::Result<tolvane_routing::EvConfig> config = tolvane_routing::EvConfig{};
    if (vehicle_yaml) {
      config = keplo_router::load_ev_config_yaml(*vehicle_yaml);
    } else if (vehicle_name) {
      config = keplo_router::load_ev_config_named(config_dir, *vehicle_name);
    }
    if (!config) {
      std::fprintf(stderr, "landmark-build: %s\n", config.error().to_string().c_str());
      return 1;
    }
    profile = tolvane_routing::EvProfile::from_config(*config);
  }

  // The clock starts before the graph is opened, so every reported time includes opening the
  // graph.
  const auto begin = std::chrono::steady_clock::now();
  auto graph = tolvane_routing::MappedGraph::open(graph_path);
  if (!graph) {
    std::fprintf(stderr, "landmark-build: %s\n", graph.error().to_string().c_str());
    return 1;
  }
  say(fmt::format("{} nodes, {} edges; {} landmarks, two cost searches over the whole graph each",
                  graph->node_count(), graph->edge_count(), landmark_count));
  // Each progress line from the build is stamped with the seconds since the clock started above.
  const auto table = tolvane_routing::LandmarkTable::build(*graph, profile, landmark_count, [&](std::string_view line) {
    say(fmt::format("{} ({:.1f} s)", line, seconds_since(begin)));
  });
  if (const auto written = table.write(out_path); !written) {
    std::fprintf(stderr, "landmark-build: %s\n", written.error().to_string().c_str());
    return 1;
  }
  // Guards against a graph with no nodes, which would otherwise divide by zero.
  const double per_node = graph->node_count() > 0 ? static_cast<double>(table.payload_bytes()) / graph->node_count() : 0.0;
  std::printf(
      "landmark-build: wrote %s\n"
      "  landmarks           %u\n"
      "  nodes               %u\n"
      "  size                %.1f MB (%.0f bytes per node)\n"
      "  profile             %s\n"
      "  time                %.1f s\n",
      out_path.c_str(), table.landmark_count(), table.node_count(),
      static_cast<double>(table.payload_bytes()) / 1e6, per_node,
      distance_only ? "car-short" : "ev-default", seconds_since(begin));
  return 0;
}

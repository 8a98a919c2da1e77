// PlanRoute latency of the real keplo-router-server over gRPC.
//
// Starts the server binary on a free loopback port with the given graph, spine
// overlay and chargers, and waits until it serves. Trips are pairs of distinct
// nodes of the graph that a car can leave and reach, drawn uniformly with a
// fixed seed, at the nodes' coordinates, sorted by great-circle distance into
// short trips (under 80 km, which the server plans both spine-first and with a
// direct search, keeping the cheaper) and long trips (80 km and more, planned
// spine-first only), until each class has enough. On request a third class
// ends on nodes that no open road reaches (closed driveways), which the server
// can only refuse. After a few untimed warm-up calls per class, the same trips
// of each class are planned once per client count (1, then 2 concurrent
// clients, each with its own connection), and the latency of every call is
// taken as the client sees it. The server's peak resident memory (VmHWM from
// /proc/<pid>/status) is read after every run and at the end; then the server
// is killed.
//
// Prints a table and never fails on time; the exit status is 1 only when the
// server cannot be started or dies during the run, 2 for a usage error.

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <keplo_support/error.hpp>
#include <keplo_support/log.hpp>
#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/graph.hpp>

#include "plan_route_load.hpp"
#include "route_timing.hpp"
#include "server_child.hpp"

namespace {

using plan_route_bench::Answer;
using plan_route_bench::LoadRun;
using plan_route_bench::Outcome;
using plan_route_bench::ServerChild;
using plan_route_bench::Trip;
using plan_route_bench::drivable_end;
using plan_route_bench::trip_between;

// The server plans legs of at least this great-circle length spine-first only.
constexpr double kLongTripMinKm = 80.0;
constexpr std::string_view kReadyLine = "keplo-router-server listening";
constexpr auto kStartTimeout = std::chrono::minutes(5);

constexpr std::string_view kUsage =
    "Usage: plan_route_bench --graph GRAPH.bin --overlay OVERLAY.bin [--chargers CHARGERS.json]\n"
    "                        [--name NAME] [--requests N] [--warm-up N] [--clients N,N,...] [--seed S]\n"
    "                        [--closed-end-trips N] [--box S,N,W,E] [--server-binary PATH] [--log PATH]\n"
    "                        [-- SERVER-OPTION...]\n";
constexpr std::string_view kHelp =
    "Times the PlanRoute call of keplo-router-server over gRPC for short (< 80 km) and long trips.\n"
    "\n"
    "Options:\n"
    "  --graph PATH          the road graph the server serves (required)\n"
    "  --overlay PATH        its spine overlay (required)\n"
    "  --chargers PATH       its charger overlay JSON\n"
    "  --name NAME           the dataset's name in the table [default: the graph file's name]\n"
    "  --requests N          timed calls per trip class and client count [default: 30]\n"
    "  --warm-up N           untimed calls per trip class before the timed ones [default: 2]\n"
    "  --clients LIST        concurrent client counts, each a run of its own [default: 1,2]\n"
    "  --seed S              seed of the trip draw [default: 1]\n"
    "  --closed-end-trips N  also time N trips that end where no open road leads [default: 0]\n"
    "  --box S,N,W,E         trips between positions drawn uniformly in this box (degrees) instead of between\n"
    "                        nodes: the server snaps them, as it would a car's\n"
    "  --server-binary PATH  the server executable [default: the one built with this benchmark]\n"
    "  --log PATH            where the server's output goes [default: the graph's name + .server.log]\n"
    "  -- SERVER-OPTION...   further options for the server\n"
    "  -h, --help            print this help\n";

struct Options {
  std::filesystem::path graph;
  std::filesystem::path overlay;
  std::optional<std::filesystem::path> chargers;
  std::string name;
  std::size_t requests = 30;
  std::size_t warm_up = 2;
  std::vector<std::size_t> clients{1, 2};
  std::uint64_t seed = 1;
  std::size_t closed_end_trips = 0;
  // South, north, west, east.
  std::optional<std::array<double, 4>> box;
  std::filesystem::path server_binary = KEPLO_SERVER_BINARY;
  std::filesystem::path log;
  std::vector<std::string> server_options;
};

template <typename T>
bool parse_number(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

bool parse_list(std::string_view text, std::vector<std::size_t>& values) {
  values.clear();
  while (true) {
    const auto comma = text.find(',');
    std::size_t value = 0;
    if (!parse_number(text.substr(0, comma), value) || value == 0) return false;
    values.push_back(value);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// Comma-separated numbers of any sign.
bool parse_numbers(std::string_view text, std::vector<double>& values) {
  values.clear();
  while (true) {
    const auto comma = text.find(',');
    double value = 0.0;
    if (!parse_number(text.substr(0, comma), value) || !std::isfinite(value)) return false;
    values.push_back(value);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// The options, or the exit status of a help or usage answer.
std::variant<Options, int> parse_options(const std::vector<std::string>& args) {
  Options options;
  const auto usage_error = [](const std::string& message) {
    std::fputs(fmt::format("error: {}\n\n{}", message, kUsage).c_str(), stderr);
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "-h" || name == "--help") {
      std::fputs(fmt::format("{}\n{}", kUsage, kHelp).c_str(), stdout);
      return 0;
    }
    if (name == "--") {
      options.server_options.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (i + 1 >= args.size()) return usage_error("a value is required for " + name);
    const std::string& value = args[++i];
    bool ok = true;
    if (name == "--graph") {
      options.graph = value;
    } else if (name == "--overlay") {
      options.overlay = value;
    } else if (name == "--chargers") {
      options.chargers = value;
    } else if (name == "--name") {
      options.name = value;
    } else if (name == "--requests") {
      ok = parse_number(value, options.requests) && options.requests > 0;
    } else if (name == "--warm-up") {
      ok = parse_number(value, options.warm_up);
    } else if (name == "--clients") {
      ok = parse_list(value, options.clients);
    } else if (name == "--seed") {
      ok = parse_number(value, options.seed);
    } else if (name == "--closed-end-trips") {
      ok = parse_number(value, options.closed_end_trips);
    } else if (name == "--box") {
      std::vector<double> edges;
      ok = parse_numbers(value, edges) && edges.size() == 4 && edges[0] < edges[1] && edges[2] < edges[3];
      if (ok) options.box = std::array{edges[0], edges[1], edges[2], edges[3]};
    } else if (name == "--server-binary") {
      options.server_binary = value;
    } else if (name == "--log") {
      options.log = value;
    } else {
      return usage_error("unexpected argument '" + name + "'");
    }
    if (!ok) return usage_error("invalid value '" + value + "' for " + name);
  }
  if (options.graph.empty() || options.overlay.empty()) {
    return usage_error("--graph and --overlay are required");
  }
  if (options.name.empty()) options.name = options.graph.stem().stem().string();
  if (options.log.empty()) {
    options.log = options.graph.parent_path() / (options.graph.stem().stem().string() + ".server.log");
  }
  return options;
}

struct TripSets {
  std::vector<Trip> short_trips;
  std::vector<Trip> long_trips;
  // From the start of a long (or short) trip to a node no open road reaches.
  std::vector<Trip> closed_end_trips;
  std::uint64_t pairs_drawn = 0;
  // Routable nodes passed over because no edge at them is open to cars.
  std::uint64_t closed_nodes_skipped = 0;
};

// Pairs of distinct nodes that a car can leave and reach, drawn uniformly
// until each class holds `per_class` trips (or a class turns out to be out of
// reach of the network's extent); then, drawn after them so that they leave
// the other trips unchanged, `closed_end_count` trips to routable nodes on
// closed roads. The same graph and seed give the same trips.
TripSets pick_trips(const tolvane_routing::MappedGraph& graph, std::size_t per_class,
                    std::size_t closed_end_count, std::uint64_t seed) {
  TripSets sets;
  if (graph.node_count() < 2) return sets;
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::uint32_t> pick(0, graph.node_count() - 1);
  const auto draw = [&]() -> std::optional<std::uint32_t> {
    const std::uint32_t node = pick(random);
    if (drivable_end(graph, node)) return node;
    if (graph.is_routable_snap_node(node)) ++sets.closed_nodes_skipped;
    return std::nullopt;
  };
  const std::uint64_t max_draws = 200 * per_class + 10'000'000;
  std::vector<std::uint32_t> long_starts;
  std::vector<std::uint32_t> short_starts;
  while ((sets.short_trips.size() < per_class || sets.long_trips.size() < per_class) &&
         sets.pairs_drawn < max_draws) {
    ++sets.pairs_drawn;
    const auto start = draw();
    const auto end = draw();
    if (!start || !end || *start == *end) continue;
    const Trip trip = trip_between(graph, *start, *end);
    const bool is_long = trip.straight_km >= kLongTripMinKm;
    auto& set = is_long ? sets.long_trips : sets.short_trips;
    if (set.size() >= per_class) continue;
    set.push_back(trip);
    (is_long ? long_starts : short_starts).push_back(*start);
  }
  const auto& starts = long_starts.empty() ? short_starts : long_starts;
  for (std::uint64_t draws = 0;
       sets.closed_end_trips.size() < closed_end_count && !starts.empty() && draws < max_draws; ++draws) {
    const std::uint32_t end = pick(random);
    if (!graph.is_routable_snap_node(end) || drivable_end(graph, end)) continue;
    sets.closed_end_trips.push_back(
        trip_between(graph, starts[sets.closed_end_trips.size() % starts.size()], end));
  }
  return sets;
}

// Trips between positions drawn uniformly in a box, as a car anywhere in it
// would ask; sorted into the classes until each holds `per_class` (or a class
// is out of the box's reach). The same box and seed give the same trips.
TripSets pick_box_trips(const std::array<double, 4>& box, std::size_t per_class, std::uint64_t seed) {
  TripSets sets;
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> lat(box[0], box[1]);
  std::uniform_real_distribution<double> lon(box[2], box[3]);
  const std::uint64_t max_draws = 1000 * per_class;
  while ((sets.short_trips.size() < per_class || sets.long_trips.size() < per_class) &&
         sets.pairs_drawn < max_draws) {
    ++sets.pairs_drawn;
    Trip trip{.from_lat = lat(random), .from_lon = lon(random), .to_lat = lat(random), .to_lon = lon(random)};
    trip.straight_km =
        tolvane_routing::great_circle_distance_m(trip.from_lat, trip.from_lon, trip.to_lat, trip.to_lon) / 1000.0;
    auto& set = trip.straight_km >= kLongTripMinKm ? sets.long_trips : sets.short_trips;
    if (set.size() < per_class) set.push_back(trip);
  }
  return sets;
}

std::string trip_range(std::span<const Trip> trips) {
  if (trips.empty()) return "none";
  std::vector<double> km;
  for (const Trip& trip : trips) km.push_back(trip.straight_km);
  return fmt::format("{:.1f}–{:.1f} km, median {:.0f} km", *std::ranges::min_element(km),
                     *std::ranges::max_element(km), route_bench::percentile(km, 0.5));
}

std::string mib(std::uint64_t kib) { return fmt::format("{:.0f} MiB", static_cast<double>(kib) / 1024.0); }

std::string milliseconds(double ms) {
  if (std::isnan(ms)) return "–";
  return ms < 10.0 ? fmt::format("{:.1f}", ms) : fmt::format("{:.0f}", ms);
}

struct ClassRuns {
  std::string_view label;
  std::span<const Trip> trips;
  std::size_t warm_up = 0;
};

void print_row(std::string_view dataset, std::string_view label, std::size_t clients, const LoadRun& run,
               const keplo_support::Result<plan_route_bench::ProcessMemory>& memory) {
  std::vector<double> latencies_ms;
  std::size_t refused = 0;
  std::size_t failed = 0;
  for (const Answer& answer : run.answers) {
    if (answer.outcome == Outcome::routed) latencies_ms.push_back(answer.latency_ms);
    refused += answer.outcome == Outcome::refused ? 1 : 0;
    failed += answer.outcome == Outcome::failed ? 1 : 0;
  }
  const double max_ms = latencies_ms.empty() ? std::numeric_limits<double>::quiet_NaN()
                                             : *std::ranges::max_element(latencies_ms);
  std::fputs(fmt::format("| {} | {} | {} | {} | {} / {} / {} | {} | {} | {} | {:.2f} | {} |\n", dataset,
                         label, clients, run.answers.size(), latencies_ms.size(), refused, failed,
                         milliseconds(route_bench::percentile(latencies_ms, 0.5)),
                         milliseconds(route_bench::percentile(latencies_ms, 0.95)), milliseconds(max_ms),
                         static_cast<double>(run.answers.size()) / run.wall_s,
                         memory ? mib(memory->peak_resident_kib) : "–")
                 .c_str(),
             stdout);
  std::fflush(stdout);
}

// Refusal and failure messages of every run with their counts and how long
// they took, so that a refusing or erroring server shows in the output, not
// just in the counts.
void print_messages(const std::map<std::string, std::vector<double>>& messages) {
  for (const auto& [message, latencies_ms] : messages) {
    std::fputs(
        fmt::format("  {} × {} (answered after {} ms at the median, {} ms at most)\n", latencies_ms.size(),
                    message, milliseconds(route_bench::percentile(latencies_ms, 0.5)),
                    milliseconds(*std::ranges::max_element(latencies_ms)))
            .c_str(),
        stdout);
  }
}

// The server's warnings and errors, so that trouble shows in the output and
// not only in the log file.
void print_log_warnings(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" WARN ") == std::string::npos && line.find(" ERROR ") == std::string::npos) continue;
    if (++count <= 5) lines.push_back(line);
  }
  if (count == 0) return;
  std::fputs(fmt::format("server log: {} warning and error lines, the first:\n", count).c_str(), stdout);
  for (const std::string& line : lines) std::fputs(fmt::format("  {}\n", line).c_str(), stdout);
}

int run(const Options& options) {
  TripSets trips;
  std::uint32_t node_count = 0;
  {
    auto graph = tolvane_routing::MappedGraph::open(options.graph);
    if (!graph) {
      std::fprintf(stderr, "Error: open graph %s: %s\n", options.graph.c_str(),
                   graph.error().to_string().c_str());
      return 1;
    }
    node_count = graph->node_count();
    trips = options.box ? pick_box_trips(*options.box, options.warm_up + options.requests, options.seed)
                        : pick_trips(*graph, options.warm_up + options.requests, options.closed_end_trips, options.seed);
  }
  const auto warm_up_count = [&](const std::vector<Trip>& set) {
    return std::min(options.warm_up, set.size());
  };
  std::vector<ClassRuns> classes{
      {"short", std::span(trips.short_trips).subspan(warm_up_count(trips.short_trips)), options.warm_up},
      {"long", std::span(trips.long_trips).subspan(warm_up_count(trips.long_trips)), options.warm_up}};
  if (options.closed_end_trips > 0) classes.push_back({"closed end", trips.closed_end_trips, 0});

  const auto port = plan_route_bench::free_loopback_port();
  if (!port) {
    std::fprintf(stderr, "Error: %s\n", port.error().to_string().c_str());
    return 1;
  }
  const std::string address = fmt::format("127.0.0.1:{}", *port);
  std::vector<std::string> arguments{"--listen",
                                     address,
                                     "--spine-global-graph",
                                     options.graph.string(),
                                     "--spine-overlay",
                                     options.overlay.string()};
  if (options.chargers) {
    arguments.push_back("--charger-overlay");
    arguments.push_back(options.chargers->string());
  }
  arguments.insert(arguments.end(), options.server_options.begin(), options.server_options.end());

  const auto started = std::chrono::steady_clock::now();
  auto server = ServerChild::start(options.server_binary, arguments, options.log);
  if (!server) {
    std::fprintf(stderr, "Error: %s\n", server.error().to_string().c_str());
    return 1;
  }
  if (auto serving = server->wait_until_serving(std::string(kReadyLine), *port, kStartTimeout); !serving) {
    std::fprintf(stderr, "Error: %s; the end of its log (%s):\n%s\n", serving.error().to_string().c_str(),
                 options.log.c_str(), server->log_tail(20).c_str());
    return 1;
  }
  const double start_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto memory_at_start = plan_route_bench::read_process_memory(server->pid());

  std::fputs(fmt::format("== {}: {} ({} nodes), server pid {} on {}, serving after {:.1f} s; log in {}\n",
                         options.name, options.graph.string(), node_count, server->pid(), address, start_s,
                         options.log.string())
                 .c_str(),
             stdout);
  for (const ClassRuns& trip_class : classes) {
    std::fputs(fmt::format("   {} trips: {} timed ({}), {} warm-up\n", trip_class.label,
                           trip_class.trips.size(), trip_range(trip_class.trips), trip_class.warm_up)
                   .c_str(),
               stdout);
  }
  std::fputs(
      fmt::format("   {} pairs drawn (seed {}); routable nodes passed over because every edge at them is "
                  "closed to cars: {}\n",
                  trips.pairs_drawn, options.seed, trips.closed_nodes_skipped)
          .c_str(),
      stdout);
  std::fflush(stdout);

  std::map<std::string, std::vector<double>> messages;
  const auto note = [&](const LoadRun& load) {
    for (const Answer& answer : load.answers) {
      if (answer.outcome != Outcome::routed) messages[answer.message].push_back(answer.latency_ms);
    }
  };
  note(run_plan_route_load(address, std::span(trips.short_trips).first(warm_up_count(trips.short_trips)), 1));
  note(run_plan_route_load(address, std::span(trips.long_trips).first(warm_up_count(trips.long_trips)), 1));

  std::fputs(
      "\n| Dataset | Trips | Clients | Requests | Routed / refused / failed | Median ms | p95 ms | Max ms | "
      "Requests/s | Server VmHWM |\n|---|---|---|---|---|---|---|---|---|---|\n",
      stdout);
  for (const ClassRuns& trip_class : classes) {
    if (trip_class.trips.empty()) continue;
    for (const std::size_t clients : options.clients) {
      const LoadRun load = run_plan_route_load(address, trip_class.trips, clients);
      print_row(options.name, trip_class.label, clients, load,
                plan_route_bench::read_process_memory(server->pid()));
      note(load);
      if (!server->ended().empty()) {
        std::fprintf(stderr, "Error: the server %s during the run; the end of its log:\n%s\n",
                     server->ended().c_str(), server->log_tail(20).c_str());
        return 1;
      }
    }
  }

  const auto memory = plan_route_bench::read_process_memory(server->pid());
  server->stop();
  std::fputs("\n", stdout);
  if (memory && memory_at_start) {
    std::fputs(fmt::format(
                   "server peak memory (VmHWM) after the load: {} (after start-up: {}); resident at the end: "
                   "{} = {} anonymous + {} file pages\n",
                   mib(memory->peak_resident_kib), mib(memory_at_start->peak_resident_kib),
                   mib(memory->resident_kib), mib(memory->anonymous_kib), mib(memory->file_kib))
                   .c_str(),
               stdout);
  } else {
    std::fprintf(stderr, "Error: could not read the server's memory: %s\n",
                 (memory ? memory_at_start.error() : memory.error()).to_string().c_str());
  }
  print_log_warnings(options.log);
  if (!messages.empty()) {
    std::fputs("answers without a route, warm-up included:\n", stdout);
    print_messages(messages);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  const auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  return run(std::get<Options>(parsed));
}

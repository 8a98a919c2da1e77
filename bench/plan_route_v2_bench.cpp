// PlanRouteV2 latency of the real keplo-router-server over gRPC: long trips
// planned with charge stops, and the same trips planned without chargers.
//
// Trips are pairs of distinct nodes of the graph that a car can leave and
// reach, drawn uniformly with a fixed seed, at the nodes' coordinates, kept
// when they lie at least --min-trip-km apart (great-circle).
//
// First the server is started without a charger overlay, where PlanRouteV2
// answers with the trip routed in one leg and no stops. One untimed call per
// trip (the calibration, which also warms the server and the page cache),
// starting full, gives the trip's energy E and, from the state of charge it
// arrives with, the battery C the server planned for. Each trip then starts
// with the charge that leaves --aim-stops charges to make (see trip_charge.hpp),
// with the server's reserve (5 %) and the charge target it plans with
// (--charge-target; 80 % for the default vehicle the server uses without a
// vehicle file); trips that would need fewer than 2 or more than 4 stops at
// any start charge from 20 % to 100 % are passed over, and candidates are
// calibrated until enough are kept. The planner stops at the last station
// before the reserve would be reached, so trips often need one stop more than
// predicted: the aim keeps them within 2 to 5. Every request carries
// --battery-kwh; a server that plans with its vehicle's battery instead (it
// has the default vehicle's when given no vehicle file) shows in the battery
// read from the calibration, which the start charges are then set for.
//
// The kept requests are timed on this server (direct plans) for each client
// count; then it is stopped and started again with the charger overlay,
// warmed with a few kept trips that are not timed, and the other trips are
// timed for each client count. The server's peak resident memory (VmHWM) is
// read after every run, and so is the CPU time other processes took during it
// (see machine_load.hpp): on a shared two-core machine that is what makes two
// clients' latencies vary from run to run.
//
// The server runs with KEPLO_LOG=info. Its log of the one-client run with
// chargers, where plans do not overlap, shows how many route searches each
// plan made and how long they took (see plan_log_timing.hpp).
//
// Prints tables and never fails on time; the exit status is 1 only when a
// server cannot be started or dies during the run, 2 for a usage error.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <keplo_support/error.hpp>
#include <keplo_support/log.hpp>
#include <tolvane_routing/graph.hpp>

#include "machine_load.hpp"
#include "plan_v2_findings.hpp"
#include "plan_log_timing.hpp"
#include "plan_route_load.hpp"
#include "plan_route_v2_load.hpp"
#include "route_timing.hpp"
#include "server_child.hpp"
#include "trip_charge.hpp"

namespace {

using plan_route_bench::BatteryTrip;
using plan_route_bench::Findings;
using plan_route_bench::Outcome;
using plan_route_bench::PlanTiming;
using plan_route_bench::PlanV2Answer;
using plan_route_bench::PlanV2Run;
using plan_route_bench::ServerChild;
using plan_route_bench::Trip;
using route_bench::percentile;

constexpr std::string_view kReadyLine = "keplo-router-server listening";
constexpr auto kStartTimeout = std::chrono::minutes(15);
// The reserve the server keeps when its vehicle names none.
constexpr double kServerReservePercent = 5.0;
constexpr double kLowestStartPercent = 20.0;
constexpr double kHighestStartPercent = 100.0;
// The stop counts the benchmark aims for, and the predicted counts it keeps
// trips for (the planner often needs one more than predicted).
constexpr std::size_t kFewestStops = 2;
constexpr std::size_t kMostStops = 5;
constexpr std::size_t kMostPredictedStops = 4;
// Candidates calibrated at most, per trip wanted, and per call to the server.
constexpr std::size_t kCandidatesPerTrip = 8;
constexpr std::size_t kCalibrationBatch = 16;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr std::string_view kUsage =
    "Usage: plan_route_v2_bench --graph GRAPH.bin --overlay OVERLAY.bin --chargers CHARGERS.json\n"
    "                           [--name NAME] [--trips N] [--warm-up N] [--clients N,N,...] [--seed S]\n"
    "                           [--min-trip-km KM] [--battery-kwh KWH] [--charge-target PERCENT]\n"
    "                           [--aim-stops X]\n"
    "                           [--server-binary PATH] [--log-dir DIR] [-- SERVER-OPTION...]\n";
constexpr std::string_view kHelp =
    "Times PlanRouteV2 of keplo-router-server over gRPC for long trips, with charge stops (server\n"
    "started with the charger overlay) and without (server started without it: a direct plan).\n"
    "\n"
    "Options:\n"
    "  --graph PATH          the road graph the server serves (required)\n"
    "  --overlay PATH        its spine overlay (required)\n"
    "  --chargers PATH       its charger overlay JSON (required)\n"
    "  --name NAME           the dataset's name in the tables [default: the graph file's name]\n"
    "  --trips N             timed trips per run [default: 100]\n"
    "  --warm-up N           further trips planned untimed before the runs with chargers [default: 3]\n"
    "  --clients LIST        concurrent client counts, each a run of its own [default: 1,2]\n"
    "  --seed S              seed of the trip draw [default: 1]\n"
    "  --min-trip-km KM      shortest great-circle trip [default: 500]\n"
    "  --battery-kwh KWH     the battery every request carries [default: 75, the default vehicle's]\n"
    "  --charge-target PERCENT\n"
    "                        the charge the server charges to [default: 80, the default vehicle's]\n"
    "  --aim-stops X         charges beyond the start charge each trip's start is set for [default: 2.5]\n"
    "  --server-binary PATH  the server executable [default: the one built with this benchmark]\n"
    "  --log-dir DIR         where the server logs go [default: the graph's directory]\n"
    "  -- SERVER-OPTION...   further options for both servers\n"
    "  -h, --help            print this help\n";

struct Options {
  std::filesystem::path graph;
  std::filesystem::path overlay;
  std::filesystem::path chargers;
  std::string name;
  std::size_t trips = 100;
  std::size_t warm_up = 3;
  std::vector<std::size_t> clients{1, 2};
  std::uint64_t seed = 1;
  double min_trip_km = 500.0;
  double battery_kwh = 75.0;
  double charge_target_percent = 80.0;
  double aim_stops = 2.5;
  std::filesystem::path server_binary = KEPLO_SERVER_BINARY;
  std::filesystem::path log_dir;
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
    } else if (name == "--trips") {
      ok = parse_number(value, options.trips) && options.trips > 0;
    } else if (name == "--warm-up") {
      ok = parse_number(value, options.warm_up);
    } else if (name == "--clients") {
      ok = parse_list(value, options.clients);
    } else if (name == "--seed") {
      ok = parse_number(value, options.seed);
    } else if (name == "--min-trip-km") {
      ok = parse_number(value, options.min_trip_km) && options.min_trip_km >= 0.0;
    } else if (name == "--battery-kwh") {
      ok = parse_number(value, options.battery_kwh) && options.battery_kwh > 0.0;
    } else if (name == "--charge-target") {
      ok = parse_number(value, options.charge_target_percent) &&
           options.charge_target_percent > kServerReservePercent && options.charge_target_percent <= 100.0;
    } else if (name == "--aim-stops") {
      ok = parse_number(value, options.aim_stops) && options.aim_stops >= 0.0;
    } else if (name == "--server-binary") {
      options.server_binary = value;
    } else if (name == "--log-dir") {
      options.log_dir = value;
    } else {
      return usage_error("unexpected argument '" + name + "'");
    }
    if (!ok) return usage_error("invalid value '" + value + "' for " + name);
  }
  if (options.graph.empty() || options.overlay.empty() || options.chargers.empty()) {
    return usage_error("--graph, --overlay and --chargers are required");
  }
  if (options.name.empty()) options.name = options.graph.stem().stem().string();
  if (options.log_dir.empty()) options.log_dir = options.graph.parent_path();
  return options;
}

struct TripDraw {
  std::vector<Trip> trips;
  std::uint64_t pairs_drawn = 0;
};

// Pairs of distinct nodes a car can leave and reach, at least `min_km` apart,
// drawn uniformly until there are `count` (or the draws run out: the network
// may be too small for such trips). The same graph and seed give the same trips.
TripDraw pick_long_trips(const tolvane_routing::MappedGraph& graph, std::size_t count, double min_km,
                         std::uint64_t seed) {
  TripDraw draw;
  if (graph.node_count() < 2) return draw;
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::uint32_t> pick(0, graph.node_count() - 1);
  const std::uint64_t max_draws = 2000 * count + 10'000'000;
  while (draw.trips.size() < count && draw.pairs_drawn < max_draws) {
    ++draw.pairs_drawn;
    const std::uint32_t start = pick(random);
    const std::uint32_t end = pick(random);
    if (start == end || !plan_route_bench::drivable_end(graph, start) || !plan_route_bench::drivable_end(graph, end)) {
      continue;
    }
    const Trip trip = plan_route_bench::trip_between(graph, start, end);
    if (trip.straight_km >= min_km) draw.trips.push_back(trip);
  }
  return draw;
}

std::string mib(std::uint64_t kib) { return fmt::format("{:.0f} MiB", static_cast<double>(kib) / 1024.0); }

std::string milliseconds(double ms) {
  if (std::isnan(ms)) return "–";
  return ms < 10.0 ? fmt::format("{:.1f}", ms) : fmt::format("{:.0f}", ms);
}

std::string min_median_max(std::vector<double> values, std::string_view format) {
  if (values.empty()) return "–";
  const auto [low, high] = std::ranges::minmax(values);
  return fmt::format(fmt::runtime(fmt::format("{0} / {0} / {0}", format)), low, percentile(values, 0.5), high);
}

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

std::optional<plan_route_bench::ProcessMemory> memory_of(const ServerChild& server) {
  auto memory = plan_route_bench::read_process_memory(server.pid());
  if (!memory) return std::nullopt;
  return *memory;
}

struct RunFigures {
  std::string server;
  std::size_t clients = 0;
  PlanV2Run run;
  std::optional<plan_route_bench::ProcessMemory> memory;
  // CPUs' worth of time other processes used during the run.
  std::optional<double> other_cpus;
};

// One timed run against `server`, with the machine's other load over it.
RunFigures timed_run(const ServerChild& server, const std::string& address, std::span<const BatteryTrip> trips,
                     std::size_t clients, std::string label) {
  const auto before = plan_route_bench::read_cpu_ticks(server.pid());
  PlanV2Run load = run_plan_route_v2_load(address, trips, clients);
  const auto after = plan_route_bench::read_cpu_ticks(server.pid());
  RunFigures figures{std::move(label), clients, std::move(load), memory_of(server), std::nullopt};
  if (before && after) figures.other_cpus = plan_route_bench::other_cpus(*before, *after, figures.run.wall_s);
  return figures;
}

std::vector<double> routed_latencies(const PlanV2Run& run) {
  std::vector<double> latencies;
  for (const PlanV2Answer& answer : run.answers) {
    if (answer.outcome == Outcome::routed) latencies.push_back(answer.latency_ms);
  }
  return latencies;
}

void print_row(std::string_view dataset, const RunFigures& figures, bool with_chargers) {
  const auto latencies = routed_latencies(figures.run);
  std::size_t refused = 0;
  std::size_t failed = 0;
  std::vector<double> stops;
  std::size_t outside_aim = 0;
  for (const PlanV2Answer& answer : figures.run.answers) {
    refused += answer.outcome == Outcome::refused ? 1 : 0;
    failed += answer.outcome == Outcome::failed ? 1 : 0;
    if (answer.outcome != Outcome::routed) continue;
    stops.push_back(static_cast<double>(answer.charge_stops));
    outside_aim += answer.charge_stops < kFewestStops || answer.charge_stops > kMostStops ? 1 : 0;
  }
  const double max_ms = latencies.empty() ? kNaN : *std::ranges::max_element(latencies);
  print(fmt::format("| {} | {} | {} | {} | {} / {} / {} | {} | {} | {} | {} | {:.2f} | {} | {} | {} | {} |\n", dataset,
                    figures.server, figures.clients, figures.run.answers.size(), latencies.size(), refused, failed,
                    milliseconds(percentile(latencies, 0.5)), milliseconds(percentile(latencies, 0.95)),
                    milliseconds(percentile(latencies, 0.99)), milliseconds(max_ms),
                    static_cast<double>(figures.run.answers.size()) / figures.run.wall_s,
                    min_median_max(stops, "{:.0f}"), with_chargers ? std::to_string(outside_aim) : "–",
                    figures.memory ? mib(figures.memory->peak_resident_kib) : "–",
                    figures.other_cpus ? fmt::format("{:.2f}", *figures.other_cpus) : "–"));
}

// The server's warnings and errors by kind (their text after the timestamp,
// numbers as #), so that trouble shows in the output and not only in the log
// file, and a flood of one kind does not hide another.
void print_log_warnings(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::map<std::string, std::size_t> kinds;
  for (std::string line; std::getline(in, line);) {
    const auto level = std::min(line.find(" WARN "), line.find(" ERROR "));
    if (level == std::string::npos) continue;
    ++kinds[plan_route_bench::message_kind(std::string_view(line).substr(level + 1))];
  }
  if (kinds.empty()) return;
  print(fmt::format("server log {}: warning and error lines by kind (numbers as #):\n", log.string()));
  for (const auto& [kind, count] : kinds) print(fmt::format("  {} × {}\n", count, kind));
}

std::uintmax_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

std::string read_from(const std::filesystem::path& path, std::uintmax_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A running server of the benchmark, with its address and start-up figures.
struct Server {
  ServerChild child;
  std::string address;
  double start_s = 0.0;
};

keplo_support::Result<Server> start_server(const Options& options, bool with_chargers,
                                           const std::filesystem::path& log) {
  const auto port = plan_route_bench::free_loopback_port();
  if (!port) return std::unexpected(port.error());
  const std::string address = fmt::format("127.0.0.1:{}", *port);
  std::vector<std::string> arguments{"--listen",  address, "--spine-global-graph", options.graph.string(),
                                     "--spine-overlay", options.overlay.string()};
  if (with_chargers) {
    arguments.push_back("--charger-overlay");
    arguments.push_back(options.chargers.string());
  }
  arguments.insert(arguments.end(), options.server_options.begin(), options.server_options.end());
  const auto started = std::chrono::steady_clock::now();
  auto child = ServerChild::start(options.server_binary, arguments, log);
  if (!child) return std::unexpected(child.error());
  if (auto serving = child->wait_until_serving(std::string(kReadyLine), *port, kStartTimeout); !serving) {
    return keplo_support::fail("{}; the end of its log ({}):\n{}", serving.error().to_string(), log.string(),
                               child->log_tail(20));
  }
  return Server{std::move(*child), address,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
}


// The trips kept for the runs, each with its start charge, and what the
// calibration saw on the way.
struct Calibration {
  std::vector<BatteryTrip> trips;
  std::vector<double> energy_kwh;
  std::vector<double> predicted_stops;
  std::size_t calibrated = 0;
  // Calibrated, but too short or too long for 2 to 4 predicted stops.
  std::size_t passed_over = 0;
  std::map<std::string, std::size_t> not_routed;
  // The battery the server planned each routed calibration call for.
  std::vector<double> planned_capacity_kwh;
  double seconds = 0.0;
};

// Direct plans of the candidates, `kCalibrationBatch` at a time, until
// `wanted` trips are kept or the candidates run out.
Calibration calibrate(const std::string& address, std::span<const Trip> candidates, std::size_t wanted,
                      const Options& options) {
  Calibration calibration;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t first = 0; first < candidates.size() && calibration.trips.size() < wanted;
       first += kCalibrationBatch) {
    std::vector<BatteryTrip> requests;
    for (const Trip& trip : candidates.subspan(first, std::min(kCalibrationBatch, candidates.size() - first))) {
      requests.push_back({trip, options.battery_kwh, kHighestStartPercent});
    }
    const PlanV2Run run = run_plan_route_v2_load(address, requests, 1);
    for (std::size_t i = 0; i < requests.size() && calibration.trips.size() < wanted; ++i) {
      ++calibration.calibrated;
      const PlanV2Answer& answer = run.answers[i];
      if (answer.outcome != Outcome::routed) {
        ++calibration.not_routed[answer.message];
        continue;
      }
      const auto planned = plan_route_bench::planned_capacity_kwh(answer.total_energy_wh, kHighestStartPercent,
                                                                  answer.arrival_soc_percent);
      if (planned) calibration.planned_capacity_kwh.push_back(*planned);
      const plan_route_bench::ChargeAim aim{.capacity_kwh = planned.value_or(options.battery_kwh),
                                            .reserve_percent = kServerReservePercent,
                                            .target_percent = options.charge_target_percent,
                                            .aim_stops = options.aim_stops,
                                            .lowest_start_percent = kLowestStartPercent,
                                            .highest_start_percent = kHighestStartPercent};
      const auto start = plan_route_bench::start_charge_for(answer.total_energy_wh / 1000.0, aim);
      if (start.predicted_stops < kFewestStops || start.predicted_stops > kMostPredictedStops) {
        ++calibration.passed_over;
        continue;
      }
      calibration.trips.push_back({requests[i].trip, options.battery_kwh, start.start_soc_percent});
      calibration.energy_kwh.push_back(answer.total_energy_wh / 1000.0);
      calibration.predicted_stops.push_back(static_cast<double>(start.predicted_stops));
    }
  }
  calibration.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return calibration;
}

void print_calibration(const Calibration& calibration, const Options& options) {
  std::vector<double> starts;
  std::vector<double> km;
  for (const BatteryTrip& trip : calibration.trips) {
    starts.push_back(trip.initial_soc_percent);
    km.push_back(trip.trip.straight_km);
  }
  print(fmt::format("   calibration ({:.1f} s): {} candidates planned directly, starting full with {:.1f} kWh; {} "
                    "kept, {} passed over (fewer than {} or more than {} stops predicted), {} not routed\n",
                    calibration.seconds, calibration.calibrated, options.battery_kwh, calibration.trips.size(),
                    calibration.passed_over, kFewestStops, kMostPredictedStops,
                    calibration.calibrated - calibration.trips.size() - calibration.passed_over));
  print(fmt::format("   kept: {} km great-circle, energy {} kWh, start charge {} %, predicted stops {} (min / median / "
                    "max), aiming at {} charges with a {:.0f} % reserve and charging to {:.0f} %\n",
                    min_median_max(km, "{:.0f}"), min_median_max(calibration.energy_kwh, "{:.1f}"),
                    min_median_max(starts, "{:.1f}"), min_median_max(calibration.predicted_stops, "{:.0f}"),
                    options.aim_stops, kServerReservePercent, options.charge_target_percent));
  const auto& planned = calibration.planned_capacity_kwh;
  if (!planned.empty()) {
    const auto [low, high] = std::ranges::minmax(planned);
    const bool as_requested = std::abs(low / options.battery_kwh - 1.0) < 0.01 &&
                              std::abs(high / options.battery_kwh - 1.0) < 0.01;
    print(fmt::format("   the server planned for a battery of {} kWh (min / median / max, from the charge drop): {}\n",
                      min_median_max(planned, "{:.1f}"),
                      as_requested ? "the request's" : "NOT the request's; the start charges are set for its battery"));
  }
  for (const auto& [message, count] : calibration.not_routed) {
    print(fmt::format("   not routed in the calibration: {} × {}\n", count, message));
  }
}

// Where the time of the one-client runs went, from the log with chargers and
// the latencies of both.
void print_breakdown(const std::vector<PlanTiming>& plans, std::size_t incomplete, const PlanV2Run& with_chargers,
                     const PlanV2Run& direct) {
  print(fmt::format("\nwhere the time goes (one client, from the server log: {} complete plans, {} cut short):\n",
                    plans.size(), incomplete));
  std::vector<PlanV2Answer> routed;
  for (const PlanV2Answer& answer : with_chargers.answers) {
    if (answer.outcome == Outcome::routed) routed.push_back(answer);
  }
  if (plans.empty()) {
    print("   no plans in the log (is KEPLO_LOG below info?)\n");
    return;
  }
  std::vector<double> searches;
  std::vector<double> legs;
  std::vector<double> search_ms;
  std::vector<double> other_ms;
  std::vector<double> span_ms;
  std::vector<double> per_search_ms;
  std::size_t searches_not_two_per_stop = 0;
  for (const PlanTiming& plan : plans) {
    searches.push_back(static_cast<double>(plan.searches));
    legs.push_back(static_cast<double>(plan.legs));
    search_ms.push_back(plan.search_ms);
    other_ms.push_back(plan.span_ms - plan.search_ms);
    span_ms.push_back(plan.span_ms);
    per_search_ms.push_back(plan.search_ms / static_cast<double>(std::max<std::size_t>(plan.searches, 1)));
    searches_not_two_per_stop += plan.searches != 2 * plan.commits + 1 ? 1 : 0;
  }
  const auto sum = [](const std::vector<double>& values) { return std::accumulate(values.begin(), values.end(), 0.0); };
  print(fmt::format("   route_multi_leg searches per trip (min / median / max): {}; legs routed: {}; plans whose "
                    "searches are not 2 × stops + 1: {}\n",
                    min_median_max(searches, "{:.0f}"), min_median_max(legs, "{:.0f}"), searches_not_two_per_stop));
  print(fmt::format("   per plan (min / median / max ms): route searches {}, other planner work {}, whole plan {}\n",
                    min_median_max(search_ms, "{:.0f}"), min_median_max(other_ms, "{:.0f}"),
                    min_median_max(span_ms, "{:.0f}")));
  print(fmt::format("   one route search: {} ms at the median (min / median / max of a plan's mean: {})\n",
                    milliseconds(percentile(per_search_ms, 0.5)), min_median_max(per_search_ms, "{:.0f}")));
  if (routed.size() == plans.size()) {
    double latency_total = 0.0;
    for (const PlanV2Answer& answer : routed) latency_total += answer.latency_ms;
    const double search_total = sum(search_ms);
    const double span_total = sum(span_ms);
    print(fmt::format("   of the client's time over all {} trips ({:.1f} s): route searches {:.0f} %, other planner "
                      "work {:.0f} %, outside the planner (request checks, response encoding, transport) {:.0f} %\n",
                      routed.size(), latency_total / 1000.0, 100.0 * search_total / latency_total,
                      100.0 * (span_total - search_total) / latency_total,
                      100.0 * (latency_total - span_total) / latency_total));
  } else {
    print(fmt::format("   {} routed answers but {} plans in the log: no per-trip match with the client's times\n",
                      routed.size(), plans.size()));
  }
  const auto direct_latencies = routed_latencies(direct);
  const auto charger_latencies = routed_latencies(with_chargers);
  print(fmt::format("   direct plan (one search of the whole trip, its hops and the response): {} ms at the median; "
                    "with stops {} ms at the median, {:.1f} × as long, over {:.0f} searches\n",
                    milliseconds(percentile(direct_latencies, 0.5)), milliseconds(percentile(charger_latencies, 0.5)),
                    percentile(charger_latencies, 0.5) / percentile(direct_latencies, 0.5),
                    percentile(searches, 0.5)));
}

int run(const Options& options) {
  TripDraw draw;
  std::uint32_t node_count = 0;
  const std::size_t wanted = options.trips + options.warm_up;
  {
    auto graph = tolvane_routing::MappedGraph::open(options.graph);
    if (!graph) {
      std::fprintf(stderr, "Error: open graph %s: %s\n", options.graph.c_str(), graph.error().to_string().c_str());
      return 1;
    }
    node_count = graph->node_count();
    draw = pick_long_trips(*graph, kCandidatesPerTrip * wanted, options.min_trip_km, options.seed);
  }
  std::vector<double> straight_km;
  for (const Trip& trip : draw.trips) straight_km.push_back(trip.straight_km);
  print(fmt::format("== {}: {} ({} nodes)\n   {} candidate trips of at least {:.0f} km great-circle ({} km, min "
                    "/ median / max) from {} pairs drawn (seed {})\n",
                    options.name, options.graph.string(), node_count, draw.trips.size(), options.min_trip_km,
                    min_median_max(straight_km, "{:.0f}"), draw.pairs_drawn, options.seed));
  if (draw.trips.empty()) {
    print("   the network is too small for trips of that length\n");
    return 1;
  }

  const std::filesystem::path direct_log = options.log_dir / (options.name + ".v2-direct.server.log");
  const std::filesystem::path charger_log = options.log_dir / (options.name + ".v2-chargers.server.log");
  std::vector<RunFigures> runs;
  std::map<std::string, Findings> findings;  // per server

  // Without chargers: calibration, then the timed direct plans.
  auto direct_server = start_server(options, false, direct_log);
  if (!direct_server) {
    std::fprintf(stderr, "Error: %s\n", direct_server.error().to_string().c_str());
    return 1;
  }
  print(fmt::format("   without chargers: server pid {} on {}, serving after {:.1f} s; log in {}\n",
                    direct_server->child.pid(), direct_server->address, direct_server->start_s, direct_log.string()));
  const Calibration sized = calibrate(direct_server->address, draw.trips, wanted, options);
  print_calibration(sized, options);
  if (sized.trips.size() < wanted) {
    print(fmt::format("   only {} of the {} trips wanted: too few candidates within the stops aimed at\n",
                      sized.trips.size(), wanted));
  }
  const std::size_t warm_up = std::min(options.warm_up, sized.trips.size());
  const std::span<const BatteryTrip> warm_up_trips = std::span(sized.trips).first(warm_up);
  const std::span<const BatteryTrip> timed_trips = std::span(sized.trips).subspan(warm_up);

  std::optional<PlanV2Run> direct_one_client;
  for (const std::size_t clients : options.clients) {
    RunFigures figures = timed_run(direct_server->child, direct_server->address, timed_trips, clients, "no");
    note_answers(figures.run.answers, timed_trips, false, kServerReservePercent, findings["without chargers"]);
    if (clients == 1) direct_one_client = figures.run;
    runs.push_back(std::move(figures));
    if (!direct_server->child.ended().empty()) {
      std::fprintf(stderr, "Error: the server %s during the run; the end of its log:\n%s\n",
                   direct_server->child.ended().c_str(), direct_server->child.log_tail(20).c_str());
      return 1;
    }
  }
  const auto direct_memory = memory_of(direct_server->child);
  direct_server->child.stop();

  // With chargers.
  auto charger_server = start_server(options, true, charger_log);
  if (!charger_server) {
    std::fprintf(stderr, "Error: %s\n", charger_server.error().to_string().c_str());
    return 1;
  }
  print(fmt::format("   with chargers: server pid {} on {}, serving after {:.1f} s; log in {}\n",
                    charger_server->child.pid(), charger_server->address, charger_server->start_s,
                    charger_log.string()));
  const PlanV2Run warm = run_plan_route_v2_load(charger_server->address, warm_up_trips, 1);
  note_answers(warm.answers, warm_up_trips, true, kServerReservePercent, findings["with chargers, warm-up"]);

  std::optional<PlanV2Run> charger_one_client;
  std::vector<PlanTiming> plans;
  std::size_t incomplete_plans = 0;
  for (const std::size_t clients : options.clients) {
    const std::uintmax_t log_offset = file_size_or_zero(charger_log);
    RunFigures figures = timed_run(charger_server->child, charger_server->address, timed_trips, clients, "yes");
    note_answers(figures.run.answers, timed_trips, true, kServerReservePercent, findings["with chargers"]);
    if (clients == 1) {
      plans = plan_route_bench::continuation_timings(read_from(charger_log, log_offset), &incomplete_plans);
      charger_one_client = figures.run;
    }
    runs.push_back(std::move(figures));
    if (!charger_server->child.ended().empty()) {
      std::fprintf(stderr, "Error: the server %s during the run; the end of its log:\n%s\n",
                   charger_server->child.ended().c_str(), charger_server->child.log_tail(20).c_str());
      return 1;
    }
  }
  const auto charger_memory = memory_of(charger_server->child);
  charger_server->child.stop();

  print(fmt::format("\n{} timed trips per run ({} km great-circle, min / median / max)\n\n", timed_trips.size(),
                    [&] {
                      std::vector<double> km;
                      for (const BatteryTrip& trip : timed_trips) km.push_back(trip.trip.straight_km);
                      return min_median_max(km, "{:.0f}");
                    }()));
  print(fmt::format("| Dataset | Chargers | Clients | Trips | Routed / refused / failed | Median ms | p95 ms | p99 ms | "
                    "Max ms | Trips/s | Stops min / median / max | Stops outside {}..{} | Server VmHWM | Other load "
                    "(CPUs) |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n",
                    kFewestStops, kMostStops));
  for (const RunFigures& figures : runs) print_row(options.name, figures, figures.server == "yes");

  if (charger_one_client) {
    std::map<std::size_t, std::size_t> histogram;
    std::vector<double> routed_km;
    for (const PlanV2Answer& answer : charger_one_client->answers) {
      if (answer.outcome != Outcome::routed) continue;
      ++histogram[answer.charge_stops];
      routed_km.push_back(answer.total_distance_m / 1000.0);
    }
    std::string counts;
    for (const auto& [stops, trips] : histogram) counts += fmt::format(" {} stops: {} trips;", stops, trips);
    print(fmt::format("\nwith chargers, one client:{} routed {} km (min / median / max)\n", counts,
                      min_median_max(routed_km, "{:.0f}")));
  }
  print("\n");
  for (const auto& [server, found] : findings) print(plan_route_bench::findings_text(server, found));
  if (direct_memory && charger_memory) {
    print(fmt::format("server peak memory (VmHWM): without chargers {} (resident at the end {} = {} anonymous + {} "
                      "file pages), with chargers {} (resident at the end {} = {} anonymous + {} file pages)\n",
                      mib(direct_memory->peak_resident_kib), mib(direct_memory->resident_kib),
                      mib(direct_memory->anonymous_kib), mib(direct_memory->file_kib),
                      mib(charger_memory->peak_resident_kib), mib(charger_memory->resident_kib),
                      mib(charger_memory->anonymous_kib), mib(charger_memory->file_kib)));
  }
  if (charger_one_client && direct_one_client) {
    print_breakdown(plans, incomplete_plans, *charger_one_client, *direct_one_client);
  }
  print_log_warnings(direct_log);
  print_log_warnings(charger_log);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  // The servers inherit it: the time breakdown reads their INFO lines.
  ::setenv("KEPLO_LOG", "info", 1);
  const auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  return run(std::get<Options>(parsed));
}

// The real keplo-router-server under load and beyond it, over gRPC.
//
// Starts the server binary on a free loopback port with the given graph and
// spine overlay, draws trips between nodes a car can leave and reach (a fixed
// seed), and then:
//  1. load: the trips planned by 2, then 4 concurrent clients (each with its
//     own connection): answers, refusals, errors, latency percentiles and the
//     server's resident memory after each run;
//  2. overload: 64 callers, each on its own connection, planning trip after
//     trip with a 50 ms deadline per call for 20 s: what they got, and the
//     server's resident memory before, at its highest during, and after;
//  3. one good call (30 s deadline) right after the overload: its latency;
//  4. the server's resident memory a minute later, next to the one before the
//     overload, and whether the server is still running.
//
// Prints its figures and never fails on time; the exit status is 1 only when
// the server cannot be started or dies, 2 for a usage error.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <keplo_support/log.hpp>
#include <tolvane_routing/graph.hpp>

#include "plan_route_load.hpp"
#include "route_timing.hpp"
#include "server_child.hpp"

namespace {

using namespace std::chrono_literals;
using plan_route_bench::Outcome;
using plan_route_bench::ServerChild;
using plan_route_bench::Trip;

constexpr const char* kUsage =
    "Usage: overload_bench --graph GRAPH.bin --overlay OVERLAY.bin [--calls N] [--callers N] [--deadline-ms MS]\n"
    "                      [--overload-s S] [--settle-s S] [--server-binary PATH] [--log PATH]\n";

struct Options {
  std::filesystem::path graph;
  std::filesystem::path overlay;
  std::size_t calls = 5000;
  std::size_t callers = 64;
  std::chrono::milliseconds deadline{50};
  std::chrono::seconds overload{20};
  std::chrono::seconds settle{60};
  std::filesystem::path server_binary = KEPLO_SERVER_BINARY;
  std::filesystem::path log;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--graph") options.graph = value;
    else if (name == "--overlay") options.overlay = value;
    else if (name == "--calls") options.calls = std::stoul(value);
    else if (name == "--callers") options.callers = std::stoul(value);
    else if (name == "--deadline-ms") options.deadline = std::chrono::milliseconds(std::stol(value));
    else if (name == "--overload-s") options.overload = std::chrono::seconds(std::stol(value));
    else if (name == "--settle-s") options.settle = std::chrono::seconds(std::stol(value));
    else if (name == "--server-binary") options.server_binary = value;
    else if (name == "--log") options.log = value;
    else return std::nullopt;
  }
  if (argc % 2 == 0 || options.graph.empty() || options.overlay.empty() || options.calls == 0 ||
      options.callers == 0) {
    return std::nullopt;
  }
  if (options.log.empty()) options.log = options.graph.parent_path() / "overload.server.log";
  return options;
}

std::vector<Trip> draw_trips(const tolvane_routing::MappedGraph& graph, std::size_t count) {
  std::vector<Trip> trips;
  std::mt19937_64 random(1);
  std::uniform_int_distribution<std::uint32_t> pick(0, graph.node_count() - 1);
  for (std::uint64_t draws = 0; trips.size() < count && draws < 100 * count + 1'000'000; ++draws) {
    const std::uint32_t start = pick(random);
    const std::uint32_t end = pick(random);
    if (start != end && plan_route_bench::drivable_end(graph, start) && plan_route_bench::drivable_end(graph, end)) {
      trips.push_back(plan_route_bench::trip_between(graph, start, end));
    }
  }
  return trips;
}

double resident_mib(const ServerChild& server) {
  const auto memory = plan_route_bench::read_process_memory(server.pid());
  return memory ? static_cast<double>(memory->resident_kib) / 1024.0 : 0.0;
}

// The highest resident memory of the server while it lives.
class ResidentPeak {
 public:
  explicit ResidentPeak(const ServerChild& server)
      : sampler_([this, &server](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const double now = resident_mib(server);
            double seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(200ms);
          }
        }) {}
  double peak() const { return peak_.load(); }

 private:
  std::atomic<double> peak_{0.0};
  std::jthread sampler_;
};

}  // namespace

int main(int argc, char** argv) {
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  const auto options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto graph = tolvane_routing::MappedGraph::open(options->graph);
  if (!graph) {
    std::fprintf(stderr, "Error: %s\n", graph.error().to_string().c_str());
    return 1;
  }
  const std::vector<Trip> trips = draw_trips(*graph, options->calls);
  if (trips.empty()) {
    std::fputs("Error: no two nodes a car can leave and reach\n", stderr);
    return 1;
  }

  const auto port = plan_route_bench::free_loopback_port();
  if (!port) {
    std::fprintf(stderr, "Error: %s\n", port.error().to_string().c_str());
    return 1;
  }
  const std::string address = fmt::format("127.0.0.1:{}", *port);
  auto server = ServerChild::start(options->server_binary,
                                   {"--listen", address, "--spine-global-graph", options->graph.string(),
                                    "--spine-overlay", options->overlay.string()},
                                   options->log);
  if (!server) {
    std::fprintf(stderr, "Error: %s\n", server.error().to_string().c_str());
    return 1;
  }
  if (auto serving = server->wait_until_serving("keplo-router-server listening", *port, 5min); !serving) {
    std::fprintf(stderr, "Error: %s\n%s\n", serving.error().to_string().c_str(), server->log_tail(20).c_str());
    return 1;
  }
  const auto alive = [&] {
    if (server->ended().empty()) return true;
    std::fprintf(stderr, "Error: the server %s; the end of its log:\n%s\n", server->ended().c_str(),
                 server->log_tail(20).c_str());
    return false;
  };

  fmt::print("== {} ({} nodes), {} trips, server pid {}, resident {:.0f} MiB after start-up\n\n",
             options->graph.string(), graph->node_count(), trips.size(), server->pid(), resident_mib(*server));
  fmt::print(
      "| clients | calls | routed | refused | failed | p50 ms | p95 ms | p99 ms | calls/s | resident after |\n"
      "|---|---|---|---|---|---|---|---|---|---|\n");
  for (const std::size_t clients : {2u, 4u}) {
    const auto load = plan_route_bench::run_plan_route_load(address, trips, clients);
    std::vector<double> latencies;
    std::size_t refused = 0;
    std::size_t failed = 0;
    for (const auto& answer : load.answers) {
      latencies.push_back(answer.latency_ms);
      refused += answer.outcome == Outcome::refused ? 1 : 0;
      failed += answer.outcome == Outcome::failed ? 1 : 0;
    }
    fmt::print("| {} | {} | {} | {} | {} | {:.1f} | {:.1f} | {:.1f} | {:.0f} | {:.0f} MiB |\n", clients,
               load.answers.size(), load.answers.size() - refused - failed, refused, failed,
               route_bench::percentile(latencies, 0.5), route_bench::percentile(latencies, 0.95),
               route_bench::percentile(latencies, 0.99), static_cast<double>(load.answers.size()) / load.wall_s,
               resident_mib(*server));
    if (!alive()) return 1;
  }

  const double before_mib = resident_mib(*server);
  plan_route_bench::OverloadRun overload;
  double peak_mib = 0.0;
  {
    const ResidentPeak peak(*server);
    overload = plan_route_bench::run_plan_route_overload(address, trips, options->callers, options->deadline,
                                                         options->overload);
    peak_mib = peak.peak();
  }
  if (!alive()) return 1;
  const auto good = plan_route_bench::plan_once(address, trips.front(), 30s);
  const double right_after_mib = resident_mib(*server);
  std::this_thread::sleep_for(options->settle);
  const double settled_mib = resident_mib(*server);

  std::string failures;
  for (const auto& [name, count] : overload.failed) failures += fmt::format("{} {}, ", name, count);
  fmt::print("\noverload: {} callers × {} s with a {} ms deadline per call: {} calls, {} routed, {} refused, {}\n",
             options->callers, options->overload.count(), options->deadline.count(), overload.calls,
             overload.routed, overload.refused, failures.empty() ? "no failures" : failures.substr(0, failures.size() - 2));
  fmt::print("good call right after: {} in {:.1f} ms{}\n",
             good.outcome == Outcome::routed ? "routed" : (good.outcome == Outcome::refused ? "refused" : "failed"),
             good.latency_ms, good.message.empty() ? "" : " (" + good.message + ")");
  fmt::print(
      "server resident memory: {:.0f} MiB before the overload, {:.0f} MiB at most during it, {:.0f} MiB right "
      "after, {:.0f} MiB {} s later ({:+.0f} % of before)\n",
      before_mib, peak_mib, right_after_mib, settled_mib, options->settle.count(),
      100.0 * (settled_mib - before_mib) / before_mib);
  if (!alive()) return 1;
  fmt::print("the server ran through it all without a crash\n");
  server->stop();
  return 0;
}

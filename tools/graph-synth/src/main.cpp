// graph-synth: a made-up road network of a chosen size, written as a graph file.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <graph_synth/synth.hpp>
#include <keplo_support/log.hpp>
#include <tolvane_routing/graph_writer.hpp>

#include "cli.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time in seconds, from the monotonic clock so clock changes cannot make it jump.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Everything printed this way goes to standard error, which leaves standard output for the help
// text.
void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Prints each phase's start and end, and in between at most one line every
// two seconds, so only long runs show intermediate figures.
class ProgressPrinter {
 public:
  explicit ProgressPrinter(Clock::time_point start) : start_(start), last_(start) {}

  // Only printed lines move last_, so a skipped step does not push the next line further away.
  void operator()(const graph_synth::SynthProgress& step) {
    const auto now = Clock::now();
    // A phase's first and last steps always print, whatever the throttle says.
    const bool edge = step.done == 0 || step.done == step.total;
    if (!edge && now - last_ < std::chrono::seconds(2)) return;
    last_ = now;
    const double percent =
        step.total == 0 ? 100.0 : 100.0 * static_cast<double>(step.done) / static_cast<double>(step.total);
    print(fmt::format("graph-synth: [{:7.1f} s] {:<16} {:5.1f}%\n", seconds_since(start_), step.phase,
                      percent));
  }

 private:
  Clock::time_point start_;
  Clock::time_point last_;
};

struct Counts {
  std::uint64_t roundabout_nodes = 0;
  std::uint64_t fork_nodes = 0;
  std::uint64_t exit_nodes = 0;
  std::uint64_t toll_edges = 0;
  std::uint64_t restricted_edges = 0;
  std::vector<std::string> countries;
};

// Tallies nodes and edges in the generated graph for the summary printed after writing.
Counts count(const tolvane_routing::GraphDescription& graph) {
  Counts counts;
  for (const auto& node : graph.nodes) {
    counts.roundabout_nodes += node.junction_kind == 1 ? 1 : 0;
    counts.fork_nodes += node.junction_kind == 4 ? 1 : 0;
    counts.exit_nodes += node.exit_ref != 0 ? 1 : 0;
  }
  // Code 0 takes slot 0 and is never listed. Code c maps to kCountryCodes[c - 1], so the names
  // come out in code order.
  std::vector<bool> seen(tolvane_routing::kCountryCount + 1, false);
  for (const auto& edge : graph.edges) {
    counts.toll_edges += edge.toll ? 1 : 0;
    counts.restricted_edges += edge.access != 0 ? 1 : 0;
    seen[edge.country] = true;
  }
  for (std::size_t code = 1; code < seen.size(); ++code) {
    if (seen[code]) counts.countries.emplace_back(tolvane_routing::kCountryCodes[code - 1]);
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto line = graph_synth::parse_command_line(args);
  // Bad arguments exit with 2 and the usage text; generation or write failures below exit with 1.
  if (!line) {
    print(fmt::format("error: {}\n\n{}", line.error().to_string(), graph_synth::kUsage));
    return 2;
  }
  if (line->help) {
    std::fputs(std::string(graph_synth::kUsage).c_str(), stdout);
    std::fputs(std::string(graph_synth::kHelp).c_str(), stdout);
    return 0;
  }
  // Nothing here should write log lines to standard output; progress goes to standard error.
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));

  const auto start = Clock::now();
  ProgressPrinter progress(start);
  // Passed by reference so the printer's last_ time carries over between calls instead of living
  // in a copy.
  auto graph = graph_synth::generate_network(line->options, std::ref(progress));
  if (!graph) {
    print(fmt::format("Error: {}\n", graph.error().to_string()));
    return 1;
  }
  print(fmt::format("graph-synth: [{:7.1f} s] writing {} nodes and {} edges to {}\n", seconds_since(start),
                    graph->nodes.size(), graph->edges.size(), line->output));
  // Over roads open to cars, as graph-build counts it: the generated spurs
  // include some closed to them.
  auto written = tolvane_routing::write_graph(
      *graph, line->output, {.main_component_edges = tolvane_routing::MainComponentEdges::open_to_cars});
  if (!written) {
    print(fmt::format("Error: {}\n", written.error().to_string()));
    return 1;
  }

  const Counts counts = count(*graph);
  const double seconds = seconds_since(start);
  print(fmt::format(
      "graph-synth: wrote {}\n"
      "  nodes               {} (aimed at {})\n"
      "  edges               {}\n"
      "  turn restrictions   {} forbidden edge pairs, {} OSM node triples\n"
      "  main component      {} nodes ({:.2f}%), over roads open to cars\n"
      "  roundabout nodes    {}\n"
      "  fork nodes          {}\n"
      "  exit refs           {}\n"
      "  toll edges          {}\n"
      "  restricted edges    {}\n"
      "  countries           {}\n"
      "  labels              {} names, {} refs, {} destinations\n"
      "  file size           {:.1f} MB\n"
      "  time                {:.1f} s\n",
      line->output, written->node_count, line->options.target_nodes, written->edge_count,
      graph->restriction_pairs.size(), graph->restriction_triples.size(), written->main_component_size,
      100.0 * written->main_component_size / std::max(1u, written->node_count), counts.roundabout_nodes,
      counts.fork_nodes, counts.exit_nodes, counts.toll_edges, counts.restricted_edges,
      fmt::join(counts.countries, " "), graph->names.texts().size(), graph->refs.texts().size(),
      graph->destinations.texts().size(), static_cast<double>(written->file_bytes) / 1048576.0, seconds));
  return 0;
}

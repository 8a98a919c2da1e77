// compute-node-sim: stands in for the car's compute node, replaying a drive
// along a route on its GPS and vehicle-telemetry streams.

#include <compute_node_sim/cli.hpp>
#include <cstdio>
#include <keplo_support/log.hpp>
#include <string>
#include <vector>

#include "run.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto line = compute_node_sim::parse_command_line(args);
  if (!line) {
    std::fprintf(stderr, "error: %s\n\n%s", line.error().to_string().c_str(),
                 std::string(compute_node_sim::kUsage).c_str());
    return 2;
  }
  if (line->help) {
    std::fputs(std::string(compute_node_sim::kUsage).c_str(), stdout);
    std::fputs(std::string(compute_node_sim::kHelp).c_str(), stdout);
    return 0;
  }
  keplo_support::log::install(keplo_support::log::filter_from_environment("KEPLO_LOG"));
  const auto outcome = compute_node_sim::run_simulator(*line);
  if (!outcome) {
    std::fprintf(stderr, "Error: %s\n", outcome.error().to_string().c_str());
    return 1;
  }
  return 0;
}

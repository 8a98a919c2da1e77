#pragma once

#include <compute_node_sim/cli.hpp>
#include <keplo_support/error.hpp>

namespace compute_node_sim {

// Loads the route, serves the drive until SIGINT or SIGTERM, restarting the
// server when asked; a failure to load or to listen is the error.
keplo_support::Result<void> run_simulator(const CommandLine& line);

}  // namespace compute_node_sim

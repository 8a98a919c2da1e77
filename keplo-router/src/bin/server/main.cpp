// keplo-router-server: the routing service for the vehicle's HMI.

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <keplo_support/log.hpp>

#include "cli.hpp"
#include "startup.hpp"

// Any start-up or serving failure ends the process with one "Error:" line on standard error and
// exit status 1.
int main(int argc, char** argv) {
  // Logging is installed before anything else, so every later log call goes through the filter
  // read from KEPLO_LOG.
  keplo_support::log::install(keplo_support::log::filter_from_environment("KEPLO_LOG"));

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  auto parsed = keplo_router_server::parse_command_line(arguments, keplo_router_server::process_environment());
  // Help or a parse error ends the process here with the parser's own status and stream, before
  // any routing data is loaded.
  if (const auto* exit = std::get_if<keplo_router_server::CliExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->to_stdout ? stdout : stderr);
    return exit->exit_status;
  }

  const auto outcome = keplo_router_server::run_server(std::get<keplo_router_server::Cli>(parsed));
  if (outcome) {
    return 0;
  }
  std::fprintf(stderr, "Error: %s\n", outcome.error().to_string().c_str());
  return 1;
}

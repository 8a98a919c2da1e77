/*
 * Declares the compute-node-sim command line: the usage and help text, and the CommandLine that
 * parse_command_line fills from the arguments. The drive, stream and route settings go into the
 * types the simulator already uses (DriveSettings, StreamRules, RouteRequest), so the parsed
 * values pass on without conversion. Only the listen address, restart timing, progress interval
 * and help flag live in CommandLine itself.
 */
#pragma once

// The compute-node-sim command line: options parsed by hand into the drive,
// the stream rules and the server's own settings.

#include <chrono>
#include <compute_node_sim/compute_node_server.hpp>
#include <compute_node_sim/route_from_server.hpp>
#include <compute_node_sim/simulated_car.hpp>
#include <keplo_support/error.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace compute_node_sim {

// Printed under a command-line error message, as the parse_command_line comment describes.
inline constexpr std::string_view kUsage =
    "Usage: compute-node-sim (--gpx FILE | --route-json FILE | --route-from LAT,LON --route-to LAT,LON\n"
    "                         --graph GRAPH.bin [--server ADDR]) [options]\n";

// Every documented default should match the matching field default in CommandLine, DriveSettings,
// StreamRules or RouteRequest.
inline constexpr std::string_view kHelp =
    "Stands in for the car's compute node: serves navigation.GpsService/StreamGps and\n"
    "navigation.VehicleTelemetryService/StreamVehicleTelemetry, replaying a drive along a route.\n"
    "\n"
    "Route (one of):\n"
    "  --gpx FILE                     the track points of a GPX file\n"
    "  --route-json FILE              a JSON array of [lat, lon] or {\"lat\": .., \"lon\": ..}\n"
    "  --route-from LAT,LON --route-to LAT,LON --graph GRAPH.bin [--server ADDR]\n"
    "                                 a route planned by the routing server at ADDR (default\n"
    "                                 127.0.0.1:50052), whose graph file is GRAPH.bin\n"
    "  --connect-timeout-s S          how long to wait for that server to answer (default 15)\n"
    "Drive:\n"
    "  --speed-kmh V                  driving speed (default 50)\n"
    "  --time-scale X                 simulated seconds per wall second (default 1)\n"
    "  --soc P                        start state of charge, percent (default 80)\n"
    "  --battery-kwh B                usable battery (default 60)\n"
    "  --consumption-wh-per-km C      consumption the SOC drains at (default 160)\n"
    "  --actual-consumption-wh-per-km X\n"
    "                                 drain at X instead, to drift from a plan made with C\n"
    "  --odometer-km K                odometer at the start (default 12000)\n"
    "Streams:\n"
    "  --gps-hz R                     GPS fixes per wall second, per stream (default 1)\n"
    "  --telemetry-hz R               telemetry messages per wall second, per stream (default 1)\n"
    "Injected faults:\n"
    "  --gps-noise-m M                Gaussian position noise, M metres north and east (sd)\n"
    "  --detour-at-km KM --detour-m M leave the route sideways by up to M metres at KM\n"
    "  --detour-length-m L            length of route the detour lasts (default 1000)\n"
    "  --end-after N                  each stream ends with OK after N messages\n"
    "  --fail-after N                 each stream ends with UNAVAILABLE after N messages\n"
    "  --restart-after S              the server goes down after S wall seconds ...\n"
    "  --restart-pause P              ... and comes back P seconds later (default 2)\n"
    "  --no-position-every N          every Nth GPS fix of a stream has no position\n"
    "  --no-soc-every N               every Nth telemetry message of a stream has no soc_percent\n"
    "  --seed S                       seed of the noise (default 1)\n"
    "Server:\n"
    "  --listen ADDR                  where to serve (default 127.0.0.1:50051)\n"
    "  --progress-every-s S           a progress log line every S wall seconds, 0 for none (default 10)\n"
    "  --verbose                      log every message sent\n"
    "  -h, --help                     print this help\n";

struct CommandLine {
  // Exactly one route source is set.
  std::string gpx;
  // A JSON route source; empty when another source is chosen.
  std::string route_json;
  // Set for --route-from, --route-to, --graph and --server. It also holds the connect timeout.
  std::optional<RouteRequest> planned;

  // Speed, battery, noise, seed and detour for the single simulated car.
  DriveSettings drive;
  // Rates and injected stream faults. In StreamRules, a zero count turns its rule off.
  StreamRules streams;
  std::string listen = "127.0.0.1:50051";
  // Empty means the server is never taken down.
  std::optional<std::chrono::milliseconds> restart_after;
  // The 2000 ms default is the 2 s documented for --restart-pause.
  std::chrono::milliseconds restart_pause{2000};
  // The 10000 ms default is the 10 s documented for --progress-every-s; zero turns the progress
  // line off.
  std::chrono::milliseconds progress_every{10000};
  bool help = false;
};

// A failure is a command-line error: its message goes above the usage line.
keplo_support::Result<CommandLine> parse_command_line(std::span<const std::string> args);

}  // namespace compute_node_sim

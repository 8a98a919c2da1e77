/*
 * Runs the simulator. It loads a route from GPX, JSON or a routing server, wraps it in one shared
 * read-only SimulatedCar, serves that through ComputeNodeServer and supervises until SIGINT or
 * SIGTERM. StopSignals is built first so that threads started later inherit the blocked signals.
 * The supervisor sleeps on the signal waiter until the nearest of three deadlines (the watch
 * interval, the next progress log, an injected restart), then logs road events and progress. On a
 * restart it stops the server, pauses and starts it again on the port first bound; a stop signal
 * during the pause ends the run without restarting.
 */
#include "run.hpp"

#include <algorithm>
#include <compute_node_sim/route_files.hpp>
#include <keplo_support/log.hpp>
#include <memory>

#include "stop_signals.hpp"

namespace compute_node_sim {

namespace log = keplo_support::log;
using keplo_support::fail;
using keplo_support::Result;
using Steady = std::chrono::steady_clock;

namespace {

// How often the supervisor looks at the car to log what happens on the road.
constexpr auto kWatchInterval = std::chrono::milliseconds(200);

// The GPX file wins over the JSON file, and the planned route is used only when both paths are
// empty, relying on the command line to hold a planned route in that case.
Result<RoutePolyline> load_route(const CommandLine& line) {
  Result<std::vector<LatLon>> positions = !line.gpx.empty()          ? read_gpx_route(line.gpx)
                                          : !line.route_json.empty() ? read_json_route(line.route_json)
                                                                     : fetch_route(*line.planned);
  // Reading and building can each fail; both errors get the same context, so messages start with
  // "load the route".
  if (!positions) return std::move(positions.error()).context("load the route");
  auto route = RoutePolyline::make(std::move(*positions));
  if (!route) return std::move(route.error()).context("load the route");
  return route;
}

// The address to come back on after a restart: the port first bound, even
// when the listen address asked for any free one.
std::string address_with_port(const std::string& address, int port) {
  const auto colon = address.rfind(':');
  return (colon == std::string::npos ? address : address.substr(0, colon)) + ":" + std::to_string(port);
}

// Logs what happens on the road as the car passes it: the detour's start and
// end, the end of the route.
class RoadEvents {
 public:
  // last_ starts at the state at construction, so an event already behind the car at that moment
  // is never logged.
  explicit RoadEvents(const SimulatedCar& car) : car_(car), last_(car.state_now()) {}

  void look() {
    const CarState now = car_.state_now();
    if (const auto& detour = car_.settings().detour) {
      // passed is true only on the look where the distance crosses the mark, so each event logs
      // once while the car moves forward.
      if (passed(detour->start_m, now)) {
        log::info(kLogTarget, "detour begins: the reported position leaves the route",
                  {{"at_km", detour->start_m / 1000.0},
                   {"offset_m", detour->offset_m},
                   {"length_m", detour->length_m}});
      }
      if (passed(detour->end_m(), now)) {
        log::info(kLogTarget, "detour ends: the reported position is back on the route",
                  {{"at_km", detour->end_m() / 1000.0}});
      }
    }
    // Logged on the change from not at the end to at the end, once, not on every look after.
    if (!last_.on_route.at_end && now.on_route.at_end) {
      log::info(kLogTarget, "route end reached, standing still",
                {{"lat", now.position.lat},
                 {"lon", now.position.lon},
                 {"distance_km", now.distance_driven_km},
                 {"soc_percent", now.soc_percent}});
    }
    // Saved after all checks, so the next look compares against this one.
    last_ = now;
  }

 private:
  bool passed(double distance_m, const CarState& now) const {
    // Example with a mark at 2500 m: last 2499 m and now 2501 m gives true; on the next look last
    // is 2501 m, so it is false.
    return last_.on_route.distance_m < distance_m && now.on_route.distance_m >= distance_m;
  }

  // Held by reference: a RoadEvents must not outlive the car it watches.
  const SimulatedCar& car_;
  CarState last_;
};

// Numbers go in as strings with fixed precision: six decimals for coordinates, three for
// kilometres, two for charge.
void log_progress(const SimulatedCar& car, int subscribers) {
  const CarState state = car.state_now();
  log::info(kLogTarget, "progress",
            {{"lat", fmt::format("{:.6f}", state.position.lat)},
             {"lon", fmt::format("{:.6f}", state.position.lon)},
             {"distance_km", fmt::format("{:.3f}", state.distance_driven_km)},
             {"route_km", fmt::format("{:.3f}", car.route().length_m() / 1000.0)},
             {"speed_kmh", state.speed_kmh},
             {"soc_percent", fmt::format("{:.2f}", state.soc_percent)},
             {"subscribers", subscribers}});
}

// The faults asked for, once at the start; each also logs when it strikes.
void log_injections(const CommandLine& line) {
  const DriveSettings& drive = line.drive;
  const StreamRules& streams = line.streams;
  if (drive.gps_noise_m > 0.0) {
    log::info(kLogTarget, "injecting GPS noise", {{"sigma_m", drive.gps_noise_m}, {"seed", drive.seed}});
  }
  if (drive.detour) {
    log::info(kLogTarget, "detour planned",
              {{"at_km", drive.detour->start_m / 1000.0},
               {"offset_m", drive.detour->offset_m},
               {"length_m", drive.detour->length_m}});
  }
  // A zero limit means that fault is off, so it is not announced.
  if (streams.end_after != 0)
    log::info(kLogTarget, "each stream ends after", {{"messages", streams.end_after}});
  if (streams.fail_after != 0)
    log::info(kLogTarget, "each stream fails after", {{"messages", streams.fail_after}});
  if (line.restart_after) {
    log::info(kLogTarget, "restart planned",
              {{"after_s", std::chrono::duration<double>(*line.restart_after).count()},
               {"pause_s", std::chrono::duration<double>(line.restart_pause).count()}});
  }
}

}  // namespace

Result<void> run_simulator(const CommandLine& line) {
  // First, before gRPC starts any thread.
  StopSignals stop_signals;

  auto route = load_route(line);
  if (!route) return std::move(route.error());
  // Read here because the route is moved into the car just below.
  const double route_km = route->length_m() / 1000.0;
  const std::size_t positions = route->positions().size();
  auto car = std::make_shared<const SimulatedCar>(std::move(*route), line.drive,
                                                  DriveClock::starting_now(line.drive.time_scale));
  // Loading a planned route can take the full connect and call timeouts, so a signal received
  // meanwhile is honoured before serving.
  if (auto signal = stop_signals.received()) {
    log::info(kLogTarget, "compute node simulator stopped before serving", {{"signal", *signal}});
    return {};
  }

  ComputeNodeServer server(car, line.streams);
  const auto port = server.start(line.listen);
  if (!port) return std::move(port.error());
  // start returns the port actually bound, which is kept for the restart.
  const std::string address = address_with_port(line.listen, *port);
  log::info(kLogTarget, "compute node simulator serving",
            {{"listen", address},
             {"route_km", fmt::format("{:.3f}", route_km)},
             {"positions", positions},
             {"speed_kmh", line.drive.speed_kmh},
             {"time_scale", line.drive.time_scale},
             {"gps_hz", line.streams.gps_hz},
             {"telemetry_hz", line.streams.telemetry_hz},
             {"soc_percent", line.drive.start_soc_percent}});

  log_injections(line);

  RoadEvents road(*car);
  const auto started = Steady::now();
  // time_point::max() for "never": an optional here trips GCC's maybe-uninitialized check at -O2.
  constexpr Steady::time_point kNever = Steady::time_point::max();
  // kNever as a deadline never wins the std::min below, so an unused restart or progress log never
  // shortens the sleep.
  Steady::time_point restart_at = line.restart_after ? started + *line.restart_after : kNever;
  Steady::time_point progress_at = line.progress_every.count() > 0 ? started + line.progress_every : kNever;

  std::optional<std::string> signal;
  while (!signal) {
    auto wake = Steady::now() + kWatchInterval;
    // The sleep ends at the earliest of the watch interval, the restart and the next progress log,
    // or at once when a signal comes.
    wake = std::min({wake, restart_at, progress_at});
    signal = stop_signals.wait_until(wake);
    if (signal) break;
    road.look();
    const auto now = Steady::now();
    if (now >= progress_at) {
      log_progress(*car, server.subscriber_count());
      // Added to the old deadline, not to now, so logs keep their spacing; if several intervals
      // were missed, the past deadline makes the next waits return at once until it catches up.
      progress_at += line.progress_every;
    }
    if (now >= restart_at) {
      // Cleared first, so the restart is injected only once.
      restart_at = kNever;
      log::info(kLogTarget, "restart injected: the compute node goes down (--restart-after)",
                {{"pause_s", std::chrono::duration<double>(line.restart_pause).count()}});
      server.stop(std::chrono::seconds(1));
      // The pause also waits on the signals, so a stop during the downtime exits without starting
      // the server again.
      signal = stop_signals.wait_until(Steady::now() + line.restart_pause);
      if (signal) break;
      // Started on the concrete port, so clients reconnect to the same endpoint even when the
      // listen address asked for any free port.
      const auto back = server.start(address);
      if (!back) return std::move(back.error()).context("come back after the restart");
      log::info(kLogTarget, "compute node back up after the restart", {{"listen", address}});
    }
  }
  server.stop(std::chrono::seconds(2));
  // The loop only exits with a signal set, so dereferencing it is valid.
  log::info(kLogTarget, "compute node simulator stopped", {{"signal", *signal}});
  return {};
}

}  // namespace compute_node_sim

// route-client: asks a running keplo-router-server for a route with the
// PlanRoute call and prints a short summary, or with --charge-plan for the
// whole trip with charge stops (PlanRouteV2) as a driver would read it. For
// demos and smoke tests.
//
//   route-client --server 127.0.0.1:50052 --from 47.14,9.52 --to 47.05,9.48
//   route-client --server 127.0.0.1:50052 --across graph.bin
//   route-client --from 47.14,9.52 --to 47.05,9.48 --maneuvers graph.bin
//   route-client --across graph.bin --charge-plan --soc 90
//   route-client --across graph.bin --charge-plan --save-plan trip.plan --save-route trip.json
//   route-client --navigate trip.plan --seconds 60
//
// --across picks two routable nodes of the graph, a quarter of the way in from
// its south-west and north-east corners, for a long trip.
//
// --maneuvers opens the graph file the server routes on, finds the route's
// OpenStreetMap nodes in it and prints the turn-by-turn maneuvers of the
// route, one line each: distance along the route, the instruction a
// navigation session would show, and the road it leads onto.

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <google/protobuf/empty.pb.h>
#include <keplo_router.grpc.pb.h>

#include <keplo_router/maneuver.hpp>
#include <keplo_support/error.hpp>
#include <keplo_support/log.hpp>
#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/graph.hpp>

namespace {

// The same text serves as help on stdout for -h and follows every usage error on stderr.
constexpr const char* kUsage =
    "Usage: route-client [--server ADDR] (--from LAT,LON --to LAT,LON | --across GRAPH.bin) [--maneuvers "
    "GRAPH.bin]\n"
    "       route-client [--server ADDR] (--from LAT,LON --to LAT,LON | --across GRAPH.bin) --charge-plan\n"
    "                    [--soc PERCENT]\n"
    "\n"
    "  --server ADDR          the server's address (default 127.0.0.1:50052)\n"
    "  --from, --to LAT,LON   where the route starts and ends\n"
    "  --across GRAPH.bin     start and end at two nodes far apart in this graph\n"
    "  --maneuvers GRAPH.bin  also print the route's turn-by-turn maneuvers, worked out\n"
    "                         on this graph (the file the server routes on)\n"
    "  --charge-plan          plan the trip with charge stops (PlanRouteV2) and print it\n"
    "                         as a driver reads it\n"
    "  --soc PERCENT          the battery's charge at the start (default: the vehicle's own)\n"
    "  --save-plan FILE       with --charge-plan: keep the answer (binary) for --navigate\n"
    "  --save-route FILE      with --charge-plan: write the route as JSON [[lat, lon], ...]\n"
    "                         (for compute-node-sim --route-json)\n"
    "\n"
    "       route-client [--server ADDR] --navigate PLAN [--seconds N] [--every SECONDS]\n"
    "\n"
    "  --navigate PLAN        start navigation on a saved plan and print what the driver sees\n"
    "  --seconds N            stop the session after N seconds (default 60)\n"
    "  --every SECONDS        print an ETA update at most this often (default 5); notices always\n";

// Latitude and longitude in degrees, as the request messages and the graph use them.
struct Position {
  double lat = 0.0;
  double lon = 0.0;
};

// Succeeds only when both numbers are read. Text after the second number is ignored, and the
// values are not range-checked. A failed parse may still have written the latitude, but the caller
// then reports a usage error.
bool parse_position(const std::string& text, Position& position) {
  return std::sscanf(text.c_str(), "%lf,%lf", &position.lat, &position.lon) == 2;
}

// The trailing %c makes sscanf return 2 when anything follows the number, so "90%" is refused. The
// negated range test also refuses NaN. The output is written only on success.
bool parse_percent(const std::string& text, std::optional<double>& percent) {
  double value = 0.0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%lf%c", &value, &rest) != 1 || !(value > 0.0 && value <= 100.0)) return false;
  percent = value;
  return true;
}

// Same pattern as parse_percent, accepting numbers greater than 0 and below 1e9.
bool parse_positive(const std::string& text, double& number) {
  double value = 0.0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%lf%c", &value, &rest) != 1 || !(value > 0.0 && value < 1e9)) return false;
  number = value;
  return true;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "error: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// A routable node near the point a fraction of the way across the grid.
std::optional<Position> routable_near(const tolvane_routing::MappedGraph& graph, double fraction_lat,
                                      double fraction_lon) {
  // For example, with a grid starting at 47.0° that has 200 rows of 0.01° cells, a fraction of
  // 0.25 gives 47.0 + 0.25 × 200 × 0.01 = 47.5°.
  const double lat =
      graph.grid_lat0() + fraction_lat * graph.grid_rows() * static_cast<double>(graph.cell_size_deg());
  const double lon =
      graph.grid_lon0() + fraction_lon * graph.grid_cols() * static_cast<double>(graph.cell_size_deg());
  // Only nodes that is_routable_snap_node accepts are candidates, within a radius of 200000 in
  // find_nearest's units. The position returned is the found node's own, not the grid point.
  const auto found =
      graph.find_nearest(lat, lon, 200000.0, [&](std::uint32_t n) { return graph.is_routable_snap_node(n); });
  if (!found) return std::nullopt;
  const auto [node_lat, node_lon] = graph.node_lat_lon(found->node);
  return Position{node_lat, node_lon};
}

std::optional<tolvane_routing::MappedGraph> open_graph(const std::string& path) {
  // Logging is switched off before the graph opens, so only this tool's own lines reach the
  // terminal.
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  auto graph = tolvane_routing::MappedGraph::open(path);
  if (!graph) {
    std::fprintf(stderr, "Error: %s\n", graph.error().to_string().c_str());
    return std::nullopt;
  }
  return std::move(*graph);
}

// The graph nodes of a route given by OpenStreetMap node ids.
keplo_support::Result<std::vector<std::uint32_t>> route_nodes(
    const tolvane_routing::MappedGraph& graph, const google::protobuf::RepeatedField<std::int64_t>& osm_ids) {
  // Builds an index from OSM id to graph node over the whole graph. For a duplicated OSM id,
  // emplace keeps the first node.
  std::unordered_map<std::int64_t, std::uint32_t> node_of_osm_id;
  node_of_osm_id.reserve(graph.node_count());
  for (std::uint32_t n = 0; n < graph.node_count(); ++n) node_of_osm_id.emplace(graph.osm_node_id(n), n);
  std::vector<std::uint32_t> nodes;
  nodes.reserve(static_cast<std::size_t>(osm_ids.size()));
  // Keeps the route's order and stops at the first id the graph lacks. This happens when the
  // server routes on a different file.
  for (const std::int64_t osm_id : osm_ids) {
    const auto found = node_of_osm_id.find(osm_id);
    if (found == node_of_osm_id.end()) {
      return keplo_support::fail("OSM node {} of the route is not in the graph; is it the server's graph?",
                                 osm_id);
    }
    nodes.push_back(found->second);
  }
  return nodes;
}

// Below 1000 m the distance is shown in whole metres, otherwise in kilometres with one decimal:
// 850 → "850 m", 12345 → "12.3 km".
std::string distance_text(double distance_m) {
  return distance_m < 1000.0 ? fmt::format("{:.0f} m", distance_m)
                             : fmt::format("{:.1f} km", distance_m / 1000.0);
}

// The labels of a maneuver that its instruction leaves out: the instruction
// names only the first present of street, road ref, exit ref, destination ref
// and destination, so the line adds the others.
std::string details_text(const keplo_router::ManeuverInstruction& maneuver) {
  // The order must follow the instruction's own order of preference, since the first present label
  // is the one the instruction already names.
  const std::pair<const std::string*, const char*> labels[] = {{&maneuver.street_name(), "{}"},
                                                               {&maneuver.road_ref(), "({})"},
                                                               {&maneuver.exit_ref(), "exit {}"},
                                                               {&maneuver.destination_ref(), "({})"},
                                                               {&maneuver.destination(), "toward {}"}};
  std::string details;
  bool first_present = true;
  for (const auto& [label, form] : labels) {
    if (label->empty()) continue;
    // std::exchange returns the old flag and clears it, so the first non-empty label is skipped.
    // For example, with an empty street, road ref "A1" and destination "Linz", "A1" is skipped and
    // the result is "toward Linz".
    if (!std::exchange(first_present, false)) {
      if (!details.empty()) details += ", ";
      // fmt::runtime is needed because the form is chosen at run time and cannot be checked at
      // compile time.
      details += fmt::format(fmt::runtime(form), *label);
    }
  }
  return details;
}

void print_maneuvers(const std::vector<keplo_router::ManeuverInstruction>& maneuvers) {
  std::fputs(fmt::format("  maneuvers: {}\n", maneuvers.size()).c_str(), stdout);
  for (const auto& maneuver : maneuvers) {
    // The distance is right-aligned in 9 columns and the instruction padded to 44, so the details
    // line up in a column.
    const std::string line =
        fmt::format("  {:>9}  {:<44} {}", distance_text(maneuver.distance_along_route_m()),
                    keplo_router::maneuver_instruction(maneuver), details_text(maneuver));
    // Strips the trailing spaces that the padding leaves when a maneuver has no details.
    std::fputs((line.substr(0, line.find_last_not_of(' ') + 1) + "\n").c_str(), stdout);
  }
}


std::string duration_text(double seconds) {
  // Rounds to whole minutes before splitting: 3599 s gives 60 min and so "1 h 00 min", and 89 s
  // gives "1 min".
  const auto minutes = static_cast<long>(std::lround(seconds / 60.0));
  return minutes < 60 ? fmt::format("{} min", minutes) : fmt::format("{} h {:02} min", minutes / 60, minutes % 60);
}

void print_line(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }

// The trip as the driver's display tells it: totals, then each charge stop.
void print_charge_plan(const keplo_router::PlanRouteResponse& plan) {
  double charging_s = 0.0;
  // The total charging time is summed from the stops, because the response's total time includes
  // driving as well.
  for (const auto& stop : plan.charge_stops()) charging_s += stop.charge_time_s();
  print_line(fmt::format("  trip: {:.1f} km, {} ({} of it charging), {:.1f} kWh, arrival with {:.0f} %",
                         plan.total_distance_m() / 1000.0, duration_text(plan.total_time_s()),
                         duration_text(charging_s), plan.total_energy_wh() / 1000.0, plan.arrival_soc_percent()));
  // The starting charge comes from the first leg and is left out when the plan has no legs.
  if (plan.legs_size() > 0) {
    print_line(fmt::format("  start with {:.0f} %", plan.legs(0).departure_soc_percent()));
  }
  print_line(fmt::format("  charge stops: {}", plan.charge_stops_size()));
  int number = 0;
  for (const auto& stop : plan.charge_stops()) {
    // Stops are numbered from 1. Stops the user asked for are marked so they stand apart from
    // those the planner chose.
    print_line(fmt::format("  {}. at km {:.1f}: {} ({:.5f},{:.5f}), {}, {:.0f} kW{}", ++number,
                           stop.distance_along_m() / 1000.0, stop.station_label(), stop.latitude(), stop.longitude(),
                           stop.station_plug_display(), stop.station_plug_power_kw(),
                           stop.is_user_requested() ? ", asked for" : ""));
    print_line(fmt::format("     arrive with {:.0f} %, charge {:.1f} kWh in {}, leave with {:.0f} %",
                           stop.arrival_soc_percent(), stop.charge_energy_kwh(), duration_text(stop.charge_time_s()),
                           stop.departure_soc_percent()));
  }
  for (const auto& warning : plan.warnings()) print_line(fmt::format("  warning: {}", warning));
}

// An empty path means the matching file is not written.
struct PlanFiles {
  std::string plan;
  std::string route_json;
};

bool write_file(const std::string& path, const std::string& bytes) {
  // The file is truncated on open. A file that fails to open also leaves good() false, so it gets
  // the same error message.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out.good()) return true;
  std::fprintf(stderr, "Error: cannot write %s\n", path.c_str());
  return false;
}

bool save_plan(const keplo_router::PlanRouteResponse& plan, const PlanFiles& files) {
  // The binary plan is written first. If that fails, the JSON route is not attempted.
  if (!files.plan.empty() && !write_file(files.plan, plan.SerializeAsString())) return false;
  if (files.route_json.empty()) return true;
  std::string json = "[";
  // json.size() > 1 is true only after the first point, since the string starts as "[". An empty
  // polyline writes "[]".
  for (const auto& point : plan.route_polyline()) {
    if (json.size() > 1) json += ",\n";
    json += fmt::format("[{:.7f}, {:.7f}]", point.latitude(), point.longitude());
  }
  json += "]\n";
  return write_file(files.route_json, json);
}

// PlanRouteV2 from `from` to `to`; prints the plan, or why there is none.
int plan_charge_trip(const std::shared_ptr<grpc::Channel>& channel, const Position& from, const Position& to,
                     std::optional<double> soc_percent, const PlanFiles& files) {
  keplo_router::PlanRouteRequest request;
  request.mutable_current_position()->set_latitude(from.lat);
  request.mutable_current_position()->set_longitude(from.lon);
  request.mutable_destination()->set_latitude(to.lat);
  request.mutable_destination()->set_longitude(to.lon);
  request.mutable_destination()->set_label("destination");
  // The charge is left unset when --soc is not given, and the server then uses the vehicle's own.
  if (soc_percent) request.set_initial_soc_percent(*soc_percent);

  auto stub = keplo_router::KeploEvRoutingService::NewStub(channel);
  grpc::ClientContext context;
  // With wait_for_ready the call waits for the channel to become ready instead of failing at once.
  // The 120 s deadline bounds that wait as well as the call.
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
  keplo_router::PlanRouteResponse plan;
  const auto started = std::chrono::steady_clock::now();
  const grpc::Status status = stub->PlanRouteV2(&context, request, &plan);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!status.ok()) {
    std::fprintf(stderr, "Error: PlanRouteV2 failed: %s\n", status.error_message().c_str());
    return 1;
  }
  const double straight_km = tolvane_routing::great_circle_distance_m(from.lat, from.lon, to.lat, to.lon) / 1000.0;
  print_line(fmt::format("PlanRouteV2 {:.5f},{:.5f} → {:.5f},{:.5f} ({:.1f} km as the crow flies), answered in {:.0f} ms",
                         from.lat, from.lon, to.lat, to.lon, straight_km, ms));
  // A call can succeed at the transport level and still carry a refusal from the planner, which
  // also exits with 1.
  if (!plan.success()) {
    print_line(fmt::format("  refused: {}", plan.message()));
    return 1;
  }
  print_charge_plan(plan);
  print_line(fmt::format("  maneuvers: {}", plan.maneuvers_size()));
  // The files are written only for a plan the server accepted. Failing to write them turns the
  // exit code to 1.
  return save_plan(plan, files) ? 0 : 1;
}

// Kinds 2 and 3 are printed as notices marked with "!". Every other kind, 1 included, gets the
// regular progress line with distance, time, next maneuver and battery.
std::string update_text(const keplo_router::NavigationUpdate& update) {
  switch (update.update_kind()) {
    case 2: return fmt::format("  ! off the route, {:.1f} km to go: {}", update.remaining_distance_m() / 1000.0,
                               update.next_instruction());
    case 3:
      return fmt::format("  ! battery: arrival predicted with {:.0f} % (now {:.0f} %): the charge stops need a new plan",
                         update.predicted_arrival_soc_percent(), update.current_soc_percent());
    default:
      return fmt::format("  {:6.1f} km, {} to go; next: {} in {}; battery {:.0f} %, arrival {:.0f} %",
                         update.remaining_distance_m() / 1000.0, duration_text(update.remaining_time_s()),
                         update.next_instruction(), distance_text(update.distance_to_next_maneuver_m()),
                         update.current_soc_percent(), update.predicted_arrival_soc_percent());
  }
}

// StartNavigation on a saved plan: prints the first update, then ETA updates
// at most every `every` and every notice, until `seconds` pass or the stream
// ends; then stops the session.
int navigate(const std::shared_ptr<grpc::Channel>& channel, const std::string& plan_path, double seconds,
             double every) {
  std::ifstream in(plan_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  keplo_router::StartNavigationRequest request;
  // A file that cannot be opened leaves failbit set without eofbit, so it is reported here rather
  // than as an invalid plan.
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "Error: cannot read %s\n", plan_path.c_str());
    return 1;
  }
  // The bytes written by save_plan are parsed straight into the request's initial route. An empty
  // file is refused up front.
  if (bytes.empty() || !request.mutable_initial_route()->ParseFromString(bytes)) {
    std::fprintf(stderr, "Error: %s is not a saved plan (route-client --charge-plan --save-plan)\n", plan_path.c_str());
    return 1;
  }
  auto stub = keplo_router::KeploEvRoutingService::NewStub(channel);
  grpc::ClientContext context;
  // The deadline is the only thing that ends the session. For example, --seconds 60 gives 60000
  // ms, after which the stream closes with DEADLINE_EXCEEDED.
  context.set_deadline(std::chrono::system_clock::now() +
                       std::chrono::milliseconds(static_cast<long>(seconds * 1000.0)));
  const auto stream = stub->StartNavigation(&context, request);
  print_line(fmt::format("StartNavigation: {:.1f} km, following the car for {:.0f} s",
                         request.initial_route().total_distance_m() / 1000.0, seconds));
  keplo_router::NavigationUpdate update;
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> last_shown;
  int updates = 0;
  while (stream->Read(&update)) {
    ++updates;
    const auto now = std::chrono::steady_clock::now();
    // Only kind 1 updates are throttled. Notices always print and do not reset the timer. With
    // --every 5, updates at 0 s, 3 s and 5.2 s show the first and the third.
    const bool due = !last_shown || std::chrono::duration<double>(now - *last_shown).count() >= every;
    if (update.update_kind() != 1 || due) {
      const double at_s = std::chrono::duration<double>(now - started).count();
      print_line(fmt::format("{:5.1f} s{}", at_s, update_text(update)));
      if (update.update_kind() == 1) last_shown = now;
    }
  }
  // Finish gives the stream's final status once Read has returned false.
  const grpc::Status status = stream->Finish();
  // StopNavigation needs a fresh context because the session's deadline has already passed. Its
  // result is ignored, so the tool exits the same way whether or not the stop reached the server.
  grpc::ClientContext stop_context;
  stop_context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  google::protobuf::Empty empty;
  static_cast<void>(stub->StopNavigation(&stop_context, keplo_router::StopNavigationRequest{}, &empty));
  // DEADLINE_EXCEEDED is the normal end of a session timed by --seconds, so it is not treated as
  // an error.
  if (!status.ok() && status.error_code() != grpc::StatusCode::DEADLINE_EXCEEDED) {
    std::fprintf(stderr, "Error: StartNavigation failed: %s\n", status.error_message().c_str());
    return 1;
  }
  // The count includes every update received, shown or skipped.
  print_line(fmt::format("  {} updates received; navigation stopped", updates));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string server = "127.0.0.1:50052";
  std::optional<Position> from, to;
  std::string across;
  std::string maneuvers_graph;
  bool charge_plan = false;
  std::optional<double> soc_percent;
  PlanFiles plan_files;
  std::string navigate_plan;
  double navigate_seconds = 60.0;
  double show_every_s = 5.0;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Apart from -h and --charge-plan, every option takes the next argument as its value. There is
  // no --name=value form here.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args[i] == "--charge-plan") {
      charge_plan = true;
      continue;
    }
    if (i + 1 >= args.size()) return usage_error("a value is required for " + args[i]);
    const std::string& value = args[++i];
    Position position;
    if (args[i - 1] == "--server") {
      server = value;
    } else if (args[i - 1] == "--from" && parse_position(value, position)) {
      from = position;
    } else if (args[i - 1] == "--to" && parse_position(value, position)) {
      to = position;
    } else if (args[i - 1] == "--across") {
      across = value;
    } else if (args[i - 1] == "--maneuvers") {
      maneuvers_graph = value;
    } else if (args[i - 1] == "--soc" && parse_percent(value, soc_percent)) {
      // taken
    } else if (args[i - 1] == "--save-plan") {
      plan_files.plan = value;
    } else if (args[i - 1] == "--save-route") {
      plan_files.route_json = value;
    } else if (args[i - 1] == "--navigate") {
      navigate_plan = value;
    } else if (args[i - 1] == "--seconds" && parse_positive(value, navigate_seconds)) {
      // taken
    } else if (args[i - 1] == "--every" && parse_positive(value, show_every_s)) {
      // taken
    } else {
      return usage_error("unexpected argument '" + args[i - 1] + " " + value + "'");
    }
  }
  // Navigation replays a saved plan and needs no trip, so it runs before any of the trip checks.
  if (!navigate_plan.empty()) {
    if (charge_plan || !across.empty() || from || to) return usage_error("--navigate takes a saved plan, not a trip");
    const auto channel = grpc::CreateChannel(server, grpc::InsecureChannelCredentials());
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(120))) {
      std::fprintf(stderr, "Error: no server answered at %s within 120 s\n", server.c_str());
      return 1;
    }
    return navigate(channel, navigate_plan, navigate_seconds, show_every_s);
  }
  if (!charge_plan && (!plan_files.plan.empty() || !plan_files.route_json.empty())) {
    return usage_error("--save-plan and --save-route go with --charge-plan");
  }
  if (!across.empty()) {
    // --across replaces any --from or --to that was given, using points a quarter and three
    // quarters of the way across the grid.
    const auto graph = open_graph(across);
    if (!graph) return 1;
    from = routable_near(*graph, 0.25, 0.25);
    to = routable_near(*graph, 0.75, 0.75);
    if (!from || !to) {
      std::fprintf(stderr, "Error: no routable nodes to pick in %s\n", across.c_str());
      return 1;
    }
  }
  if (!from || !to) return usage_error("give --from and --to, or --across");
  // A charge plan already carries its own maneuvers from the server, so a graph to work them out
  // on is refused.
  if (charge_plan && !maneuvers_graph.empty()) return usage_error("--charge-plan prints its maneuvers itself");
  // Opened before the call, so that a wrong path fails at once.
  std::optional<tolvane_routing::MappedGraph> maneuvers_on;
  if (!maneuvers_graph.empty()) {
    maneuvers_on = open_graph(maneuvers_graph);
    if (!maneuvers_on) return 1;
  }

  // Connect first, so that the time printed is the call's own and not the
  // wait for a server that is still starting.
  const auto channel = grpc::CreateChannel(server, grpc::InsecureChannelCredentials());
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(120))) {
    std::fprintf(stderr, "Error: no server answered at %s within 120 s\n", server.c_str());
    return 1;
  }

  if (charge_plan) return plan_charge_trip(channel, *from, *to, soc_percent, plan_files);

  keplo_router::KeploEvRouteRequest request;
  auto* position = request.mutable_current_position();
  position->set_latitude(from->lat);
  position->set_longitude(from->lon);
  // The fix time is now, in milliseconds since the Unix epoch. The same value is used as the
  // vehicle snapshot time.
  position->set_fix_time_unix_ms(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  request.set_vehicle_can_snapshot_unix_ms(position->fix_time_unix_ms());
  auto* waypoint = request.add_waypoints();
  waypoint->set_latitude(to->lat);
  waypoint->set_longitude(to->lon);
  waypoint->set_label("destination");

  auto stub = keplo_router::KeploEvRoutingService::NewStub(channel);
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
  keplo_router::KeploEvRouteResponse response;
  const auto started = std::chrono::steady_clock::now();
  const grpc::Status status = stub->PlanRoute(&context, request, &response);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!status.ok()) {
    std::fprintf(stderr, "Error: PlanRoute failed: %s\n", status.error_message().c_str());
    return 1;
  }
  const double straight_km =
      tolvane_routing::great_circle_distance_m(from->lat, from->lon, to->lat, to->lon) / 1000.0;
  std::fputs(
      fmt::format(
          "PlanRoute {:.5f},{:.5f} → {:.5f},{:.5f} ({:.1f} km as the crow flies), answered in {:.0f} ms\n",
          from->lat, from->lon, to->lat, to->lon, straight_km, ms)
          .c_str(),
      stdout);
  if (!response.success()) {
    std::fputs(fmt::format("  refused: {}\n", response.message()).c_str(), stdout);
    return 1;
  }
  // The node count is the number of OSM ids the server returned for the route.
  std::fputs(fmt::format("  route: {:.1f} km over {} nodes, {:.1f} kWh, cost {:.0f}\n",
                         response.total_distance_m() / 1000.0, response.osm_node_ids_size(),
                         response.total_energy_wh() / 1000.0, response.route_cost())
                 .c_str(),
             stdout);
  if (maneuvers_on) {
    // The route's OSM ids are mapped to graph nodes first. A failure there names the graph file,
    // since the usual cause is a graph other than the server's.
    const auto nodes = route_nodes(*maneuvers_on, response.osm_node_ids());
    if (!nodes) {
      std::fprintf(stderr, "Error: %s\n",
                   nodes.error().context("maneuvers on {}", maneuvers_graph).to_string().c_str());
      return 1;
    }
    print_maneuvers(keplo_router::build_maneuvers(*maneuvers_on, *nodes));
  }
  return 0;
}

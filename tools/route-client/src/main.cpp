// route-client: asks a running keplo-router-server for a route with the
// PlanRoute call and prints a short summary. For demos and smoke tests.
//
//   route-client --server 127.0.0.1:50052 --from 47.14,9.52 --to 47.05,9.48
//   route-client --server 127.0.0.1:50052 --across graph.bin
//
// --across picks two routable nodes of the graph, a quarter of the way in from
// its south-west and north-east corners, for a long trip.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <keplo_router.grpc.pb.h>

#include <keplo_support/log.hpp>
#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/graph.hpp>

namespace {

constexpr const char* kUsage =
    "Usage: route-client [--server ADDR] (--from LAT,LON --to LAT,LON | --across GRAPH.bin)\n";

struct Position {
  double lat = 0.0;
  double lon = 0.0;
};

bool parse_position(const std::string& text, Position& position) {
  return std::sscanf(text.c_str(), "%lf,%lf", &position.lat, &position.lon) == 2;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "error: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// A routable node near the point a fraction of the way across the grid.
std::optional<Position> routable_near(const tolvane_routing::MappedGraph& graph, double fraction_lat,
                                      double fraction_lon) {
  const double lat = graph.grid_lat0() + fraction_lat * graph.grid_rows() * static_cast<double>(graph.cell_size_deg());
  const double lon = graph.grid_lon0() + fraction_lon * graph.grid_cols() * static_cast<double>(graph.cell_size_deg());
  const auto found =
      graph.find_nearest(lat, lon, 200000.0, [&](std::uint32_t n) { return graph.is_routable_snap_node(n); });
  if (!found) return std::nullopt;
  const auto [node_lat, node_lon] = graph.node_lat_lon(found->node);
  return Position{node_lat, node_lon};
}

}  // namespace

int main(int argc, char** argv) {
  std::string server = "127.0.0.1:50052";
  std::optional<Position> from, to;
  std::string across;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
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
    } else {
      return usage_error("unexpected argument '" + args[i - 1] + " " + value + "'");
    }
  }
  if (!across.empty()) {
    keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
    auto graph = tolvane_routing::MappedGraph::open(across);
    if (!graph) {
      std::fprintf(stderr, "Error: %s\n", graph.error().to_string().c_str());
      return 1;
    }
    from = routable_near(*graph, 0.25, 0.25);
    to = routable_near(*graph, 0.75, 0.75);
    if (!from || !to) {
      std::fprintf(stderr, "Error: no routable nodes to pick in %s\n", across.c_str());
      return 1;
    }
  }
  if (!from || !to) return usage_error("give --from and --to, or --across");

  // Connect first, so that the time printed is the call's own and not the
  // wait for a server that is still starting.
  const auto channel = grpc::CreateChannel(server, grpc::InsecureChannelCredentials());
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(120))) {
    std::fprintf(stderr, "Error: no server answered at %s within 120 s\n", server.c_str());
    return 1;
  }

  keplo_router::KeploEvRouteRequest request;
  auto* position = request.mutable_current_position();
  position->set_latitude(from->lat);
  position->set_longitude(from->lon);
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
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!status.ok()) {
    std::fprintf(stderr, "Error: PlanRoute failed: %s\n", status.error_message().c_str());
    return 1;
  }
  const double straight_km = tolvane_routing::great_circle_distance_m(from->lat, from->lon, to->lat, to->lon) / 1000.0;
  std::fputs(fmt::format("PlanRoute {:.5f},{:.5f} → {:.5f},{:.5f} ({:.1f} km as the crow flies), answered in {:.0f} ms\n",
                         from->lat, from->lon, to->lat, to->lon, straight_km, ms)
                 .c_str(),
             stdout);
  if (!response.success()) {
    std::fputs(fmt::format("  refused: {}\n", response.message()).c_str(), stdout);
    return 1;
  }
  std::fputs(fmt::format("  route: {:.1f} km over {} nodes, {:.1f} kWh, cost {:.0f}\n",
                         response.total_distance_m() / 1000.0, response.osm_node_ids_size(),
                         response.total_energy_wh() / 1000.0, response.route_cost())
                 .c_str(),
             stdout);
  return 0;
}

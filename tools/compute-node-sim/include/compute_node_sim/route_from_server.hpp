#pragma once

// A route to replay, planned by a running routing server: PlanRoute from one
// position to another, its OpenStreetMap node ids turned back into positions
// through the graph file the server routes on.

#include <chrono>
#include <compute_node_sim/drive.hpp>
#include <filesystem>
#include <keplo_support/error.hpp>
#include <string>
#include <vector>

namespace compute_node_sim {

struct RouteRequest {
  std::string server;
  LatLon from;
  LatLon to;
  std::filesystem::path graph;
  // How long to wait for the server to answer the connection.
  std::chrono::seconds connect_timeout{15};
  // How long the planning call may take once connected.
  std::chrono::seconds call_timeout{120};
};

keplo_support::Result<std::vector<LatLon>> fetch_route(const RouteRequest& request);

}  // namespace compute_node_sim

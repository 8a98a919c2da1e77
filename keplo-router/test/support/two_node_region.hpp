#pragma once

// The smallest region the real server starts on: two nodes 1.112 km apart on
// one road driven both ways (OSM ids 1001 and 1002), each node its own cluster
// of the spine overlay; and a PlanRoute request from the first to the second
// with a GPS fix of now.

#include <chrono>
#include <filesystem>

#include <keplo_router.pb.h>
#include <spine_overlay/overlay_writer.hpp>
#include <tolvane_routing/graph_writer.hpp>

namespace keplo_test {

// Writes graph.bin and overlay.bin into `dir`; false when either cannot be written.
inline bool write_two_node_region(const std::filesystem::path& dir) {
  tolvane_routing::GraphDescription road;
  road.nodes = {{47.14, 9.52, 1001}, {47.15, 9.52, 1002}};
  road.edges = {{.from = 0, .to = 1, .length_m = 1112.0}, {.from = 1, .to = 0, .length_m = 1112.0}};
  spine_overlay::OverlayDescription overlay;
  overlay.node_count = 2;
  overlay.edge_count = 2;
  overlay.clusters = {{47.14f, 9.52f, {0}}, {47.15f, 9.52f, {1}}};
  overlay.candidates = {{.entry_node = 0, .exit_node = 1, .cost_car_distance = 1112.0f},
                        {.entry_node = 1, .exit_node = 0, .cost_car_distance = 1112.0f}};
  overlay.adjacency = {{{1, 0}}, {{0, 1}}};
  return tolvane_routing::write_graph(road, dir / "graph.bin").has_value() &&
         spine_overlay::write_overlay(overlay, dir / "overlay.bin").has_value();
}

// From the first node to the second, with a fresh GPS fix (no CAN time).
inline keplo_router::KeploEvRouteRequest plan_route_across_two_nodes() {
  keplo_router::KeploEvRouteRequest request;
  request.mutable_current_position()->set_latitude(47.14);
  request.mutable_current_position()->set_longitude(9.52);
  request.mutable_current_position()->set_fix_time_unix_ms(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  auto* destination = request.add_waypoints();
  destination->set_latitude(47.15);
  destination->set_longitude(9.52);
  return request;
}

}  // namespace keplo_test

/*
 * Turns per-node elevations into per-edge elevation pairs. Values are first clamped into the
 * storable range and counted; then each edge chooses raster values, no value or its tag values,
 * depending on how many of its ends are covered. apply_dem_elevations only samples the rasters in
 * node order and hands the result on.
 */
#include <graph_build/dem_elevation.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace graph_build {

DemElevationStats apply_node_elevations(tolvane_routing::GraphDescription& graph,
                                        std::span<const std::optional<float>> node_elevations_m) {
  DemElevationStats stats;
  // Works on a copy and leaves the caller's span unchanged; the copy must have an entry for every
  // edge's from and to index.
  std::vector<std::optional<float>> stored(node_elevations_m.begin(), node_elevations_m.end());
  for (auto& elevation : stored) {
    if (!elevation) {
      ++stats.nodes_without_elevation;
      continue;
    }
    ++stats.nodes_with_elevation;
    // Example: -12.3 m is stored as 0 m and counted as clamped, and it still counts as a node with
    // elevation.
    const float clamped = std::clamp(*elevation, kLowestStoredElevationM, kHighestStoredElevationM);
    if (clamped != *elevation) ++stats.nodes_clamped;
    elevation = clamped;
  }
  for (auto& edge : graph.edges) {
    const auto& tail = stored[edge.from];
    const auto& head = stored[edge.to];
    if (tail && head) {
      edge.elevation_m = {{*tail, *head}};
      ++stats.edges_with_raster_elevation;
    } else if (tail || head) {
      edge.elevation_m.reset();
    } else if (edge.elevation_m) {
      ++stats.edges_with_tag_elevation;
    }
  }
  return stats;
}

keplo_support::Result<DemElevationStats> apply_dem_elevations(tolvane_routing::GraphDescription& graph,
                                                              ElevationRasters& rasters,
                                                              const ProgressReporter& progress) {
  std::vector<GeoPoint> points;
  points.reserve(graph.nodes.size());
  // Points follow node order, so entry i of the result belongs to node i.
  for (const auto& node : graph.nodes) points.push_back({node.lat, node.lon});
  auto elevations = rasters.elevations_m(points, progress);
  if (!elevations)
    return std::move(elevations.error()).context("sample elevations at {} nodes", points.size());
  return apply_node_elevations(graph, *elevations);
}

}  // namespace graph_build

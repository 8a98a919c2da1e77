/*
 * Turns a path of graph node ids into profiles for display: elevation samples spaced along the
 * travelled distance, and one posted speed per hop. Both functions look up the first edge between
 * consecutive nodes and return nothing for a null graph or a path of fewer than two nodes.
 */
#include <keplo_router/route_profiles.hpp>

namespace keplo_router {

std::vector<ElevationPoint> build_elevation_profile(std::span<const std::uint32_t> path,
                                                    const tolvane_routing::MappedGraph* graph) {
  std::vector<ElevationPoint> samples;
  if (graph == nullptr || path.size() < 2) return samples;
  double along_m = 0.0;
  // Far enough back that the first edge with elevation gets its start sampled.
  double last_sample_m = -500.0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const auto edge_id = graph->first_edge_between(path[i], path[i + 1]);
    // A hop with no edge between its nodes adds no distance, so later samples sit earlier than the
    // true distance along.
    if (!edge_id) continue;
    const tolvane_routing::EdgeRecord edge = graph->edge(*edge_id);
    if (edge.has_elevation) {
      // The start height is sampled only when at least kElevationSampleSpacingM has passed since
      // the last sample, but the end height is always sampled.
      if (along_m - last_sample_m >= kElevationSampleSpacingM) samples.push_back({along_m, edge.elev_from_m});
      along_m += edge.length_m;
      samples.push_back({along_m, edge.elev_to_m});
      last_sample_m = along_m;
    } else {
      along_m += edge.length_m;
    }
  }
  return samples;
}

std::vector<std::uint32_t> build_segment_speeds(std::span<const std::uint32_t> path,
                                                const tolvane_routing::MappedGraph* graph) {
  std::vector<std::uint32_t> speeds;
  if (graph == nullptr || path.size() < 2) return speeds;
  speeds.reserve(path.size() - 1);
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const auto edge_id = graph->first_edge_between(path[i], path[i + 1]);
    // A hop without an edge gets 0, which keeps one speed per hop in step with the path.
    speeds.push_back(edge_id ? graph->edge(*edge_id).maxspeed_kmh : 0u);
  }
  return speeds;
}

}  // namespace keplo_router

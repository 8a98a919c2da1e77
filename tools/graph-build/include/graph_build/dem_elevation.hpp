#pragma once

// Node elevations from elevation rasters written into the graph's edges.
//
// The rasters win wherever they cover a node; the few `ele` tags the importer
// reads are kept only on edges that no raster touches. An edge takes elevation
// from one source for both its ends, never one end from a raster and the other
// from a tag: sparse tag values next to raster values make spikes. So:
// - both end nodes have a raster value: the edge takes those two values;
// - neither has one: the edge keeps what the tags gave it (often nothing);
// - only one has one: the edge has no elevation.
//
// The file stores elevations as unsigned decimetres, 0 to 6553.5 m. Values
// below 0 m (the Dead Sea shore, polders) are stored as 0 m and values above
// 6553.5 m as 6553.5 m; such nodes are counted, so a build over land below sea
// level says that its slopes there are flattened.

#include <cstdint>
#include <graph_build/elevation_rasters.hpp>
#include <keplo_support/error.hpp>
#include <optional>
#include <span>
#include <tolvane_routing/graph_writer.hpp>

namespace graph_build {

inline constexpr float kLowestStoredElevationM = 0.0f;
inline constexpr float kHighestStoredElevationM = 6553.5f;

struct DemElevationStats {
  std::uint64_t nodes_with_elevation = 0;
  // Outside every raster, or on a nodata pixel of each raster covering it.
  std::uint64_t nodes_without_elevation = 0;
  // Below 0 m or above 6553.5 m, stored at the nearest end of that range.
  std::uint64_t nodes_clamped = 0;
  std::uint64_t edges_with_raster_elevation = 0;
  std::uint64_t edges_with_tag_elevation = 0;
};

// `node_elevations_m` holds one entry per graph node.
DemElevationStats apply_node_elevations(tolvane_routing::GraphDescription& graph,
                                        std::span<const std::optional<float>> node_elevations_m);

// Samples the rasters at every graph node and applies the values as above.
keplo_support::Result<DemElevationStats> apply_dem_elevations(tolvane_routing::GraphDescription& graph,
                                                              ElevationRasters& rasters,
                                                              const ProgressReporter& progress = {});

}  // namespace graph_build

#pragma once

// Profiles along a planned path for the driver's display: the elevation and
// the posted speed limit of each stretch.

#include <cstdint>
#include <span>
#include <tolvane_routing/graph.hpp>
#include <vector>

namespace keplo_router {

// Elevation at a distance along the route.
struct ElevationPoint {
  double distance_m = 0.0;
  double elevation_m = 0.0;
  friend bool operator==(const ElevationPoint&, const ElevationPoint&) = default;
};

// Metres of road after which the start of an edge is sampled again.
inline constexpr double kElevationSampleSpacingM = 200.0;

// The end of every edge that carries elevation, and its start where 200 m or
// more of road lie since the last sample. Hops without an edge are skipped
// without advancing the distance. Empty without a graph or for fewer than two nodes.
std::vector<ElevationPoint> build_elevation_profile(std::span<const std::uint32_t> path,
                                                    const tolvane_routing::MappedGraph* graph);

// The posted limit in km/h of every hop, 0 where there is none or the hop has
// no edge. Empty without a graph or for fewer than two nodes.
std::vector<std::uint32_t> build_segment_speeds(std::span<const std::uint32_t> path,
                                                const tolvane_routing::MappedGraph* graph);

}  // namespace keplo_router

#pragma once

// Turning a macro path into roads, and the path helpers every spine route
// uses: joining sequences, loop removal, and the length, energy and
// travel-time sums of a node path.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <spine_overlay/macro_search.hpp>
#include <spine_overlay/overlay.hpp>
#include <tolvane_routing/router.hpp>

namespace spine_overlay {

struct StitchLeg {
  std::vector<std::uint32_t> nodes;
  double length_m = 0.0;
  double cost = 0.0;
  double energy_wh = 0.0;
  double time_s = 0.0;
};

struct SpineRoute {
  std::vector<std::int64_t> osm_ids;
  std::vector<std::uint32_t> nodes;
  double length_m = 0.0;
  double cost = 0.0;
  double energy_wh = 0.0;
  double time_s = 0.0;
};

// Route errors are plain texts: the caller shows them to the driver.
template <typename T>
using TextResult = std::expected<T, std::string>;

// The first sequence followed by the second, without repeating a shared junction element.
std::vector<std::int64_t> concat_osm(std::vector<std::int64_t> first, std::vector<std::int64_t> second);
std::vector<std::uint32_t> concat_u32(std::vector<std::uint32_t> first, std::vector<std::uint32_t> second);
std::vector<std::uint32_t> concat_indices(std::vector<std::uint32_t> first, std::vector<std::uint32_t> second);

// Cuts every loop of three or more hops out of a path, keeping the repeated node once.
void remove_path_loops(std::vector<std::uint32_t>& path);

std::vector<std::int64_t> osm_ids_of(const tolvane_routing::MappedGraph& graph, const std::vector<std::uint32_t>& nodes);

double graph_path_length_m_pub(const tolvane_routing::MappedGraph& graph, const std::vector<std::uint32_t>& nodes);
// 0 for the car profile.
double leg_energy(const tolvane_routing::MappedGraph& graph, const std::vector<std::uint32_t>& nodes,
                  const tolvane_routing::RoutingProfile& profile);
double graph_path_travel_time_s(const tolvane_routing::MappedGraph& graph, const std::vector<std::uint32_t>& nodes,
                                const tolvane_routing::RoutingProfile& profile);
inline double leg_energy_pub(const tolvane_routing::MappedGraph& graph, const std::vector<std::uint32_t>& nodes,
                             const tolvane_routing::RoutingProfile& profile) {
  return leg_energy(graph, nodes, profile);
}
inline double leg_travel_time_pub(const tolvane_routing::MappedGraph& graph, const std::vector<std::uint32_t>& nodes,
                                  const tolvane_routing::RoutingProfile& profile) {
  return graph_path_travel_time_s(graph, nodes, profile);
}

std::string route_err(const tolvane_routing::RouteFindError& error);

TextResult<StitchLeg> route_leg(const tolvane_routing::MappedGraph& graph,
                                const tolvane_routing::RoutingProfile& profile, std::uint32_t from, std::uint32_t to,
                                std::uint64_t max_steps, std::optional<std::int64_t> approach,
                                std::stop_token stop = {});

TextResult<SpineRoute> stitch_spine_route(const tolvane_routing::MappedGraph& graph, const SpineOverlay& overlay,
                                          const tolvane_routing::RoutingProfile& profile, std::uint32_t spine_start,
                                          std::uint32_t spine_end, const std::vector<std::uint32_t>& clusters,
                                          const std::vector<std::uint32_t>& candidates, std::uint64_t max_steps,
                                          std::stop_token stop = {});

}  // namespace spine_overlay

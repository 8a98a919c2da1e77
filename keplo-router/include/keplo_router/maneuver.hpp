#pragma once

// Turn-by-turn guidance: the maneuvers of a routed node path, worked out once
// per planned route, and the window of them a navigation session shows as the
// vehicle moves along. Pure functions of their inputs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <keplo_router.pb.h>

#include <tolvane_routing/graph.hpp>

namespace keplo_router {

// The maneuvers along `path` (graph node ids from origin to destination, as
// the route search returns them), closed by an arrival. A path of fewer than
// two nodes has none; a path whose consecutive nodes are not joined by an edge
// ends with the arrival where the joined part ends.
std::vector<ManeuverInstruction> build_maneuvers(const tolvane_routing::MappedGraph& graph,
                                                 std::span<const std::uint32_t> path);

struct UpcomingWindow {
  std::vector<ManeuverInstruction> maneuvers;
  std::string instruction;
  std::uint32_t next_maneuver_id = 0;
  // Rounded to 10 m below 100 m, to 100 m above.
  double distance_to_next_maneuver_m = 0.0;
};

// The next maneuver after `position_along_route_m` and up to `window_len`
// maneuvers from it on (the next one alone when `window_len` is 0).
UpcomingWindow upcoming_window(std::span<const ManeuverInstruction> maneuvers, double position_along_route_m,
                               std::size_t window_len);

// The instruction text of a kind ("Turn left", ...; "Continue" for anything outside 2..15).
std::string_view maneuver_instruction_text(int kind);

// The kind's text followed by the most telling label of the maneuver: street
// name, road ref, exit ref, destination ref or destination, in that order.
std::string maneuver_instruction(const ManeuverInstruction& maneuver);

}  // namespace keplo_router

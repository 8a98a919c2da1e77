#pragma once

// The point-to-point route search: A* over the road graph for a routing
// profile, in one of three forms chosen by the turn restrictions the graph
// carries — bidirectional node-based without restrictions, edge-based with
// forbidden edge pairs, node-pair based with forbidden OSM-node triples only.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>

namespace tolvane_routing {

inline constexpr std::string_view kRouterLogTarget = "tolvane_routing::router";

struct RouteResult {
  std::vector<std::uint32_t> nodes;  // start ... end; [start] when they are equal
  double cost = 0.0;                 // in the profile's units, penalties included
  std::uint64_t steps = 0;           // heap pops
};

class RouteFindError {
 public:
  // `cancelled`: the caller asked the search to stop; its result is not wanted.
  enum class Kind { no_route, step_budget, cancelled };

  static RouteFindError no_route() { return RouteFindError(Kind::no_route, 0); }
  static RouteFindError step_budget(std::uint64_t max_steps) { return RouteFindError(Kind::step_budget, max_steps); }
  static RouteFindError cancelled() { return RouteFindError(Kind::cancelled, 0); }

  Kind kind() const { return kind_; }
  std::uint64_t max_steps() const { return max_steps_; }
  std::string to_string() const;

  friend bool operator==(const RouteFindError&, const RouteFindError&) = default;

 private:
  RouteFindError(Kind kind, std::uint64_t max_steps) : kind_(kind), max_steps_(max_steps) {}

  Kind kind_;
  std::uint64_t max_steps_;
};

// `approach` is the OSM id of the node the vehicle arrives from at `start`.
// The search looks at `stop` every few thousand steps (and before the first)
// and gives up with a `cancelled` error once a stop is requested.
std::expected<RouteResult, RouteFindError> find_route_with_approach(const MappedGraph& graph, std::uint32_t start,
                                                                    std::uint32_t end, const RoutingProfile& profile,
                                                                    std::uint64_t max_steps,
                                                                    std::optional<std::int64_t> approach,
                                                                    std::stop_token stop = {});

// The nodes reachable from `node` over restricted-access edges (classes 1 to 4),
// at most 10000 of them: where a trip may use such roads without penalty.
std::vector<std::uint32_t> private_island_from(const MappedGraph& graph, std::uint32_t node);

}  // namespace tolvane_routing

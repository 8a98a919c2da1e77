#pragma once

// What the three forms of the route search share: private islands, the edge
// admission and access-penalty rule, and the profile-independent signatures
// of the searches themselves.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <vector>

#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/router.hpp>
#include <tolvane_routing/search_adjacency.hpp>

namespace tolvane_routing::router_detail {

inline constexpr double kUnreached = std::numeric_limits<double>::max();

// The start's and the end's private islands, as sorted node lists.
class Islands {
 public:
  Islands(const MappedGraph& graph, std::uint32_t start, std::uint32_t end)
      : start_(sorted(private_island_from(graph, start))), end_(sorted(private_island_from(graph, end))) {}

  // An edge touching either island is part of the trip's first or last stretch.
  bool is_terminus(std::uint32_t u, std::uint32_t v) const {
    return contains(start_, u) || contains(start_, v) || contains(end_, u) || contains(end_, v);
  }

 private:
  static std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> nodes) {
    std::ranges::sort(nodes);
    return nodes;
  }
  static bool contains(const std::vector<std::uint32_t>& nodes, std::uint32_t node) {
    return std::ranges::binary_search(nodes, node);
  }

  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> end_;
};

// The cost of using edge u → v with profile cost `cost`, access penalty
// included, or none when the edge may not be used.
inline std::optional<double> admitted_cost(float cost, std::uint8_t access, const Islands& islands, std::uint32_t u,
                                           std::uint32_t v) {
  if (cost >= kImpassableCost) return std::nullopt;
  switch (access) {
    case 0:
      return static_cast<double>(cost);
    case 1:
    case 2:
    case 3:
      // Restricted roads away from the trip's ends cost ten times as much.
      return islands.is_terminus(u, v) ? static_cast<double>(cost)
                                       : static_cast<double>(cost) + static_cast<double>(9.0f * cost);
    case 4:
      if (islands.is_terminus(u, v)) return static_cast<double>(cost);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

template <typename Profile>
float edge_cost(const Profile& profile, const SearchEdge& edge) {
  return profile.compute_cost_inline(edge);
}

// Whether admitted_cost could admit an edge of this profile cost and access
// class for some trip: passable, and of a class it opens at least at a trip's ends.
inline bool could_drive(float cost, std::uint8_t access) { return cost < kImpassableCost && access <= 4; }
template <typename Profile>
bool could_drive(const Profile& profile, const SearchEdge& edge) {
  return could_drive(edge_cost(profile, edge), edge.access);
}

// The arcs prepared with the graph, when they were prepared for this profile.
template <typename Profile>
const SearchAdjacency* prepared_arcs(const MappedGraph& graph, const Profile& profile) {
  const SearchAdjacency* prepared = graph.search_adjacency();
  return prepared != nullptr && prepared->serves(profile) ? prepared : nullptr;
}

// A node's out-edges as the restricted searches read them: visit(edge, target,
// cost, access) in edge order, from the prepared arcs when there are some for
// this profile and from the edge records otherwise.
template <typename Profile>
class OutEdges {
 public:
  OutEdges(const MappedGraph& graph, const Profile& profile)
      : graph_(graph), profile_(profile), prepared_(prepared_arcs(graph, profile)) {}

  template <typename Visit>
  void each(std::uint32_t node, const Visit& visit) const {
    if (prepared_ != nullptr) {
      std::uint32_t e = prepared_->first_arc(false, node);
      for (const SearchArc arc : prepared_->out_arcs(node)) visit(e++, arc.node(), arc.cost, arc.access());
      return;
    }
    for (const std::uint32_t e : graph_.out_edges(node)) {
      const SearchEdge edge = graph_.search_edge(e);
      visit(e, edge.target, edge_cost(profile_, edge), edge.access);
    }
  }

 private:
  const MappedGraph& graph_;
  const Profile& profile_;
  const SearchAdjacency* prepared_;
};

using SearchOutcome = std::expected<RouteResult, RouteFindError>;

// How often, in steps, a search looks whether its caller has given up: rare
// enough to cost nothing measurable, often enough to stop within milliseconds.
inline constexpr std::uint64_t kStopCheckSteps = 4096;
inline bool stop_requested_at(std::uint64_t steps, const std::stop_token& stop) {
  return steps % kStopCheckSteps == 0 && stop.stop_requested();
}

template <typename Profile>
SearchOutcome bidirectional_search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                   const Profile& profile, std::uint64_t max_steps, const std::stop_token& stop);

template <typename Profile>
SearchOutcome edge_state_search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                const Profile& profile, std::uint64_t max_steps,
                                std::optional<std::int64_t> approach, const std::stop_token& stop);

template <typename Profile>
SearchOutcome node_pair_search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                               const Profile& profile, std::uint64_t max_steps, std::optional<std::int64_t> approach,
                               const std::stop_token& stop);

// The profile's A* estimate from any node toward one target node, with
// positions read from the graph or from anything else that has node_lat_lon.
template <typename Profile, typename Positions = MappedGraph>
class HeuristicTo {
 public:
  HeuristicTo(const Positions& positions, const Profile& profile, std::uint32_t target)
      : positions_(positions), profile_(profile), target_(target_position(positions, target)) {}

  double operator()(std::uint32_t node) const {
    const auto [lat, lon] = positions_.node_lat_lon(node);
    if constexpr (requires { positions_.node_cos_lat(node); }) {
      return profile_.heuristic(target_.distance_from_m(lat, lon, positions_.node_cos_lat(node)));
    } else {
      return profile_.heuristic(target_.distance_from_m(lat, lon));
    }
  }

 private:
  static GreatCircleTarget target_position(const Positions& positions, std::uint32_t node) {
    const auto [lat, lon] = positions.node_lat_lon(node);
    return GreatCircleTarget(lat, lon);
  }

  const Positions& positions_;
  const Profile& profile_;
  GreatCircleTarget target_;
};

// The heuristic of each node computed at most once per search, for searches
// that reach a node in several states (one per incoming edge or previous
// node). The per-node array belongs to the thread and is reused: a stamp
// tells which entries the current search wrote.
template <typename Profile>
class CachedHeuristic {
 public:
  CachedHeuristic(const MappedGraph& graph, const Profile& profile, std::uint32_t target)
      : estimate_(graph, profile, target), cache_(thread_cache()) {
    cache_.begin(graph.node_count());
  }

  double operator()(std::uint32_t node) const {
    if (cache_.stamps[node] == cache_.generation) return cache_.values[node];
    const double value = estimate_(node);
    cache_.stamps[node] = cache_.generation;
    cache_.values[node] = value;
    return value;
  }

 private:
  struct Cache {
    std::vector<double> values;
    std::vector<std::uint32_t> stamps;
    std::uint32_t generation = 0;

    void begin(std::uint32_t node_count) {
      if (stamps.size() != node_count || generation == UINT32_MAX) {
        values.assign(node_count, 0.0);
        stamps.assign(node_count, 0);
        generation = 0;
      }
      ++generation;
    }
  };
  static Cache& thread_cache() {
    thread_local Cache cache;
    return cache;
  }

  HeuristicTo<Profile> estimate_;
  Cache& cache_;
};

}  // namespace tolvane_routing::router_detail

#pragma once

// The turn rules of the searches on graphs with turn restrictions: forbidden
// edge pairs, forbidden OSM-node triples and the U-turn penalty, and the
// tolerances with which those searches compare costs.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "router_common.hpp"

namespace tolvane_routing::router_detail {

inline constexpr double kStaleSlack = 1e-9;
inline constexpr double kImprovement = 1e-12;
inline constexpr double kUTurnPenalty = 500.0;
inline constexpr std::int64_t kNoApproach = std::numeric_limits<std::int64_t>::min();

// The node whose out-edge range holds `edge`.
inline std::uint32_t tail_of(const MappedGraph& graph, std::uint32_t edge) {
  std::uint32_t low = 0;
  std::uint32_t high = graph.node_count();  // first_out(high) > edge is known for high = node_count
  while (high - low > 1) {
    const std::uint32_t mid = low + (high - low) / 2;
    if (graph.first_out(mid) <= edge) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low;
}

// The U-turn rule at one expanded state: 500 for leaving by an edge that
// turns back by more than 150° from the arriving one, at a junction of three
// or more ways out. The arriving bearing and the node's trigonometry are
// worked out once per state instead of once per edge.
class UTurnRule {
 public:
  UTurnRule(const MappedGraph& graph, std::uint32_t previous, std::uint32_t node) : graph_(graph) {
    if (previous == kNoNode || graph.out_degree(node) < 3) return;
    const auto [previous_lat, previous_lon] = graph.node_lat_lon(previous);
    const auto [node_lat, node_lon] = graph.node_lat_lon(node);
    arriving_ = initial_bearing_deg(previous_lat, previous_lon, node_lat, node_lon);
    from_node_.emplace(node_lat, node_lon);
  }

  double penalty(std::uint32_t next) const {
    if (!from_node_) return 0.0;
    const auto [next_lat, next_lon] = graph_.node_lat_lon(next);
    double diff = std::fmod(std::fabs(arriving_ - from_node_->to(next_lat, next_lon)), 360.0);
    if (diff > 180.0) diff = 360.0 - diff;
    return diff > 150.0 ? kUTurnPenalty : 0.0;
  }

 private:
  const MappedGraph& graph_;
  // Only where the rule applies: a state with an incoming edge at a junction.
  std::optional<BearingFrom> from_node_;
  double arriving_ = 0.0;
};

// Forbidden turns are sorted lists; a search finds the few that begin with
// the state's incoming edge (or previous and current node) once per state, so
// that each out-edge is checked against that short, usually empty, range.
inline std::span<const RestrictionPair> pairs_after(const MappedGraph& graph, std::uint32_t in_edge) {
  if (in_edge == kNoEdge) return {};
  return std::ranges::equal_range(graph.restriction_pairs(), in_edge, {}, &RestrictionPair::from_edge);
}
inline bool forbids(std::span<const RestrictionPair> pairs, std::uint32_t to_edge) {
  return !pairs.empty() && std::ranges::binary_search(pairs, to_edge, {}, &RestrictionPair::to_edge);
}

inline std::span<const RestrictionTriple> triples_after(const MappedGraph& graph, std::int64_t from_osm,
                                                 std::int64_t via_osm) {
  return std::ranges::equal_range(graph.restriction_triples(), std::pair{from_osm, via_osm}, {},
                                  [](const RestrictionTriple& t) { return std::pair{t.from_osm, t.via_osm}; });
}
inline bool forbids(std::span<const RestrictionTriple> triples, std::int64_t to_osm) {
  return !triples.empty() && std::ranges::binary_search(triples, to_osm, {}, &RestrictionTriple::to_osm);
}

// The turns forbidden after arriving at `node` by `in_edge` (kNoEdge at the
// start without a known approach edge) from `previous`: the forbidden pairs
// that begin with the edge, and the forbidden triples that begin with the
// previous node, or at the start with the approach's OSM id.
class ForbiddenTurns {
 public:
  ForbiddenTurns(const MappedGraph& graph, std::uint32_t in_edge, std::uint32_t previous, std::uint32_t node,
                 bool at_start, std::optional<std::int64_t> approach)
      : graph_(graph), pairs_(pairs_after(graph, in_edge)) {
    if (graph.restriction_triples().empty()) return;
    const std::int64_t node_osm = graph.osm_node_id(node);
    if (in_edge != kNoEdge) {
      triples_ = triples_after(graph, graph.osm_node_id(previous), node_osm);
    } else if (at_start && approach) {
      triples_ = triples_after(graph, *approach, node_osm);
    }
  }

  bool forbid(std::uint32_t edge, std::uint32_t next) const {
    return forbids(pairs_, edge) || (!triples_.empty() && forbids(triples_, graph_.osm_node_id(next)));
  }

 private:
  const MappedGraph& graph_;
  std::span<const RestrictionPair> pairs_;
  std::span<const RestrictionTriple> triples_;
};

}  // namespace tolvane_routing::router_detail

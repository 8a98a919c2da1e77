// The two searches for graphs with turn restrictions. With forbidden edge
// pairs the state is (node, incoming edge) so a turn can be judged by the edge
// it comes from; with forbidden OSM-node triples only, the state is (previous
// node's OSM id, node).

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "flat_state_map.hpp"
#include "router_common.hpp"
#include "search_heap.hpp"
#include "turn_rules.hpp"

namespace tolvane_routing::router_detail {
namespace {

// Records `candidate` as the cost of `next` (reached from `from`) when it is the
// first finite cost or improves the known one, and then queues `entry`.
template <typename Map, typename State, typename Heap, typename Entry>
void relax(Map& states, Heap& heap, const State& next, const State& from, double candidate, const Entry& entry) {
  // find_or_insert stores the proposal for a new state. A new state is queued when its cost is
  // finite; a known one is queued only when the candidate beats the stored cost by more than
  // kImprovement, so near-equal costs do not queue it again.
  bool inserted = false;
  auto& value = states.find_or_insert(next, {candidate, from}, inserted);
  if (inserted ? std::isfinite(candidate) : candidate < value.dist - kImprovement) {
    value = {candidate, from};
    heap.push(entry);
  }
}

// ---- Edge-state search ----

struct EdgeState {
  std::uint32_t node;
  std::uint32_t in_edge;  // kNoEdge at the start without a known approach
  friend bool operator==(const EdgeState&, const EdgeState&) = default;
};
struct EdgeStateHash {
  std::size_t operator()(const EdgeState& s) const {
    // The edge goes in the high 32 bits and the node in the low bits, so distinct states give
    // distinct 64-bit inputs to mix64.
    return mix64((std::uint64_t{s.in_edge} << 32) | s.node);
  }
};

struct EdgeHeapEntry {
  double f;
  double g;
  EdgeState state;
};
// Smallest f first, ties in any order.
struct EdgeHeapBefore {
  bool operator()(const EdgeHeapEntry& a, const EdgeHeapEntry& b) const { return a.f < b.f; }
};

using EdgeStateMap = FlatStateMap<EdgeState, EdgeStateHash, EdgeState{kNoNode, kNoEdge}>;
static_assert(EdgeStateMap::slot_bytes() == 32, "two edge states to a cache line");

EdgeStateMap& edge_state_map() {
  // There is one map per thread, reused across searches; each search clears it first, and
  // TrimOnExit acts when the search returns.
  thread_local EdgeStateMap map;
  return map;
}

// ---- Node-pair search ----

struct PairState {
  std::int64_t previous_osm;
  std::uint32_t node;
  friend bool operator==(const PairState&, const PairState&) = default;
};
struct PairStateHash {
  std::size_t operator()(const PairState& s) const {
    return mix64(static_cast<std::uint64_t>(s.previous_osm) * 0x9E3779B97F4A7C15ull ^ s.node);
  }
};

struct PairHeapEntry {
  PairState state;
  double f;
  double g;
};
// Smallest f first; among equal f the larger node, then the larger previous OSM id.
struct PairHeapBefore {
  bool operator()(const PairHeapEntry& a, const PairHeapEntry& b) const {
    if (a.f != b.f) return a.f < b.f;
    if (a.state.node != b.state.node) return a.state.node > b.state.node;
    return a.state.previous_osm > b.state.previous_osm;
  }
};

using PairStateMap = FlatStateMap<PairState, PairStateHash, PairState{kNoApproach, kNoNode}>;

PairStateMap& pair_state_map() {
  thread_local PairStateMap map;
  return map;
}

}  // namespace

template <typename Profile>
SearchOutcome edge_state_search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                const Profile& profile, std::uint64_t max_steps,
                                std::optional<std::int64_t> approach, const std::stop_token& stop) {
  // The islands feed admitted_cost, and the cached heuristic serves the many states that share one
  // node.
  const Islands islands(graph, start, end);
  const CachedHeuristic<Profile> h(graph, profile, end);
  const OutEdges<Profile> out_edges(graph, profile);

  std::uint32_t start_in = kNoEdge;
  // An approach OSM id that matches no incoming edge of start leaves the start without a known
  // incoming edge.
  if (approach) start_in = graph.incoming_edge_idx_from_source_osm(start, *approach).value_or(kNoEdge);
  const EdgeState start_state{start, start_in};

  auto& states = edge_state_map();
  states.clear();
  const TrimOnExit trim(states);
  bool inserted = false;
  // Seeds the start with cost 0 and no parent; every later state's parent chain ends here.
  states.find_or_insert(start_state, {0.0, states.no_parent()}, inserted);
  SearchHeap<EdgeHeapEntry, EdgeHeapBefore> heap;
  heap.push({h(start), 0.0, start_state});

  std::uint64_t steps = 0;
  for (;;) {
    // An empty heap means every reachable state was settled without reaching end. The budget
    // counts popped entries, stale ones included, and stop is polled once every kStopCheckSteps
    // steps.
    if (heap.empty()) return std::unexpected(RouteFindError::no_route());
    if (steps >= max_steps) return std::unexpected(RouteFindError::step_budget(max_steps));
    if (stop_requested_at(steps, stop)) return std::unexpected(RouteFindError::cancelled());
    const EdgeHeapEntry current = heap.pop();
    ++steps;
    const auto* known = states.find(current.state);
    // An entry queued before its state's cost was lowered is stale and is skipped; kStaleSlack
    // lets entries within rounding of the stored cost through.
    if (known != nullptr && current.g > known->dist + kStaleSlack) continue;

    const std::uint32_t node = current.state.node;
    if (node == end) {
      // A trip to its own node is one node long, at the cost popped, which is 0 for the seed.
      if (start == end) return RouteResult{{start}, current.g, steps};
      std::vector<std::uint32_t> nodes{end};
      EdgeState walk = current.state;
      // Walks parent states back from end, recording each state's node until the parent lies at
      // start. A missing state or parent, or a chain longer than the edge count plus one, ends in
      // no_route rather than looping.
      for (;;) {
        const auto* value = states.find(walk);
        if (value == nullptr || !value->has_parent() || nodes.size() > graph.edge_count() + 1) {
          return std::unexpected(RouteFindError::no_route());
        }
        walk = value->parent;
        if (walk.node == start) break;
        nodes.push_back(walk.node);
      }
      nodes.push_back(start);
      std::ranges::reverse(nodes);
      return RouteResult{std::move(nodes), current.g, steps};
    }

    const std::uint32_t in_edge = current.state.in_edge;
    // The tail of the incoming edge is the node of the state it was reached
    // from; only the start's approach edge needs looking up.
    std::uint32_t previous = kNoNode;
    if (in_edge != kNoEdge) {
      // The parent state's node is the tail of in_edge; only the seeded start, whose approach edge
      // has no parent state, needs tail_of.
      previous = known != nullptr && known->has_parent() ? known->parent.node : tail_of(graph, in_edge);
    }
    // Built per popped state from its incoming edge and previous node, with the start flagged and
    // given the approach.
    const ForbiddenTurns forbidden(graph, in_edge, previous, node, node == start, approach);
    const UTurnRule u_turn(graph, previous, node);
    out_edges.each(node, [&](std::uint32_t e, std::uint32_t next, float cost, std::uint8_t access) {
      // Impassable edges are dropped before the turn and access checks.
      if (cost >= kImpassableCost) return;
      if (forbidden.forbid(e, next)) return;
      const auto admitted = admitted_cost(cost, access, islands, node, next);
      if (!admitted) return;
      const double turn = u_turn.penalty(next);
      // The cost so far, plus the edge cost with any access penalty, plus the U-turn penalty for
      // this turn.
      const double candidate = current.g + *admitted + turn;
      // The new state keeps the edge it came in on, so one node reached over two edges is two
      // states.
      const EdgeState next_state{next, e};
      relax(states, heap, next_state, current.state, candidate,
            EdgeHeapEntry{candidate + h(next), candidate, next_state});
    });
  }
}

template <typename Profile>
SearchOutcome node_pair_search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                               const Profile& profile, std::uint64_t max_steps, std::optional<std::int64_t> approach,
                               const std::stop_token& stop) {
  const Islands islands(graph, start, end);
  const CachedHeuristic<Profile> h(graph, profile, end);
  const OutEdges<Profile> out_edges(graph, profile);

  // Without an approach, the start's previous id is kNoApproach.
  const PairState start_state{approach.value_or(kNoApproach), start};
  auto& states = pair_state_map();
  states.clear();
  const TrimOnExit trim(states);
  bool inserted = false;
  states.find_or_insert(start_state, {0.0, states.no_parent()}, inserted);
  SearchHeap<PairHeapEntry, PairHeapBefore> heap;
  heap.push({start_state, h(start), 0.0});

  std::uint64_t steps = 0;
  for (;;) {
    if (heap.empty()) return std::unexpected(RouteFindError::no_route());
    if (steps >= max_steps) return std::unexpected(RouteFindError::step_budget(max_steps));
    if (stop_requested_at(steps, stop)) return std::unexpected(RouteFindError::cancelled());
    const PairHeapEntry current = heap.pop();
    ++steps;
    const auto* known = states.find(current.state);
    // Same stale-entry rule as in the edge-state search.
    if (known != nullptr && current.g > known->dist + kStaleSlack) continue;

    const std::uint32_t node = current.state.node;
    if (node == end) {
      std::vector<std::uint32_t> nodes;
      PairState walk = current.state;
      // Walks back from the end state, pushing each state's node, end included, until it reaches
      // the seeded start state; start is appended afterwards. It uses the same guards as the
      // edge-state walk.
      while (!(walk == start_state)) {
        nodes.push_back(walk.node);
        const auto* value = states.find(walk);
        if (value == nullptr || !value->has_parent() || nodes.size() > graph.edge_count() + 1) {
          return std::unexpected(RouteFindError::no_route());
        }
        walk = value->parent;
      }
      nodes.push_back(start);
      std::ranges::reverse(nodes);
      return RouteResult{std::move(nodes), current.g, steps};
    }

    const std::int64_t node_osm = graph.osm_node_id(node);
    // The triples that begin with (previous OSM id, this node's OSM id); a next node whose OSM id
    // completes one of them is forbidden.
    const std::span<const RestrictionTriple> forbidden = triples_after(graph, current.state.previous_osm, node_osm);
    // The edge index is unused, because this state records nodes, not edges, and no U-turn penalty
    // is applied here.
    out_edges.each(node, [&](std::uint32_t, std::uint32_t next, float cost, std::uint8_t access) {
      if (cost >= kImpassableCost) return;
      if (forbids(forbidden, graph.osm_node_id(next))) return;
      const auto admitted = admitted_cost(cost, access, islands, node, next);
      if (!admitted) return;
      const double candidate = current.g + *admitted;
      // The next state remembers this node's OSM id, which is what the triples name.
      const PairState next_state{node_osm, next};
      relax(states, heap, next_state, current.state, candidate,
            PairHeapEntry{next_state, candidate + h(next), candidate});
    });
  }
}

// Explicit instantiations for EvProfile and CarProfile let the template bodies stay in this file.
template SearchOutcome edge_state_search(const MappedGraph&, std::uint32_t, std::uint32_t, const EvProfile&,
                                         std::uint64_t, std::optional<std::int64_t>, const std::stop_token&);
template SearchOutcome edge_state_search(const MappedGraph&, std::uint32_t, std::uint32_t, const CarProfile&,
                                         std::uint64_t, std::optional<std::int64_t>, const std::stop_token&);
template SearchOutcome node_pair_search(const MappedGraph&, std::uint32_t, std::uint32_t, const EvProfile&,
                                        std::uint64_t, std::optional<std::int64_t>, const std::stop_token&);
template SearchOutcome node_pair_search(const MappedGraph&, std::uint32_t, std::uint32_t, const CarProfile&,
                                        std::uint64_t, std::optional<std::int64_t>, const std::stop_token&);

}  // namespace tolvane_routing::router_detail

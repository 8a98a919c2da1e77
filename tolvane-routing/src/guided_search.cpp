// The route search steered by landmark distances. It answers exactly what
// the three reference searches define (same costs, same admission and turn
// rules), but its estimate of the cost still to go comes from the landmark
// table, which is far tighter than the straight line, so it looks at a small
// part of what they look at. States are indexed, not hashed: a node when the
// graph has no turn restrictions, the arriving edge when it has.

#include <algorithm>
#include <cmath>
#include <span>

#include <tolvane_routing/landmarks.hpp>

#include "guided_search.hpp"
#include "paged_states.hpp"
#include "search_heap.hpp"
#include "turn_rules.hpp"

namespace tolvane_routing::router_detail {
namespace {

struct GuidedEntry {
  double f;
  double g;
  std::uint32_t state;
  std::uint32_t node;
};
struct GuidedBefore {
  bool operator()(const GuidedEntry& a, const GuidedEntry& b) const { return a.f < b.f; }
};

// A search's working memory, kept by the thread between searches.
struct GuidedWorkspace {
  PagedStates states;
  SearchHeap<GuidedEntry, GuidedBefore> heap;
};
GuidedWorkspace& workspace() {
  thread_local GuidedWorkspace space;
  return space;
}

// Pages a thread keeps after a search: 64 MiB of slots.
constexpr std::size_t kKeptPages = 4096;

class Trim {
 public:
  explicit Trim(GuidedWorkspace& space) : space_(space) {}
  ~Trim() {
    space_.states.trim(kKeptPages);
    space_.heap.clear();
  }
  Trim(const Trim&) = delete;
  Trim& operator=(const Trim&) = delete;

 private:
  GuidedWorkspace& space_;
};

// No turn restrictions: states are nodes, as in the bidirectional search.
template <typename Profile>
SearchOutcome node_search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end, const Profile& profile,
                          std::uint64_t max_steps, const std::stop_token& stop, const LandmarkTable& landmarks) {
  const Islands islands(graph, start, end);
  const LandmarkBound h(landmarks, end);
  const OutEdges<Profile> out_edges(graph, profile);
  GuidedWorkspace& space = workspace();
  const Trim trim(space);
  PagedStates& states = space.states;
  states.begin(graph.node_count());
  states.touch(start).dist = 0.0;
  space.heap.push({h(start), 0.0, start, start});

  std::uint64_t steps = 0;
  for (;;) {
    if (space.heap.empty()) return std::unexpected(RouteFindError::no_route());
    if (steps >= max_steps) return std::unexpected(RouteFindError::step_budget(max_steps));
    if (stop_requested_at(steps, stop)) return std::unexpected(RouteFindError::cancelled());
    const GuidedEntry current = space.heap.pop();
    ++steps;
    const std::uint32_t node = current.node;
    if (current.g > states.find(node)->dist + kStaleSlack) continue;
    if (node == end) {
      std::vector<std::uint32_t> nodes{end};
      for (std::uint32_t walk = end; walk != start;) {
        walk = states.find(walk)->parent;
        if (walk == PagedStates::kNoParent || nodes.size() > graph.node_count()) {
          return std::unexpected(RouteFindError::no_route());
        }
        nodes.push_back(walk);
      }
      std::ranges::reverse(nodes);
      return RouteResult{std::move(nodes), current.g, steps};
    }
    out_edges.each(node, [&](std::uint32_t, std::uint32_t next, float cost, std::uint8_t access) {
      const auto admitted = admitted_cost(cost, access, islands, node, next);
      if (!admitted) return;
      const double candidate = current.g + *admitted;
      PagedStates::Slot& slot = states.touch(next);
      if (!(candidate < slot.dist - kImprovement)) return;
      const double estimate = h(next);
      if (estimate == std::numeric_limits<double>::infinity()) return;
      slot.dist = candidate;
      slot.parent = node;
      space.heap.push({candidate + estimate, candidate, next, next});
    });
  }
}

// Turn restrictions: a state is the edge the car arrived by (the node is its
// head), plus one state for the start reached by no known edge. With
// forbidden edge pairs the turn rules of the edge-state search apply, U-turn
// penalty included; with OSM-node triples only, those of the node-pair search.
template <typename Profile>
SearchOutcome edge_search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end, const Profile& profile,
                          std::uint64_t max_steps, std::optional<std::int64_t> approach, const std::stop_token& stop,
                          const LandmarkTable& landmarks) {
  const bool pair_rules = !graph.restriction_pairs().empty();
  const Islands islands(graph, start, end);
  const LandmarkBound h(landmarks, end);
  const OutEdges<Profile> out_edges(graph, profile);

  const std::uint32_t no_edge_state = graph.edge_count();
  std::uint32_t start_state = no_edge_state;
  if (approach) start_state = graph.incoming_edge_idx_from_source_osm(start, *approach).value_or(no_edge_state);
  const auto node_of = [&](std::uint32_t state) {
    return state == no_edge_state ? start : graph.edge_target(state);
  };

  GuidedWorkspace& space = workspace();
  const Trim trim(space);
  PagedStates& states = space.states;
  states.begin(std::size_t{graph.edge_count()} + 1);
  states.touch(start_state).dist = 0.0;
  space.heap.push({h(start), 0.0, start_state, start});

  std::uint64_t steps = 0;
  for (;;) {
    if (space.heap.empty()) return std::unexpected(RouteFindError::no_route());
    if (steps >= max_steps) return std::unexpected(RouteFindError::step_budget(max_steps));
    if (stop_requested_at(steps, stop)) return std::unexpected(RouteFindError::cancelled());
    const GuidedEntry current = space.heap.pop();
    ++steps;
    const PagedStates::Slot& known = *states.find(current.state);
    if (current.g > known.dist + kStaleSlack) continue;
    const std::uint32_t node = current.node;

    if (node == end) {
      // Walked back as each reference search walks: with pair rules up to
      // the first state at the start, otherwise up to the start state.
      std::vector<std::uint32_t> nodes{end};
      std::uint32_t walk = current.state;
      for (;;) {
        if (!pair_rules && walk == start_state) break;
        const PagedStates::Slot* slot = states.find(walk);
        if (slot == nullptr || slot->parent == PagedStates::kNoParent || nodes.size() > graph.edge_count() + 1) {
          return std::unexpected(RouteFindError::no_route());
        }
        walk = slot->parent;
        if (pair_rules && node_of(walk) == start) break;
        if (!pair_rules && walk == start_state) break;
        nodes.push_back(node_of(walk));
      }
      nodes.push_back(start);
      std::ranges::reverse(nodes);
      return RouteResult{std::move(nodes), current.g, steps};
    }

    const std::uint32_t in_edge = current.state == no_edge_state ? kNoEdge : current.state;
    std::uint32_t previous = kNoNode;
    if (in_edge != kNoEdge) {
      previous = known.parent != PagedStates::kNoParent ? node_of(known.parent) : tail_of(graph, in_edge);
    }
    const ForbiddenTurns forbidden(graph, in_edge, previous, node, node == start, approach);
    const UTurnRule u_turn(graph, pair_rules ? previous : kNoNode, node);
    out_edges.each(node, [&](std::uint32_t e, std::uint32_t next, float cost, std::uint8_t access) {
      if (cost >= kImpassableCost) return;
      if (forbidden.forbid(e, next)) return;
      const auto admitted = admitted_cost(cost, access, islands, node, next);
      if (!admitted) return;
      const double candidate = current.g + *admitted + u_turn.penalty(next);
      PagedStates::Slot& slot = states.touch(e);
      if (!(candidate < slot.dist - kImprovement)) return;
      const double estimate = h(next);
      if (estimate == std::numeric_limits<double>::infinity()) return;
      slot.dist = candidate;
      slot.parent = current.state;
      space.heap.push({candidate + estimate, candidate, e, next});
    });
  }
}

}  // namespace

template <typename Profile>
SearchOutcome guided_search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end, const Profile& profile,
                            std::uint64_t max_steps, std::optional<std::int64_t> approach, const std::stop_token& stop,
                            const LandmarkTable& landmarks) {
  if (graph.restriction_pairs().empty() && graph.restriction_triples().empty()) {
    return node_search(graph, start, end, profile, max_steps, stop, landmarks);
  }
  return edge_search(graph, start, end, profile, max_steps, approach, stop, landmarks);
}

template SearchOutcome guided_search(const MappedGraph&, std::uint32_t, std::uint32_t, const EvProfile&,
                                     std::uint64_t, std::optional<std::int64_t>, const std::stop_token&,
                                     const LandmarkTable&);
template SearchOutcome guided_search(const MappedGraph&, std::uint32_t, std::uint32_t, const CarProfile&,
                                     std::uint64_t, std::optional<std::int64_t>, const std::stop_token&,
                                     const LandmarkTable&);

}  // namespace tolvane_routing::router_detail

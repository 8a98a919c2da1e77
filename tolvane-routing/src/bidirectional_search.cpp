// Bidirectional A* for graphs without turn restrictions. Per-thread node
// arrays are reused across queries: a generation stamp tells whether a node's
// entry belongs to the current search, so nothing is cleared per call and the
// results are those of a fresh search.

#include <algorithm>
#include <cmath>
#include <limits>

#include <keplo_support/log.hpp>

#include "router_common.hpp"
#include "search_heap.hpp"

namespace tolvane_routing::router_detail {
namespace {

namespace log = keplo_support::log;

constexpr std::uint64_t kPostMeetingExpansions = 1'200'000;

enum Side : std::uint8_t { kForward = 0, kBackward = 1 };

struct HeapEntry {
  double key;
  std::uint32_t node;
  // Where the node's arcs on this side start, when the search reads prepared
  // arcs: their loading can start as soon as the entry reaches the top.
  std::uint32_t first_arc;
};
// Min-heap on the key alone.
struct KeyFirst {
  bool operator()(const HeapEntry& a, const HeapEntry& b) const { return a.key < b.key; }
};
using Heap = SearchHeap<HeapEntry, KeyFirst>;

// Both directions' search state over every node. A node's forward and
// backward entries sit side by side: expanding a node on one side reads the
// other side's distance there, and both then come in one cache line.
class SearchState {
 public:
  void begin(std::uint32_t node_count) {
    if (nodes_.size() != node_count || generation_ >= kMaxGeneration) {
      nodes_.assign(node_count, Entry{});
      heuristics_.assign(node_count, Heuristics{});
      generation_ = 0;
    }
    generation_ += 2;  // the low bit marks closed nodes
    heaps_[kForward].clear();
    heaps_[kBackward].clear();
  }

  double dist(Side side, std::uint32_t n) const { return reached(side, n) ? nodes_[n].dist[side] : kUnreached; }
  // The heuristic is computed once per node and search: a node is often pushed more than once.
  template <typename Estimate>
  double heuristic(Side side, std::uint32_t n, const Estimate& estimate) const {
    return reached(side, n) ? heuristics_[n].toward[side] : estimate(n);
  }
  std::uint32_t parent(Side side, std::uint32_t n) const { return reached(side, n) ? nodes_[n].parent[side] : kNoNode; }
  bool closed(Side side, std::uint32_t n) const { return nodes_[n].stamp[side] == generation_ + 1; }

  // A node reached before keeps its heuristic, which is the one passed here:
  // only the first reach writes it, saving a store to another cache line.
  void set(Side side, std::uint32_t n, double dist, std::uint32_t parent, double heuristic) {
    Entry& entry = nodes_[n];
    if (entry.stamp[side] < generation_) {
      entry.stamp[side] = generation_;
      heuristics_[n].toward[side] = heuristic;
    }
    entry.dist[side] = dist;
    entry.parent[side] = parent;
  }
  void close(Side side, std::uint32_t n) { nodes_[n].stamp[side] = generation_ + 1; }
  void prefetch(std::uint32_t n) const { __builtin_prefetch(&nodes_[n]); }

  Heap& heap(Side side) { return heaps_[side]; }
  double top_key(Side side) const { return heaps_[side].empty() ? kUnreached : heaps_[side].top().key; }

 private:
  static constexpr std::uint32_t kMaxGeneration = 0xFFFFFFF0u;
  // 32 bytes, aligned: every neighbour checked costs one cache line at most.
  struct alignas(32) Entry {
    double dist[2] = {kUnreached, kUnreached};
    std::uint32_t parent[2] = {kNoNode, kNoNode};
    // Per side: the generation when reached, generation + 1 once closed.
    std::uint32_t stamp[2] = {0, 0};
  };
  // Read only when a reached node improves, so kept out of the hot entries.
  struct Heuristics {
    double toward[2] = {0.0, 0.0};
  };
  // begin() has made generation_ at least 2, above every stamp of a fresh entry.
  bool reached(Side side, std::uint32_t n) const { return nodes_[n].stamp[side] >= generation_; }

  std::vector<Entry> nodes_;
  std::vector<Heuristics> heuristics_;
  std::uint32_t generation_ = 0;
  Heap heaps_[2];
};

SearchState& thread_state() {
  thread_local SearchState state;
  return state;
}

// start ... node along forward parents; empty when the chain breaks. A chain
// longer than the graph has nodes would be a cycle, which strictly improving
// relaxations cannot build; the bound only keeps a bug from hanging a request.
std::vector<std::uint32_t> forward_chain(const SearchState& state, std::uint32_t start, std::uint32_t node,
                                         std::uint32_t node_count) {
  std::vector<std::uint32_t> nodes{node};
  while (node != start) {
    node = state.parent(kForward, node);
    if (node == kNoNode || nodes.size() > node_count) return {};
    nodes.push_back(node);
  }
  std::ranges::reverse(nodes);
  return nodes;
}

// Edges as the file stores them: each cost is worked out as it is relaxed.
template <typename Profile>
class RecordArcs {
 public:
  RecordArcs(const MappedGraph& graph, const Profile& profile) : graph_(graph), profile_(profile) {}

  const MappedGraph& positions() const { return graph_; }
  std::uint32_t first_arc(Side, std::uint32_t) const { return 0; }

  // visit(neighbour, cost, access) for each edge leaving (forward) or entering (backward) n.
  template <typename Visit>
  void each(Side side, std::uint32_t n, const Visit& visit) const {
    if (side == kForward) {
      for (const std::uint32_t e : graph_.out_edges(n)) {
        const SearchEdge edge = graph_.search_edge(e);
        visit(edge.target, edge_cost(profile_, edge), edge.access);
      }
    } else {
      for (const InEdge in : graph_.in_edges(n)) {
        const SearchEdge edge = graph_.search_edge(in.edge);
        visit(in.source, edge_cost(profile_, edge), edge.access);
      }
    }
  }

  // The loads of one expansion form a chain: the node's record says where its
  // edges are, and they name the neighbours whose search entries are read.
  // The hints below start each link as early as the link before allows.

  // The node expanded next has just reached the top of its heap.
  void next_on_top(Side, const HeapEntry& top) const { graph_.prefetch_node(top.node); }
  // The current node is expanded; the next one's record has arrived meanwhile.
  void next_after_expansion(Side side, std::uint32_t next, const SearchState&) const {
    if (side == kForward) {
      graph_.prefetch_out_edges(next);
    } else {
      graph_.prefetch_in_edges(next);
    }
  }
  // Just before n's edges are relaxed.
  void expanding(Side side, std::uint32_t n, const SearchState& state) const {
    if (side == kForward) {
      for (const std::uint32_t e : graph_.out_edges(n)) state.prefetch(graph_.edge_target(e));
    } else {
      for (const InEdge in : graph_.in_edges(n)) {
        graph_.prefetch_edge(in.edge);
        state.prefetch(in.source);
      }
    }
  }

 private:
  const MappedGraph& graph_;
  const Profile& profile_;
};

// The arcs prepared for this profile: the same neighbours, costs and access
// classes in the same order, and the same positions, from compact arrays.
// The heap entries carry where a node's arcs start, so the chain of loads is
// one link shorter and runs a whole expansion ahead.
class PreparedArcs {
 public:
  explicit PreparedArcs(const SearchAdjacency& arcs) : arcs_(arcs) {}

  const SearchAdjacency& positions() const { return arcs_; }
  std::uint32_t first_arc(Side side, std::uint32_t n) const { return arcs_.first_arc(side == kBackward, n); }

  template <typename Visit>
  void each(Side side, std::uint32_t n, const Visit& visit) const {
    for (const SearchArc arc : arcs_of(side, n)) visit(arc.node(), arc.cost, arc.access());
  }

  void next_on_top(Side side, const HeapEntry& top) const {
    arcs_.prefetch_node(top.node);
    arcs_.prefetch_arcs(side == kBackward, top.first_arc);
  }
  void next_after_expansion(Side side, std::uint32_t next, const SearchState& state) const {
    for (const SearchArc arc : arcs_of(side, next)) {
      state.prefetch(arc.node());
      arcs_.prefetch_node(arc.node());
    }
  }
  // The next node was prefetched for unless it was pushed during the last
  // expansion or the other side's turn came; asking again costs little.
  void expanding(Side side, std::uint32_t n, const SearchState& state) const { next_after_expansion(side, n, state); }

 private:
  std::span<const SearchArc> arcs_of(Side side, std::uint32_t n) const {
    return side == kForward ? arcs_.out_arcs(n) : arcs_.in_arcs(n);
  }

  const SearchAdjacency& arcs_;
};

template <typename Profile, typename Arcs>
SearchOutcome search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end, const Profile& profile,
                     const Arcs& arcs, std::uint64_t max_steps, const std::stop_token& stop) {
  const Islands islands(graph, start, end);
  SearchState& state = thread_state();
  state.begin(graph.node_count());

  using Heuristic = HeuristicTo<Profile, std::remove_cvref_t<decltype(arcs.positions())>>;
  const Heuristic to_end(arcs.positions(), profile, end);
  const Heuristic to_start(arcs.positions(), profile, start);

  state.set(kForward, start, 0.0, kNoNode, to_end(start));
  state.set(kBackward, end, 0.0, kNoNode, to_start(end));
  state.heap(kForward).push({to_end(start), start, arcs.first_arc(kForward, start)});
  state.heap(kBackward).push({to_start(end), end, arcs.first_arc(kBackward, end)});

  double mu = kUnreached;
  std::uint32_t meet = kNoNode;
  bool met = false;
  std::uint64_t first_meet_step = 0;
  std::uint64_t steps = 0;
  bool budget_hit = false;

  for (;;) {
    const bool forward_empty = state.heap(kForward).empty();
    const bool backward_empty = state.heap(kBackward).empty();
    if (forward_empty && backward_empty) break;
    if (steps >= max_steps) {
      log::info(kRouterLogTarget, fmt::format("Route search hit step limit ({} steps)", max_steps));
      budget_hit = true;
      break;
    }
    if (stop_requested_at(steps, stop)) return std::unexpected(RouteFindError::cancelled());
    const double kf = state.top_key(kForward);
    const double kb = state.top_key(kBackward);
    if (mu < kUnreached && mu <= kf && mu <= kb) break;
    if (met && steps > saturating_add(first_meet_step, kPostMeetingExpansions)) {
      log::info(kRouterLogTarget, fmt::format("Bidirectional A*: stopping after {} post-meeting expansions (best cost "
                                              "{:.1f})",
                                              kPostMeetingExpansions, mu));
      break;
    }
    const Side side = !forward_empty && (backward_empty || kf <= kb) ? kForward : kBackward;
    const Side other = side == kForward ? kBackward : kForward;

    Heap& heap = state.heap(side);
    const std::uint32_t n = heap.pop().node;
    ++steps;
    // The node expanded after this one is most often the one now on top.
    if (!heap.empty()) {
      arcs.next_on_top(side, heap.top());
      state.prefetch(heap.top().node);
    }
    if (state.closed(side, n)) continue;
    state.close(side, n);
    const double dist_n = state.dist(side, n);
    if (const double other_dist = state.dist(other, n); other_dist < kUnreached && dist_n + other_dist < mu) {
      mu = dist_n + other_dist;
      meet = n;
      if (!met) {
        met = true;
        first_meet_step = steps;
      }
    }

    const auto relax = [&](std::uint32_t neighbour, double cost, const Heuristic& estimate) {
      const double candidate = dist_n + cost;
      if (candidate < state.dist(side, neighbour)) {
        const double h = state.heuristic(side, neighbour, estimate);
        state.set(side, neighbour, candidate, n, h);
        state.heap(side).push({candidate + h, neighbour, arcs.first_arc(side, neighbour)});
      }
    };
    // Ask for every neighbour's data first, so that the loads overlap instead
    // of each waiting behind the relaxation before it.
    arcs.expanding(side, n, state);
    const Heuristic& estimate = side == kForward ? to_end : to_start;
    arcs.each(side, n, [&](std::uint32_t neighbour, float cost, std::uint8_t access) {
      const auto [from, to] = side == kForward ? std::pair(n, neighbour) : std::pair(neighbour, n);
      if (const auto admitted = admitted_cost(cost, access, islands, from, to)) relax(neighbour, *admitted, estimate);
    });
    if (!heap.empty()) arcs.next_after_expansion(side, heap.top().node, state);
  }

  if (meet != kNoNode && std::isfinite(mu)) {
    std::vector<std::uint32_t> nodes = forward_chain(state, start, meet, graph.node_count());
    if (nodes.empty()) return std::unexpected(RouteFindError::no_route());
    for (std::uint32_t n = state.parent(kBackward, meet); n != kNoNode; n = state.parent(kBackward, n)) {
      nodes.push_back(n);
      if (nodes.size() > graph.node_count()) return std::unexpected(RouteFindError::no_route());
    }
    if (nodes.front() != start || nodes.back() != end) return std::unexpected(RouteFindError::no_route());
    return RouteResult{std::move(nodes), mu, steps};
  }
  if (const double forward_end = state.dist(kForward, end); forward_end < kUnreached) {
    log::info(kRouterLogTarget,
              fmt::format("Forward search DID reach end node with cost={:.1f}, using forward-only path", forward_end));
    std::vector<std::uint32_t> nodes = forward_chain(state, start, end, graph.node_count());
    if (nodes.empty()) return std::unexpected(RouteFindError::no_route());
    return RouteResult{std::move(nodes), forward_end, steps};
  }
  if (budget_hit) return std::unexpected(RouteFindError::step_budget(max_steps));
  return std::unexpected(RouteFindError::no_route());
}

}  // namespace

template <typename Profile>
SearchOutcome bidirectional_search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                   const Profile& profile, std::uint64_t max_steps, const std::stop_token& stop) {
  if (const SearchAdjacency* prepared = prepared_arcs(graph, profile)) {
    return search(graph, start, end, profile, PreparedArcs(*prepared), max_steps, stop);
  }
  return search(graph, start, end, profile, RecordArcs(graph, profile), max_steps, stop);
}

template SearchOutcome bidirectional_search(const MappedGraph&, std::uint32_t, std::uint32_t, const EvProfile&,
                                            std::uint64_t, const std::stop_token&);
template SearchOutcome bidirectional_search(const MappedGraph&, std::uint32_t, std::uint32_t, const CarProfile&,
                                            std::uint64_t, const std::stop_token&);

}  // namespace tolvane_routing::router_detail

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

  void set(Side side, std::uint32_t n, double dist, std::uint32_t parent, double heuristic) {
    Entry& entry = nodes_[n];
    if (entry.stamp[side] < generation_) entry.stamp[side] = generation_;
    entry.dist[side] = dist;
    entry.parent[side] = parent;
    heuristics_[n].toward[side] = heuristic;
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

}  // namespace

template <typename Profile>
SearchOutcome bidirectional_search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                   const Profile& profile, std::uint64_t max_steps) {
  const Islands islands(graph, start, end);
  SearchState& state = thread_state();
  state.begin(graph.node_count());

  const HeuristicTo<Profile> to_end(graph, profile, end);
  const HeuristicTo<Profile> to_start(graph, profile, start);

  state.set(kForward, start, 0.0, kNoNode, to_end(start));
  state.set(kBackward, end, 0.0, kNoNode, to_start(end));
  state.heap(kForward).push({to_end(start), start});
  state.heap(kBackward).push({to_start(end), end});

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
      graph.prefetch_node(heap.top().node);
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

    const auto relax = [&](std::uint32_t neighbour, double cost, const HeuristicTo<Profile>& estimate) {
      const double candidate = dist_n + cost;
      if (candidate < state.dist(side, neighbour)) {
        const double h = state.heuristic(side, neighbour, estimate);
        state.set(side, neighbour, candidate, n, h);
        state.heap(side).push({candidate + h, neighbour});
      }
    };
    // Ask for every neighbour's data first, so that the loads overlap instead
    // of each waiting behind the relaxation before it.
    if (side == kForward) {
      for (const std::uint32_t e : graph.out_edges(n)) state.prefetch(graph.edge_target(e));
    } else {
      for (const InEdge in : graph.in_edges(n)) {
        graph.prefetch_edge(in.edge);
        state.prefetch(in.source);
      }
    }
    if (side == kForward) {
      for (const std::uint32_t e : graph.out_edges(n)) {
        const SearchEdge edge = graph.search_edge(e);
        if (const auto cost = admitted_cost(edge_cost(profile, edge), edge.access, islands, n, edge.target)) {
          relax(edge.target, *cost, to_end);
        }
      }
    } else {
      for (const InEdge in : graph.in_edges(n)) {
        const SearchEdge edge = graph.search_edge(in.edge);
        if (const auto cost = admitted_cost(edge_cost(profile, edge), edge.access, islands, in.source, n)) {
          relax(in.source, *cost, to_start);
        }
      }
    }
    // By now the next node's record has arrived, and with it where its edges are.
    if (!heap.empty()) {
      if (side == kForward) {
        graph.prefetch_out_edges(heap.top().node);
      } else {
        graph.prefetch_in_edges(heap.top().node);
      }
    }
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

template SearchOutcome bidirectional_search(const MappedGraph&, std::uint32_t, std::uint32_t, const EvProfile&,
                                            std::uint64_t);
template SearchOutcome bidirectional_search(const MappedGraph&, std::uint32_t, std::uint32_t, const CarProfile&,
                                            std::uint64_t);

}  // namespace tolvane_routing::router_detail

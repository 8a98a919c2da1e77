// Bidirectional A* for graphs without turn restrictions. Per-thread node
// arrays are reused across queries: a generation stamp tells whether a node's
// entry belongs to the current search, so nothing is cleared per call and the
// results are those of a fresh search.

#include <algorithm>
#include <cmath>
#include <limits>

#include <keplo_support/log.hpp>

#include "router_common.hpp"

namespace tolvane_routing::router_detail {
namespace {

namespace log = keplo_support::log;

constexpr std::uint64_t kPostMeetingExpansions = 1'200'000;

struct HeapEntry {
  double key;
  std::uint32_t node;
};
// Min-heap on the key alone.
constexpr auto kHeapOrder = [](const HeapEntry& a, const HeapEntry& b) { return a.key > b.key; };

// One direction's search state over every node.
class SideState {
 public:
  void begin(std::uint32_t node_count) {
    if (nodes_.size() != node_count || generation_ >= kMaxGeneration) {
      nodes_.assign(node_count, Entry{});
      generation_ = 0;
    }
    generation_ += 2;  // the low bit marks closed nodes
    heap_.clear();
  }

  double dist(std::uint32_t n) const { return reached(n) ? nodes_[n].dist : kUnreached; }
  // The heuristic is computed once per node and search: a node is often pushed more than once.
  template <typename Estimate>
  double heuristic(std::uint32_t n, const Estimate& estimate) const {
    return reached(n) ? nodes_[n].heuristic : estimate(n);
  }
  std::uint32_t parent(std::uint32_t n) const { return reached(n) ? nodes_[n].parent : kNoNode; }
  bool closed(std::uint32_t n) const { return nodes_[n].stamp == generation_ + 1; }

  void set(std::uint32_t n, double dist, std::uint32_t parent, double heuristic) {
    Entry& entry = nodes_[n];
    if (!reached(n)) entry.stamp = generation_;
    entry.dist = dist;
    entry.heuristic = heuristic;
    entry.parent = parent;
  }
  void close(std::uint32_t n) { nodes_[n].stamp = generation_ + 1; }

  std::vector<HeapEntry>& heap() { return heap_; }
  double top_key() const { return heap_.empty() ? kUnreached : heap_.front().key; }
  void push(double key, std::uint32_t node) {
    heap_.push_back({key, node});
    std::push_heap(heap_.begin(), heap_.end(), kHeapOrder);
  }
  HeapEntry pop() {
    std::pop_heap(heap_.begin(), heap_.end(), kHeapOrder);
    const HeapEntry top = heap_.back();
    heap_.pop_back();
    return top;
  }

 private:
  static constexpr std::uint32_t kMaxGeneration = 0xFFFFFFF0u;
  struct Entry {
    double dist = kUnreached;
    double heuristic = 0.0;
    std::uint32_t parent = kNoNode;
    std::uint32_t stamp = 0;  // generation when reached, generation + 1 once closed
  };
  bool reached(std::uint32_t n) const { return nodes_[n].stamp >= generation_ && generation_ != 0; }

  std::vector<Entry> nodes_;
  std::uint32_t generation_ = 0;
  std::vector<HeapEntry> heap_;
};

struct Scratch {
  SideState forward;
  SideState backward;
};

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

// start ... node along forward parents; empty when the chain breaks. A chain
// longer than the graph has nodes would be a cycle, which strictly improving
// relaxations cannot build; the bound only keeps a bug from hanging a request.
std::vector<std::uint32_t> forward_chain(const SideState& forward, std::uint32_t start, std::uint32_t node,
                                         std::uint32_t node_count) {
  std::vector<std::uint32_t> nodes{node};
  while (node != start) {
    node = forward.parent(node);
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
  Scratch& scratch = thread_scratch();
  SideState& forward = scratch.forward;
  SideState& backward = scratch.backward;
  forward.begin(graph.node_count());
  backward.begin(graph.node_count());

  const auto [start_lat_f, start_lon_f] = graph.node_lat_lon(start);
  const auto [end_lat_f, end_lon_f] = graph.node_lat_lon(end);
  const double start_lat = start_lat_f, start_lon = start_lon_f, end_lat = end_lat_f, end_lon = end_lon_f;
  const auto to_end = [&](std::uint32_t n) { return heuristic_to(graph, profile, n, end_lat, end_lon); };
  const auto to_start = [&](std::uint32_t n) { return heuristic_to(graph, profile, n, start_lat, start_lon); };

  forward.set(start, 0.0, kNoNode, to_end(start));
  backward.set(end, 0.0, kNoNode, to_start(end));
  forward.push(to_end(start), start);
  backward.push(to_start(end), end);

  double mu = kUnreached;
  std::uint32_t meet = kNoNode;
  bool met = false;
  std::uint64_t first_meet_step = 0;
  std::uint64_t steps = 0;
  bool budget_hit = false;

  for (;;) {
    if (forward.heap().empty() && backward.heap().empty()) break;
    if (steps >= max_steps) {
      log::info(kRouterLogTarget, fmt::format("Route search hit step limit ({} steps)", max_steps));
      budget_hit = true;
      break;
    }
    const double kf = forward.top_key();
    const double kb = backward.top_key();
    if (mu < kUnreached && mu <= kf && mu <= kb) break;
    if (met && steps > saturating_add(first_meet_step, kPostMeetingExpansions)) {
      log::info(kRouterLogTarget, fmt::format("Bidirectional A*: stopping after {} post-meeting expansions (best cost "
                                              "{:.1f})",
                                              kPostMeetingExpansions, mu));
      break;
    }
    const bool go_forward = !forward.heap().empty() && (backward.heap().empty() || kf <= kb);
    SideState& side = go_forward ? forward : backward;
    const SideState& other = go_forward ? backward : forward;

    const std::uint32_t n = side.pop().node;
    ++steps;
    if (side.closed(n)) continue;
    side.close(n);
    const double dist_n = side.dist(n);
    if (const double other_dist = other.dist(n); other_dist < kUnreached && dist_n + other_dist < mu) {
      mu = dist_n + other_dist;
      meet = n;
      if (!met) {
        met = true;
        first_meet_step = steps;
      }
    }

    const auto relax = [&](std::uint32_t neighbour, double cost) {
      const double candidate = dist_n + cost;
      if (candidate < side.dist(neighbour)) {
        const double h = go_forward ? side.heuristic(neighbour, to_end) : side.heuristic(neighbour, to_start);
        side.set(neighbour, candidate, n, h);
        side.push(candidate + h, neighbour);
      }
    };
    if (go_forward) {
      for (const std::uint32_t e : graph.out_edges(n)) {
        const EdgeRecord edge = graph.search_edge(e);
        if (const auto cost = admitted_cost(edge_cost(profile, edge), edge.access, islands, n, edge.target)) {
          relax(edge.target, *cost);
        }
      }
    } else {
      for (const InEdge in : graph.in_edges(n)) {
        const EdgeRecord edge = graph.search_edge(in.edge);
        if (const auto cost = admitted_cost(edge_cost(profile, edge), edge.access, islands, in.source, n)) {
          relax(in.source, *cost);
        }
      }
    }
  }

  if (meet != kNoNode && std::isfinite(mu)) {
    std::vector<std::uint32_t> nodes = forward_chain(forward, start, meet, graph.node_count());
    if (nodes.empty()) return std::unexpected(RouteFindError::no_route());
    for (std::uint32_t n = backward.parent(meet); n != kNoNode; n = backward.parent(n)) {
      nodes.push_back(n);
      if (nodes.size() > graph.node_count()) return std::unexpected(RouteFindError::no_route());
    }
    if (nodes.front() != start || nodes.back() != end) return std::unexpected(RouteFindError::no_route());
    return RouteResult{std::move(nodes), mu, steps};
  }
  if (forward.dist(end) < kUnreached) {
    log::info(kRouterLogTarget,
              fmt::format("Forward search DID reach end node with cost={:.1f}, using forward-only path", forward.dist(end)));
    std::vector<std::uint32_t> nodes = forward_chain(forward, start, end, graph.node_count());
    if (nodes.empty()) return std::unexpected(RouteFindError::no_route());
    return RouteResult{std::move(nodes), forward.dist(end), steps};
  }
  if (budget_hit) return std::unexpected(RouteFindError::step_budget(max_steps));
  return std::unexpected(RouteFindError::no_route());
}

template SearchOutcome bidirectional_search(const MappedGraph&, std::uint32_t, std::uint32_t, const EvProfile&,
                                            std::uint64_t);
template SearchOutcome bidirectional_search(const MappedGraph&, std::uint32_t, std::uint32_t, const CarProfile&,
                                            std::uint64_t);

}  // namespace tolvane_routing::router_detail

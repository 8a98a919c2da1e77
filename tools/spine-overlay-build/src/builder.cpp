#include <spine_overlay_build/builder.hpp>

#include <algorithm>

namespace spine_overlay_build {

using spine_overlay::MacroLink;
using spine_overlay::OverlayCandidate;
using spine_overlay::OverlayDescription;
using tolvane_routing::CarProfile;
using tolvane_routing::EdgeRecord;
using tolvane_routing::EvProfile;
using tolvane_routing::MappedGraph;

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The major-road subgraph: skeleton edges by tail, and per node its skeleton
// neighbours in both directions.
class Skeleton {
 public:
  Skeleton(const MappedGraph& graph, std::uint8_t max_class) : graph_(graph), on_(graph.node_count(), 0) {
    for (std::uint32_t n = 0; n < graph.node_count(); ++n) {
      if (!graph.in_main_component(n)) continue;
      for (const std::uint32_t e : graph.out_edges(n)) {
        const EdgeRecord edge = graph.edge(e);
        // Only open roads: the router penalises or refuses the others away from a trip's ends.
        if (edge.road_class_code > max_class || edge.access != 0 || !graph.in_main_component(edge.target)) continue;
        if (edge.target == n) continue;
        edges_.push_back({n, edge.target, e});
        on_[n] = 1;
        on_[edge.target] = 1;
      }
    }
    // Edges arrive grouped by tail; index them.
    first_.assign(std::size_t{graph.node_count()} + 1, 0);
    for (const auto& edge : edges_) ++first_[edge.from + 1];
    for (std::size_t n = 0; n < graph.node_count(); ++n) first_[n + 1] += first_[n];
    in_count_.assign(graph.node_count(), 0);
    for (const auto& edge : edges_) ++in_count_[edge.to];
  }

  struct Edge {
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t graph_edge;
  };

  bool contains(std::uint32_t n) const { return on_[n] != 0; }
  std::span<const Edge> out(std::uint32_t n) const {
    return {edges_.data() + first_[n], edges_.data() + first_[n + 1]};
  }

  // A node a road merely passes through: one way in and one way on, or a
  // two-way road with exactly two neighbours. Everything else is a junction.
  bool passes_through(std::uint32_t n) const {
    const auto outs = out(n);
    if (outs.size() == 1 && in_count_[n] == 1) {
      return outs[0].to != single_source(n);
    }
    if (outs.size() == 2 && in_count_[n] == 2 && outs[0].to != outs[1].to) {
      // Two-way: the two sources must be the two targets.
      for (const auto& edge : outs) {
        if (!graph_.first_edge_between(edge.to, n)) return false;
      }
      return true;
    }
    return false;
  }

 private:
  std::uint32_t single_source(std::uint32_t n) const {
    for (const auto in : graph_.in_edges(n)) {
      for (const auto& edge : out(in.source)) {
        if (edge.to == n) return in.source;
      }
    }
    return kNone;
  }

  const MappedGraph& graph_;
  std::vector<std::uint8_t> on_;
  std::vector<Edge> edges_;
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> in_count_;
};

// Keeps the largest strongly connected set of clusters, so that the macro
// search connects any two skeleton nodes; the rest leave the skeleton.
void keep_strongly_connected_core(OverlayDescription& overlay) {
  const auto count = static_cast<std::uint32_t>(overlay.clusters.size());
  if (count == 0) return;
  std::vector<std::vector<std::uint32_t>> reverse(count);
  for (std::uint32_t c = 0; c < count; ++c) {
    for (const MacroLink& link : overlay.adjacency[c]) reverse[link.neighbour].push_back(c);
  }
  // Iterative Kosaraju: finishing order on the forward links, components on the reverse ones.
  std::vector<std::uint32_t> order;
  order.reserve(count);
  std::vector<std::uint8_t> seen(count, 0);
  for (std::uint32_t root = 0; root < count; ++root) {
    if (seen[root]) continue;
    std::vector<std::pair<std::uint32_t, std::size_t>> stack{{root, 0}};
    seen[root] = 1;
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next < overlay.adjacency[node].size()) {
        const std::uint32_t to = overlay.adjacency[node][next++].neighbour;
        if (!seen[to]) {
          seen[to] = 1;
          stack.emplace_back(to, 0);
        }
      } else {
        order.push_back(node);
        stack.pop_back();
      }
    }
  }
  std::vector<std::uint32_t> component(count, kNone);
  std::vector<std::uint32_t> sizes;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (component[*it] != kNone) continue;
    const auto id = static_cast<std::uint32_t>(sizes.size());
    sizes.push_back(0);
    std::vector<std::uint32_t> stack{*it};
    component[*it] = id;
    while (!stack.empty()) {
      const std::uint32_t node = stack.back();
      stack.pop_back();
      ++sizes[id];
      for (const std::uint32_t from : reverse[node]) {
        if (component[from] == kNone) {
          component[from] = id;
          stack.push_back(from);
        }
      }
    }
  }
  const auto core = static_cast<std::uint32_t>(std::ranges::max_element(sizes) - sizes.begin());

  // Renumber the kept clusters and candidates.
  std::vector<std::uint32_t> new_index(count, kNone);
  OverlayDescription kept;
  kept.node_count = overlay.node_count;
  kept.edge_count = overlay.edge_count;
  for (std::uint32_t c = 0; c < count; ++c) {
    if (component[c] != core) continue;
    new_index[c] = static_cast<std::uint32_t>(kept.clusters.size());
    kept.clusters.push_back(std::move(overlay.clusters[c]));
  }
  kept.adjacency.resize(kept.clusters.size());
  for (std::uint32_t c = 0; c < count; ++c) {
    if (new_index[c] == kNone) continue;
    for (const MacroLink& link : overlay.adjacency[c]) {
      if (new_index[link.neighbour] == kNone) continue;
      const auto index = static_cast<std::uint32_t>(kept.candidates.size());
      kept.candidates.push_back(overlay.candidates[link.candidate]);
      kept.adjacency[new_index[c]].push_back(MacroLink{new_index[link.neighbour], index});
    }
  }
  overlay = std::move(kept);
}

// The macro search estimates what is left of an EV trip by the straight-line
// distance in metres, so EV costs (about half a watt-hour per metre) would let
// it overestimate and settle for a worse cluster path. All EV costs are
// therefore scaled by one factor that makes each at least its road's length:
// the cheapest path is the same, and the estimate never exceeds the cost.
void scale_ev_costs_to_metres(OverlayDescription& overlay) {
  double factor = 1.0;
  for (const OverlayCandidate& candidate : overlay.candidates) {
    if (candidate.cost_ev > 0.0f) {
      factor = std::max(factor, static_cast<double>(candidate.cost_car_distance) / candidate.cost_ev);
    }
  }
  for (OverlayCandidate& candidate : overlay.candidates) {
    candidate.cost_ev = static_cast<float>(candidate.cost_ev * factor);
  }
}

}  // namespace

keplo_support::Result<OverlayDescription> build_overlay(const MappedGraph& graph, const BuildOptions& options,
                                                        BuildStats& stats, const Progress& progress) {
  const auto report = [&](const std::string& line) {
    if (progress) progress(line);
  };
  const Skeleton skeleton(graph, options.skeleton_max_class);

  // Clusters: one per junction, in node order.
  std::vector<std::uint32_t> cluster_of(graph.node_count(), kNone);
  std::vector<std::uint32_t> junctions;
  for (std::uint32_t n = 0; n < graph.node_count(); ++n) {
    if (!skeleton.contains(n)) continue;
    ++stats.skeleton_nodes;
    if (!skeleton.passes_through(n)) {
      cluster_of[n] = static_cast<std::uint32_t>(junctions.size());
      junctions.push_back(n);
    }
  }
  if (stats.skeleton_nodes == 0) {
    return keplo_support::fail("the graph has no open main-component roads of class {} or better to build a skeleton from",
                               tolvane_routing::kRoadClassNames[std::min<std::size_t>(options.skeleton_max_class, 13)]);
  }
  report(fmt::format("skeleton: {} of {} nodes, {} junctions", stats.skeleton_nodes, graph.node_count(),
                     junctions.size()));

  const EvProfile ev = EvProfile::from_config(options.vehicle);
  CarProfile timed = CarProfile::car_short();
  timed.shortest = false;
  timed.set_tables(ev.speed_table(), {});

  OverlayDescription overlay;
  overlay.node_count = graph.node_count();
  overlay.edge_count = graph.edge_count();
  overlay.clusters.resize(junctions.size());
  overlay.adjacency.resize(junctions.size());
  for (std::size_t c = 0; c < junctions.size(); ++c) {
    const auto [lat, lon] = graph.node_lat_lon(junctions[c]);
    overlay.clusters[c] = {lat, lon, {junctions[c]}};
  }

  // Walk every road from each junction to the next, pricing it edge by edge.
  // Nodes along the way join the cluster of the junction the walk started at
  // (the first walk to reach them).
  std::vector<std::uint8_t> assigned(graph.node_count(), 0);
  for (const std::uint32_t junction : junctions) assigned[junction] = 1;
  const auto walk_from = [&](std::uint32_t from_cluster, const Skeleton::Edge& first) {
    OverlayCandidate candidate;
    candidate.entry_node = junctions[from_cluster];
    double cost_ev = 0.0, cost_distance = 0.0, cost_time = 0.0;
    Skeleton::Edge step = first;
    for (std::size_t hops = 0; hops <= graph.node_count(); ++hops) {
      const EdgeRecord edge = graph.edge(step.graph_edge);
      cost_ev += ev.compute_cost_inline(edge);
      cost_distance += edge.length_m;
      cost_time += timed.compute_cost_inline(edge);
      if (edge.toll && edge.country) candidate.country_mask |= std::uint64_t{1} << (edge.country_code - 1u);
      const std::uint32_t node = step.to;
      if (cluster_of[node] != kNone) {
        candidate.exit_node = node;
        candidate.cost_ev = static_cast<float>(cost_ev);
        candidate.cost_car_distance = static_cast<float>(cost_distance);
        candidate.cost_car_time = static_cast<float>(cost_time);
        return std::optional{std::pair{candidate, cluster_of[node]}};
      }
      if (!assigned[node]) {
        assigned[node] = 1;
        overlay.clusters[from_cluster].members.push_back(node);
      }
      // A pass-through node has one way on that does not turn back.
      const auto outs = skeleton.out(node);
      const auto onward = std::ranges::find_if(outs, [&](const Skeleton::Edge& e) { return e.to != step.from; });
      if (onward == outs.end()) return std::optional<std::pair<OverlayCandidate, std::uint32_t>>{};
      step = *onward;
    }
    return std::optional<std::pair<OverlayCandidate, std::uint32_t>>{};
  };
  for (std::uint32_t c = 0; c < junctions.size(); ++c) {
    for (const auto& first : skeleton.out(junctions[c])) {
      const auto road = walk_from(c, first);
      if (!road || road->second == c) continue;  // a loop back to the same junction is never a way on
      const auto index = static_cast<std::uint32_t>(overlay.candidates.size());
      overlay.candidates.push_back(road->first);
      overlay.adjacency[c].push_back(MacroLink{road->second, index});
    }
    if ((c + 1) % 500000 == 0) report(fmt::format("walked roads from {} of {} junctions", c + 1, junctions.size()));
  }

  keep_strongly_connected_core(overlay);
  scale_ev_costs_to_metres(overlay);
  stats.clusters = overlay.clusters.size();
  stats.candidates = overlay.candidates.size();
  return overlay;
}

}  // namespace spine_overlay_build

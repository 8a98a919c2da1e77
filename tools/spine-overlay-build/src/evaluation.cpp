/*
 * Draws random pairs of routable nodes at least min_km apart by great-circle distance, times a
 * direct search and a spine-first search on each, and reduces the cost ratios and timings to
 * medians and 95th percentiles. A pair without a direct route is counted apart and does not count
 * toward the target; a pair with a direct route but no spine-first one is a failure and does.
 */
#include <spine_overlay_build/evaluation.hpp>

#include <algorithm>
#include <chrono>

#include <spine_overlay/spine_route.hpp>
#include <tolvane_routing/router.hpp>

namespace spine_overlay_build {

using tolvane_routing::MappedGraph;

namespace {

// Nearest-rank quantile on a sorted copy, rounding the position to the nearest index: for five
// values q = 0.5 gives 2.5 → index 2, the middle one, and q = 0.95 gives 4.3 → index 4, the
// largest; an empty list yields 0.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::ranges::sort(values);
  const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The profile's cost of a node path, hop by hop.
double path_cost(const MappedGraph& graph, const tolvane_routing::RoutingProfile& profile,
                 const std::vector<std::uint32_t>& nodes) {
  double cost = 0.0;
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    // Prices each hop by the first edge from one node to the next, so among parallel edges that
    // one counts; a hop with no edge adds nothing.
    if (const auto edge = graph.first_edge_between(nodes[i], nodes[i + 1])) {
      cost += std::visit([&](const auto& p) { return p.compute_cost_inline(graph.edge(*edge)); }, profile);
    }
  }
  return cost;
}

}  // namespace

Evaluation evaluate_overlay(const MappedGraph& graph, const spine_overlay::SpineOverlay& overlay,
                            const tolvane_routing::RoutingProfile& profile, const EvaluationOptions& options) {
  // Seed 0 starts from state 1 rather than 0, from which the xorshift steps below would never
  // move.
  std::uint64_t state = options.seed * 0x9E3779B97F4A7C15ull + 1;
  const auto random_node = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state % graph.node_count());
  };
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  Evaluation result;
  std::vector<double> stretch, path_stretch, direct_ms, spine_ms, speedup, km;
  // Stops once compared pairs plus failures reach the target, or after 1000 attempts per requested
  // pair, so rejected samples cannot loop forever.
  for (std::uint64_t attempt = 0; result.pairs + result.failures < options.pairs && attempt < options.pairs * 1000ull;
       ++attempt) {
    const std::uint32_t from = random_node();
    const std::uint32_t to = random_node();
    if (!graph.is_routable_snap_node(from) || !graph.is_routable_snap_node(to)) continue;
    const auto [from_lat, from_lon] = graph.node_lat_lon(from);
    const auto [to_lat, to_lon] = graph.node_lat_lon(to);
    const double distance_km = tolvane_routing::great_circle_distance_m(from_lat, from_lon, to_lat, to_lon) / 1000.0;
    if (distance_km < options.min_km) continue;

    auto started = Clock::now();
    const auto direct =
        tolvane_routing::find_route_with_approach(graph, from, to, profile, options.direct_max_steps, std::nullopt);
    const double direct_time = ms_since(started);
    started = Clock::now();
    const auto spine =
        spine_overlay::try_spine_global_route(graph, overlay, profile, from, to, options.spine_max_steps, nullptr);
    const double spine_time = ms_since(started);
    if (!direct || direct->cost <= 0.0) {
      // Turn restrictions can leave a trip without a legal route; there is nothing to compare.
      ++result.no_direct_route;
      continue;
    }
    if (!spine) {
      // Post-increment: only the first failure's reason is kept.
      if (result.failures++ == 0) result.first_failure = spine.error();
      continue;
    }
    ++result.pairs;
    km.push_back(distance_km);
    stretch.push_back(spine->cost / direct->cost);
    // Prices the spine path's own node sequence with the profile instead of taking the cost the
    // spine search reported.
    path_stretch.push_back(path_cost(graph, profile, spine->nodes) / direct->cost);
    direct_ms.push_back(direct_time);
    spine_ms.push_back(spine_time);
    // The 1e-6 ms floor keeps the ratio finite when the spine search reads as taking no time.
    speedup.push_back(direct_time / std::max(spine_time, 1e-6));
  }
  result.median_km = quantile(km, 0.5);
  result.median_stretch = quantile(stretch, 0.5);
  result.p95_stretch = quantile(stretch, 0.95);
  result.median_path_stretch = quantile(path_stretch, 0.5);
  result.p95_path_stretch = quantile(path_stretch, 0.95);
  result.median_direct_ms = quantile(direct_ms, 0.5);
  result.median_spine_ms = quantile(spine_ms, 0.5);
  result.median_speedup = quantile(speedup, 0.5);
  return result;
}

}  // namespace spine_overlay_build

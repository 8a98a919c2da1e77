/*
 * Draws reproducible query pairs from the graph's main component, reads the whole mapped graph
 * ahead of time, and times one find_route_with_approach call per pair. The searches are collected
 * into SearchFigures. Callers pick pairs with pick_query_pairs, may warm the mapping with
 * touch_graph, and then hand the pairs to time_searches. The percentile and rate methods then
 * summarise only the queries that found a route, while costs keeps one entry per query.
 */
#include "route_timing.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include <tolvane_routing/router.hpp>

namespace route_bench {

using tolvane_routing::MappedGraph;

// Candidates are gathered in ascending node order, so the same graph and seed always produce the
// same pairs.
std::vector<QueryPair> pick_query_pairs(const MappedGraph& graph, std::size_t count, std::uint64_t seed) {
  std::vector<std::uint32_t> candidates;
  candidates.reserve(graph.main_component_size());
  for (std::uint32_t node = 0; node < graph.node_count(); ++node) {
    if (graph.in_main_component(node)) candidates.push_back(node);
  }
  std::vector<QueryPair> pairs;
  // With fewer than two candidates no distinct pair exists and the loop below could never finish,
  // so an empty list is returned instead.
  if (candidates.size() < 2) return pairs;
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, candidates.size() - 1);
  pairs.reserve(count);
  // Nodes are drawn with replacement. A draw whose start equals its end is discarded and redrawn,
  // but whole pairs may still repeat.
  while (pairs.size() < count) {
    const std::uint32_t start = candidates[pick(random)];
    const std::uint32_t end = candidates[pick(random)];
    if (start != end) pairs.push_back({start, end});
  }
  return pairs;
}

std::uint64_t touch_graph(const MappedGraph& graph) {
  std::uint64_t sum = 0;
  for (std::uint32_t node = 0; node < graph.node_count(); ++node) {
    const auto [lat, lon] = graph.node_lat_lon(node);
    // Each value read is folded into the sum so that the reads have an effect. The total itself
    // means nothing.
    sum += static_cast<std::uint64_t>(lat > lon) + graph.first_out(node) + graph.in_edges(node).size();
    for (const auto in : graph.in_edges(node)) sum += in.source;
  }
  for (std::uint32_t edge = 0; edge < graph.edge_count(); ++edge) {
    const tolvane_routing::EdgeRecord record = graph.edge(edge);
    sum += record.target + record.road_class_code + static_cast<std::uint64_t>(record.length_m > 1.0f);
  }
  return sum;
}

std::string_view search_mode_name(const MappedGraph& graph) {
  // Restriction pairs are checked first, so a graph that has both kinds reports edge-state.
  if (!graph.restriction_pairs().empty()) return "edge-state";
  if (!graph.restriction_triples().empty()) return "node-pair";
  return "bidirectional";
}

double SearchFigures::median_ms() const { return percentile(latencies_ms, 0.5); }
double SearchFigures::p95_ms() const { return percentile(latencies_ms, 0.95); }

double SearchFigures::mean_steps() const {
  // steps holds routed queries only, so with no routed query the mean is NaN.
  if (steps.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto total = std::accumulate(steps.begin(), steps.end(), std::uint64_t{0});
  return static_cast<double>(total) / static_cast<double>(steps.size());
}

double SearchFigures::settled_per_second() const {
  const auto total_steps = std::accumulate(steps.begin(), steps.end(), std::uint64_t{0});
  const double total_ms = std::accumulate(latencies_ms.begin(), latencies_ms.end(), 0.0);
  // A zero total time, which includes the case of no routed query, gives NaN instead of dividing
  // by zero.
  if (total_ms <= 0.0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(total_steps) / (total_ms / 1000.0);
}

SearchFigures time_searches(const MappedGraph& graph, std::span<const QueryPair> pairs,
                            const tolvane_routing::RoutingProfile& profile, std::size_t warm_up) {
  // The warm-up reuses the first pairs and discards their results, so the timed loop starts with
  // the same data already touched.
  for (std::size_t i = 0; i < std::min(warm_up, pairs.size()); ++i) {
    const auto unused = tolvane_routing::find_route_with_approach(graph, pairs[i].start, pairs[i].end,
                                                                  profile, kMaxSteps, {});
    static_cast<void>(unused);
  }

  SearchFigures figures;
  figures.queries = pairs.size();
  figures.latencies_ms.reserve(pairs.size());
  figures.steps.reserve(pairs.size());
  figures.costs.reserve(pairs.size());
  for (const QueryPair& pair : pairs) {
    // Only the search call lies inside the timed interval.
    const auto begin = std::chrono::steady_clock::now();
    const auto route =
        tolvane_routing::find_route_with_approach(graph, pair.start, pair.end, profile, kMaxSteps, {});
    const auto end = std::chrono::steady_clock::now();
    if (route) {
      figures.latencies_ms.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
      figures.steps.push_back(route->steps);
      figures.costs.push_back(route->cost);
      continue;
    }
    // A failed query adds a NaN cost but no latency or steps. This keeps costs aligned with query
    // order while latencies_ms and steps hold routed queries only.
    figures.costs.push_back(std::numeric_limits<double>::quiet_NaN());
    // Running out of kMaxSteps counts as over_budget, and every other error counts as no_route.
    if (route.error().kind() == tolvane_routing::RouteFindError::Kind::step_budget) {
      ++figures.over_budget;
    } else {
      ++figures.no_route;
    }
  }
  return figures;
}

// values is taken by value, so sorting it leaves the caller's vector in its original order.
double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::ranges::sort(values);
  // The rank is fraction times (n - 1). For five values and fraction 0.95 the rank is 3.8, giving
  // 0.2 of the fourth sorted value plus 0.8 of the fifth.
  const double rank = fraction * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(rank));
  // Clamping keeps above in range when the rank falls exactly on the last index, as with fraction
  // 1.0.
  const std::size_t above = std::min(below + 1, values.size() - 1);
  const double weight = rank - static_cast<double>(below);
  return values[below] * (1.0 - weight) + values[above] * weight;
}

}  // namespace route_bench

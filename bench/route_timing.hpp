#pragma once

// Timing point-to-point route searches: query pairs drawn among the nodes of a
// graph's main component, each searched once on one thread after a warm-up,
// summarised as latency percentiles, mean heap pops ("settled nodes") and
// settled nodes per second.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>

namespace route_bench {

inline constexpr std::uint64_t kMaxSteps = 10'000'000;

struct QueryPair {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// `count` pairs of distinct main-component nodes, the same for the same graph and seed.
std::vector<QueryPair> pick_query_pairs(const tolvane_routing::MappedGraph& graph, std::size_t count,
                                        std::uint64_t seed);

// Reads every node, edge and in-edge once, so that the searches find the
// mapping's pages resident, as in a server that has been running a while.
std::uint64_t touch_graph(const tolvane_routing::MappedGraph& graph);

// Which form of the search the graph's turn restrictions select.
std::string_view search_mode_name(const tolvane_routing::MappedGraph& graph);

struct SearchFigures {
  std::size_t queries = 0;
  std::size_t no_route = 0;
  std::size_t over_budget = 0;
  // Of the queries that found a route, in query order.
  std::vector<double> latencies_ms;
  std::vector<std::uint64_t> steps;
  // Per query: the route's cost, or a quiet NaN without a route.
  std::vector<double> costs;

  std::size_t routed() const { return latencies_ms.size(); }
  double median_ms() const;
  double p95_ms() const;
  double mean_steps() const;
  // Sum of heap pops over sum of search time, over the queries that found a route.
  double settled_per_second() const;
};

// Searches every pair once with `profile` and a budget of kMaxSteps, after
// `warm_up` untimed searches of the first pairs.
SearchFigures time_searches(const tolvane_routing::MappedGraph& graph, std::span<const QueryPair> pairs,
                            const tolvane_routing::RoutingProfile& profile, std::size_t warm_up);

// The value below which `fraction` of `values` lie, interpolating between
// neighbouring ranks; NaN for no values.
double percentile(std::vector<double> values, double fraction);

}  // namespace route_bench

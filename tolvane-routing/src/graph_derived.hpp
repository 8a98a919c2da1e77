#pragma once

// The structures a graph file may carry precomputed and the reader otherwise
// builds at open: the reverse adjacency and the main strongly connected
// component. The writer embeds exactly what these functions produce.

#include <cstdint>
#include <vector>

namespace tolvane_routing::graph_derived {

// Reverse adjacency in the file's packed layout: node_count + 1 in_offsets,
// then edge_count (source, edge) rows grouped by head node, each group ordered
// by source node, then edge id.
struct ReverseAdjacency {
  std::vector<std::uint32_t> in_offsets;
  std::vector<std::uint32_t> rows;  // source, edge, source, edge, ...
};

// `first_out(n)` for n in [0, node_count] (edge_count at node_count) and
// `target(e)` for every edge; every target must be below node_count.
template <typename FirstOut, typename Target>
ReverseAdjacency build_reverse_adjacency(std::uint32_t node_count, std::uint32_t edge_count,
                                         const FirstOut& first_out, const Target& target) {
  ReverseAdjacency reverse;
  reverse.in_offsets.assign(std::size_t{node_count} + 1, 0);
  for (std::uint32_t e = 0; e < edge_count; ++e) ++reverse.in_offsets[std::size_t{target(e)} + 1];
  for (std::uint32_t n = 0; n < node_count; ++n) reverse.in_offsets[n + 1] += reverse.in_offsets[n];
  reverse.rows.resize(std::size_t{edge_count} * 2);
  std::vector<std::uint32_t> cursor(reverse.in_offsets.begin(), reverse.in_offsets.end() - 1);
  for (std::uint32_t source = 0; source < node_count; ++source) {
    const std::uint32_t end = first_out(source + 1);
    for (std::uint32_t e = first_out(source); e < end; ++e) {
      const std::size_t slot = cursor[target(e)]++;
      reverse.rows[2 * slot] = source;
      reverse.rows[2 * slot + 1] = e;
    }
  }
  return reverse;
}

struct MainComponent {
  std::vector<std::uint8_t> member;  // one byte per node, 1 = member
  std::uint32_t size = 0;
  std::uint32_t seed = 0;
  std::uint32_t forward_reach = 0;
  std::uint32_t backward_reach = 0;
};

// One in-edge of a node: its tail and its edge id.
struct InRow {
  std::uint32_t source = 0;
  std::uint32_t edge = 0;
};

// The strongly connected component of the busiest node over the edges
// `usable(e)` admits: the seed is the node with the most usable out-edges (the
// highest id among equals), and the members are the nodes reached from it both
// forwards and backwards over usable edges. `in_row(n, i)` is the i-th in-edge
// of n and `in_degree(n)` its number of in-edges. node_count must be at least 1.
template <typename FirstOut, typename Target, typename InDegree, typename InRowAt, typename Usable>
MainComponent compute_main_component(std::uint32_t node_count, const FirstOut& first_out, const Target& target,
                                     const InDegree& in_degree, const InRowAt& in_row, const Usable& usable) {
  MainComponent result;
  std::uint32_t best_degree = 0;
  for (std::uint32_t n = 0; n < node_count; ++n) {
    std::uint32_t degree = 0;
    const std::uint32_t end = first_out(n + 1);
    for (std::uint32_t e = first_out(n); e < end; ++e) degree += usable(e) ? 1u : 0u;
    if (degree >= best_degree) {
      best_degree = degree;
      result.seed = n;
    }
  }

  std::vector<std::uint8_t> forward(node_count, 0);
  std::vector<std::uint32_t> queue;
  queue.reserve(node_count);
  const auto breadth_first = [&](std::vector<std::uint8_t>& visited, const auto& for_each_neighbour) {
    queue.clear();
    visited[result.seed] = 1;
    queue.push_back(result.seed);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      for_each_neighbour(queue[head], [&](std::uint32_t next) {
        if (!visited[next]) {
          visited[next] = 1;
          queue.push_back(next);
        }
      });
    }
    return static_cast<std::uint32_t>(queue.size());
  };

  result.forward_reach = breadth_first(forward, [&](std::uint32_t node, const auto& visit) {
    const std::uint32_t end = first_out(node + 1);
    for (std::uint32_t e = first_out(node); e < end; ++e) {
      if (usable(e)) visit(target(e));
    }
  });
  result.member.assign(node_count, 0);
  result.backward_reach = breadth_first(result.member, [&](std::uint32_t node, const auto& visit) {
    const std::uint32_t count = in_degree(node);
    for (std::uint32_t i = 0; i < count; ++i) {
      const InRow row = in_row(node, i);
      if (usable(row.edge)) visit(row.source);
    }
  });
  for (std::uint32_t n = 0; n < node_count; ++n) {
    result.member[n] = static_cast<std::uint8_t>(result.member[n] & forward[n]);
    result.size += result.member[n];
  }
  return result;
}

// The same over every edge, for a caller that knows only the tail of each
// in-edge (`in_source(n, i)`): the rule a reader applies when the file carries
// no component.
template <typename FirstOut, typename Target, typename InDegree, typename InSource>
MainComponent compute_main_component(std::uint32_t node_count, const FirstOut& first_out, const Target& target,
                                     const InDegree& in_degree, const InSource& in_source) {
  // The edge id is never looked at when every edge is usable.
  return compute_main_component(
      node_count, first_out, target, in_degree,
      [&](std::uint32_t n, std::uint32_t i) { return InRow{in_source(n, i), 0}; },
      [](std::uint32_t) { return true; });
}

}  // namespace tolvane_routing::graph_derived

/*
 * Builds turn-restriction variants of one graph description. as_triples turns forbidden edge pairs
 * into OSM-node triples. sample_restriction_pairs picks edge pairs at junctions, the same ones for
 * the same graph and seed. write_with_restrictions swaps a given set into the description for the
 * write and swaps the graph's own set back afterwards.
 */
#include "restriction_variants.hpp"

#include <algorithm>
#include <random>
#include <utility>

namespace route_bench {

using tolvane_routing::GraphDescription;
using tolvane_routing::RestrictionPair;
using tolvane_routing::RestrictionTriple;

RestrictionSet as_triples(const GraphDescription& graph, const RestrictionSet& restrictions) {
  // Existing triples are kept, and the pairs are dropped from the result.
  RestrictionSet converted{.pairs = {}, .triples = restrictions.triples};
  converted.triples.reserve(restrictions.triples.size() + restrictions.pairs.size());
  for (const RestrictionPair& pair : restrictions.pairs) {
    const tolvane_routing::GraphEdge& in = graph.edges[pair.from_edge];
    const tolvane_routing::GraphEdge& out = graph.edges[pair.to_edge];
    converted.triples.push_back(
        {graph.nodes[in.from].osm_id, graph.nodes[in.to].osm_id, graph.nodes[out.to].osm_id});
  }
  // Sorting and then unique removes duplicates, such as a pair whose triple was already listed;
  // the result stays sorted.
  std::ranges::sort(converted.triples);
  const auto duplicates = std::ranges::unique(converted.triples);
  converted.triples.erase(duplicates.begin(), duplicates.end());
  return converted;
}

std::vector<RestrictionPair> sample_restriction_pairs(const GraphDescription& graph, std::size_t count,
                                                      std::uint64_t seed) {
  // In- and out-edges of every node, by description edge index.
  const std::size_t node_count = graph.nodes.size();
  std::vector<std::vector<std::uint32_t>> in_edges(node_count);
  std::vector<std::vector<std::uint32_t>> out_edges(node_count);
  for (std::uint32_t e = 0; e < graph.edges.size(); ++e) {
    out_edges[graph.edges[e].from].push_back(e);
    in_edges[graph.edges[e].to].push_back(e);
  }

  std::vector<RestrictionPair> pairs;
  // Checked before the distribution is made, whose upper bound node_count - 1 needs at least one
  // node.
  if (node_count == 0) return pairs;
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, node_count - 1);
  // Junctions with a choice: at least one way in and two ways on that do not turn back.
  for (std::size_t attempt = 0; attempt < 1000 * count && pairs.size() < count; ++attempt) {
    const std::size_t via = pick(random);
    // Three out-edges are needed, since one of them may lead back to the in-edge's tail.
    if (in_edges[via].empty() || out_edges[via].size() < 3) continue;
    // Only the first in-edge is used, so a node drawn again gives the same pair, which the find
    // below rejects; such draws only use up an attempt.
    const std::uint32_t from_edge = in_edges[via].front();
    const std::uint32_t tail = graph.edges[from_edge].from;
    for (const std::uint32_t to_edge : out_edges[via]) {
      // If every out-edge turns back, the node adds nothing.
      if (graph.edges[to_edge].to == tail) continue;
      const RestrictionPair pair{from_edge, to_edge};
      if (std::ranges::find(pairs, pair) == pairs.end()) pairs.push_back(pair);
      break;
    }
  }
  return pairs;
}

keplo_support::Result<void> write_with_restrictions(GraphDescription& graph,
                                                    const RestrictionSet& restrictions,
                                                    const std::filesystem::path& path) {
  // The swaps exchange copies, so the graph's own restrictions are back in place after the write,
  // whether it succeeded or not.
  RestrictionSet own{.pairs = restrictions.pairs, .triples = restrictions.triples};
  std::swap(graph.restriction_pairs, own.pairs);
  std::swap(graph.restriction_triples, own.triples);
  auto written = tolvane_routing::write_graph(graph, path);
  std::swap(graph.restriction_pairs, own.pairs);
  std::swap(graph.restriction_triples, own.triples);
  // The error is returned only after the graph's restrictions are restored.
  if (!written) return std::move(written.error());
  return {};
}

}  // namespace route_bench

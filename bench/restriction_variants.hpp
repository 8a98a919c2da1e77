#pragma once

// Turn-restriction variants of one road network, so that the three forms of
// the route search run on the same roads: the router takes the edge-state form
// when a graph has forbidden edge pairs, the node-pair form when it has only
// forbidden OSM-node triples, and the bidirectional form without either.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <keplo_support/error.hpp>
#include <tolvane_routing/graph_writer.hpp>

namespace route_bench {

struct RestrictionSet {
  std::vector<tolvane_routing::RestrictionPair> pairs;
  std::vector<tolvane_routing::RestrictionTriple> triples;
};

// The network's forbidden turns as OSM-node triples only: each edge pair
// becomes (OSM id of the in-edge's tail, of the shared node, of the out-edge's
// head); triples already there are kept.
RestrictionSet as_triples(const tolvane_routing::GraphDescription& graph, const RestrictionSet& restrictions);

// `count` forbidden edge pairs at junctions spread over the network, the same
// for the same network and seed: at each, the turn from one in-edge into one
// out-edge that does not lead straight back.
std::vector<tolvane_routing::RestrictionPair> sample_restriction_pairs(
    const tolvane_routing::GraphDescription& graph, std::size_t count, std::uint64_t seed);

// Writes the network with `restrictions` in place of its own, which it keeps.
keplo_support::Result<void> write_with_restrictions(tolvane_routing::GraphDescription& graph,
                                                    const RestrictionSet& restrictions,
                                                    const std::filesystem::path& path);

}  // namespace route_bench

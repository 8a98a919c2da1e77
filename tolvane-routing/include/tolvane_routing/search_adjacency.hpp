#pragma once

// The route search's own copy of the graph's adjacency for one routing
// profile: every edge's cost worked out once, next to the node it leads to (or
// comes from), 8 bytes an arc, and per node its position and where its arcs
// start, 16 bytes, with the cosine of its latitude apart. Relaxing an edge
// then reads one small arc instead of decoding a 32-byte edge record, the
// backward search no longer jumps from each in-edge row to a record elsewhere
// in the file, and a node's position and both arc lists are found through one
// aligned record.
//
// A server routes with one profile for its whole life: `prepare_route_search`
// builds the arcs at start-up and keeps them with the graph. Searches with an
// equal profile use them and return exactly what the edge records give; any
// other profile reads the records.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>

namespace tolvane_routing {

// One direction of an edge, seen from the node whose arc list holds it.
struct SearchArc {
  static constexpr unsigned kAccessShift = 29;
  static constexpr std::uint32_t kNodeMask = (std::uint32_t{1} << kAccessShift) - 1;

  std::uint32_t node_and_access;  // the other end below bit 29, the access class above
  float cost;                     // the profile's cost; kImpassableCost when never usable

  std::uint32_t node() const { return node_and_access & kNodeMask; }
  std::uint8_t access() const { return static_cast<std::uint8_t>(node_and_access >> kAccessShift); }
};
static_assert(sizeof(SearchArc) == 8);

struct alignas(16) SearchNode {
  float lat;
  float lon;
  std::uint32_t first_out;  // index of the node's first arc in the forward array
  std::uint32_t first_in;   // and in the backward array
};
static_assert(sizeof(SearchNode) == 16);

class SearchAdjacency {
 public:
  // None when node ids do not fit beside the access class (2^29 nodes or more).
  static std::optional<SearchAdjacency> build(const MappedGraph& graph, const RoutingProfile& profile);

  bool serves(const RoutingProfile& profile) const { return profile_ == profile; }
  template <typename Profile>
  bool serves(const Profile& profile) const {
    const auto* own = std::get_if<Profile>(&profile_);
    return own != nullptr && *own == profile;
  }

  // The node's position, as MappedGraph::node_lat_lon gives it.
  std::pair<float, float> node_lat_lon(std::uint32_t node) const { return {nodes_[node].lat, nodes_[node].lon}; }
  double node_cos_lat(std::uint32_t node) const { return cos_lat_[node]; }
  // In out_edges order: arc i of a node is its edge first_out(node) + i.
  std::span<const SearchArc> out_arcs(std::uint32_t node) const {
    return {out_.data() + nodes_[node].first_out, out_.data() + nodes_[node + 1].first_out};
  }
  // In in_edges order, leading back to the edges' sources.
  std::span<const SearchArc> in_arcs(std::uint32_t node) const {
    return {in_.data() + nodes_[node].first_in, in_.data() + nodes_[node + 1].first_in};
  }
  std::uint32_t first_arc(bool backward, std::uint32_t node) const {
    return backward ? nodes_[node].first_in : nodes_[node].first_out;
  }
  void prefetch_node(std::uint32_t node) const { __builtin_prefetch(&nodes_[node]); }
  // The first two cache lines of a node's arcs, which hold all of them for most nodes.
  void prefetch_arcs(bool backward, std::uint32_t first_arc) const {
    // As an address only: the second line may lie past the array, which a prefetch may name.
    const auto at = reinterpret_cast<std::uintptr_t>((backward ? in_.data() : out_.data()) + first_arc);
    __builtin_prefetch(reinterpret_cast<const void*>(at));
    __builtin_prefetch(reinterpret_cast<const void*>(at + 64));
  }

  std::size_t memory_bytes() const {
    return nodes_.size() * sizeof(SearchNode) + cos_lat_.size() * sizeof(double) +
           (out_.size() + in_.size()) * sizeof(SearchArc);
  }

 private:
  SearchAdjacency() = default;

  RoutingProfile profile_;
  std::vector<SearchNode> nodes_;  // node_count + 1: the last holds the arrays' ends
  // GreatCircleTarget's per-place cosine, for the heuristic; apart from the
  // node records, which expansions read more often.
  std::vector<double> cos_lat_;
  std::vector<SearchArc> out_;
  std::vector<SearchArc> in_;
};

// Builds the arcs for `profile` and keeps them with `graph` for the searches
// that follow; leaves the graph as it was when they cannot be built. Call it
// before the graph is shared between threads.
void prepare_route_search(MappedGraph& graph, const RoutingProfile& profile);

}  // namespace tolvane_routing

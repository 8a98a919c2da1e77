#pragma once

// Appends nodes and edges to the graph description: node positions from the
// plane, OSM ids, great-circle edge lengths, and roads laid as chains of
// nodes along gentle curves.

#include <cstdint>
#include <vector>

#include <tolvane_routing/graph_writer.hpp>

#include "plane.hpp"
#include "road_classes.hpp"

namespace graph_synth {

// The attributes every edge of one road shares.
struct RoadStyle {
  std::uint8_t road_class = road::kResidential;
  std::uint8_t maxspeed_kmh = 50;
  std::uint8_t lanes = 0;
  std::uint8_t access = road::kAccessOpen;
  std::uint32_t name = 0;
  std::uint32_t ref = 0;
  std::uint32_t destination = 0;
  std::uint32_t destination_ref = 0;
};

// Number of pieces a stretch of the given length is cut into.
std::uint32_t segments_for(double length_km, double spacing_km, std::uint32_t min_segments);

// segments + 1 points from `from` to `to` inclusive, bowed sideways by up to
// `bend` times the length, the inner points shifted a little along the way so
// the spacing is not uniform.
std::vector<Point> road_points(Point from, Point to, std::uint32_t segments, double bend,
                               std::uint64_t shape_key);

class NetworkBuilder {
 public:
  NetworkBuilder(LocalFrame frame, std::uint64_t seed);

  tolvane_routing::GraphDescription& graph() { return graph_; }
  std::uint32_t node_count() const { return static_cast<std::uint32_t>(graph_.nodes.size()); }
  std::uint32_t edge_count() const { return static_cast<std::uint32_t>(graph_.edges.size()); }

  void reserve(std::uint64_t nodes, std::uint64_t edges);

  std::uint32_t add_node(Point p);
  Point position(std::uint32_t node) const;
  std::uint32_t add_edge(std::uint32_t from, std::uint32_t to, const RoadStyle& style);
  void add_both_ways(std::uint32_t a, std::uint32_t b, const RoadStyle& style);

  // Joins two existing nodes by a road of pieces about spacing_km long.
  void lay_road(std::uint32_t from, std::uint32_t to, double spacing_km, double bend, std::uint64_t shape_key,
                const RoadStyle& style, bool both_ways);

  // Nodes for the given points, joined one after the other; the node ids.
  std::vector<std::uint32_t> add_chain(const std::vector<Point>& points, const RoadStyle& style,
                                       bool both_ways);

 private:
  LocalFrame frame_;
  std::uint64_t seed_;
  std::int64_t osm_base_;
  tolvane_routing::GraphDescription graph_;
};

}  // namespace graph_synth

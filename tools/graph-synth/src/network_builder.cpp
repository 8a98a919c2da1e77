/*
 * Turns points on the local plane into graph nodes and edges. Each node is stored as latitude and
 * longitude through the LocalFrame and gets an OSM-style id derived from the seed and its index.
 * Each edge copies one RoadStyle and measures its length on the sphere between its end nodes.
 * road_points and segments_for shape the stretch between two points into gently curved pieces;
 * lay_road joins two existing nodes with such a road, while add_chain makes a new node for every
 * point. Node and edge ids are positions in the graph's vectors, handed out in call order.
 */
#include "network_builder.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <tolvane_routing/geo.hpp>

#include "random.hpp"

namespace graph_synth {

// Clamps a negative length to zero and the count to 1e7 before narrowing, then raises it to
// min_segments: 2.3 km at 0.5 km spacing gives ceil(4.6) = 5 pieces, and a zero length gives
// min_segments.
std::uint32_t segments_for(double length_km, double spacing_km, std::uint32_t min_segments) {
  const double pieces = std::ceil(std::max(length_km, 0.0) / spacing_km);
  return std::max(min_segments, static_cast<std::uint32_t>(std::min(pieces, 1e7)));
}

std::vector<Point> road_points(Point from, Point to, std::uint32_t segments, double bend,
                               std::uint64_t shape_key) {
  const Point along = to - from;
  const double length = std::hypot(along.x_km, along.y_km);
  // A unit vector to the left of travel; a zero-length road gets none, so every point then sits on
  // `from`.
  const Point normal = length > 0.0 ? Point{-along.y_km / length, along.x_km / length} : Point{};
  // One bow of up to ±bend × length plus an S-shaped wiggle of half that; both sines are zero at t
  // = 0 and t = 1, so the curve meets both ends.
  const double bow = (hash_unit({shape_key, 1}) * 2.0 - 1.0) * bend * length;
  const double wiggle = (hash_unit({shape_key, 2}) * 2.0 - 1.0) * bend * 0.5 * length;
  std::vector<Point> points;
  points.reserve(segments + 1);
  points.push_back(from);
  for (std::uint32_t k = 1; k < segments; ++k) {
    // The shift stays within ±0.15 of a piece, so neighbouring t values stay at least 0.7 /
    // segments apart and the points never swap order.
    const double shift = (hash_unit({shape_key, 3, k}) - 0.5) * 0.3;
    const double t = (static_cast<double>(k) + shift) / static_cast<double>(segments);
    const double side = bow * std::sin(std::numbers::pi * t) + wiggle * std::sin(2.0 * std::numbers::pi * t);
    points.push_back(from + t * along + side * normal);
  }
  points.push_back(to);
  return points;
}

// The base lies in [1e9, 2e9) and depends only on the seed.
NetworkBuilder::NetworkBuilder(LocalFrame frame, std::uint64_t seed)
    : frame_(frame),
      seed_(seed),
      // Ids in the range real extracts use, different per seed.
      osm_base_(1'000'000'000 +
                static_cast<std::int64_t>(hash_key({seed, salt(Salt::osm_ids)}) % 1'000'000'000)) {}

void NetworkBuilder::reserve(std::uint64_t nodes, std::uint64_t edges) {
  graph_.nodes.reserve(nodes);
  graph_.edges.reserve(edges);
}

std::uint32_t NetworkBuilder::add_node(Point p) {
  const auto index = static_cast<std::uint32_t>(graph_.nodes.size());
  const LatLon at = frame_.to_lat_lon(p);
  // Four ids per node, one of them taken: unique, increasing, not contiguous.
  const auto skip = static_cast<std::int64_t>(hash_key({seed_, salt(Salt::osm_ids), index}) & 3u);
  graph_.nodes.push_back(
      {.lat = at.lat, .lon = at.lon, .osm_id = osm_base_ + 4 * std::int64_t{index} + skip});
  return index;
}

Point NetworkBuilder::position(std::uint32_t node) const {
  const tolvane_routing::GraphNode& n = graph_.nodes[node];
  return frame_.to_plane({n.lat, n.lon});
}

std::uint32_t NetworkBuilder::add_edge(std::uint32_t from, std::uint32_t to, const RoadStyle& style) {
  const tolvane_routing::GraphNode& a = graph_.nodes[from];
  const tolvane_routing::GraphNode& b = graph_.nodes[to];
  tolvane_routing::GraphEdge edge;
  edge.from = from;
  edge.to = to;
  edge.length_m = tolvane_routing::great_circle_distance_m(a.lat, a.lon, b.lat, b.lon);
  edge.road_class = style.road_class;
  edge.maxspeed_kmh = style.maxspeed_kmh;
  edge.access = style.access;
  edge.ref = style.ref;
  edge.name = style.name;
  edge.destination = style.destination;
  edge.destination_ref = style.destination_ref;
  edge.lanes = style.lanes;
  const auto index = static_cast<std::uint32_t>(graph_.edges.size());
  graph_.edges.push_back(edge);
  return index;
}

void NetworkBuilder::add_both_ways(std::uint32_t a, std::uint32_t b, const RoadStyle& style) {
  add_edge(a, b, style);
  add_edge(b, a, style);
}

std::vector<std::uint32_t> NetworkBuilder::add_chain(const std::vector<Point>& points, const RoadStyle& style,
                                                     bool both_ways) {
  std::vector<std::uint32_t> nodes;
  nodes.reserve(points.size());
  for (const Point& p : points) {
    nodes.push_back(add_node(p));
    // The first point only makes a node, and each later one adds the edge from the node before it,
    // so n points give n nodes and n − 1 edges (twice that both ways).
    if (nodes.size() < 2) continue;
    const std::uint32_t previous = nodes[nodes.size() - 2];
    if (both_ways) {
      add_both_ways(previous, nodes.back(), style);
    } else {
      add_edge(previous, nodes.back(), style);
    }
  }
  return nodes;
}

void NetworkBuilder::lay_road(std::uint32_t from, std::uint32_t to, double spacing_km, double bend,
                              std::uint64_t shape_key, const RoadStyle& style, bool both_ways) {
  const Point a = position(from);
  const Point b = position(to);
  // There is at least one piece, so there are at least two points. The ends are replaced by the
  // existing nodes, and only inner points become new nodes: 1.2 km at 0.5 km spacing gives 3
  // pieces, 2 new nodes and 3 edges.
  const std::vector<Point> points =
      road_points(a, b, segments_for(distance_km(a, b), spacing_km, 1), bend, shape_key);
  std::uint32_t previous = from;
  for (std::size_t k = 1; k < points.size(); ++k) {
    const std::uint32_t next = k + 1 == points.size() ? to : add_node(points[k]);
    if (both_ways) {
      add_both_ways(previous, next, style);
    } else {
      add_edge(previous, next, style);
    }
    previous = next;
  }
}

}  // namespace graph_synth

#pragma once

// Placing a position on a route's polyline: the nearest point, how far along
// the line it lies and how far away it is. project_onto_polyline measures
// every segment and defines the answer; PolylineIndex, built once per route,
// gives the same answer bit for bit while measuring only the segments near
// the position.

#include <cstddef>
#include <keplo_router/geo_box.hpp>
#include <span>
#include <utility>
#include <vector>

namespace keplo_router {

// A position placed on a polyline: how far along it the nearest point lies,
// and how far away that point is.
struct PolylineProjection {
  double along_m = 0.0;
  double off_route_m = 0.0;
};

// The nearest point of the polyline by great-circle distance, each segment's
// foot point found flat in degree space; of equally near points the earliest
// along the line wins. An empty polyline is infinitely far (the largest
// finite double) at 0 m along. Measures every segment.
PolylineProjection project_onto_polyline(std::span<const std::pair<double, double>> polyline, double latitude,
                                         double longitude);

// What one PolylineIndex::project measured.
struct PolylineSearchCost {
  std::size_t boxes = 0;     // boxes whose distance bound was computed
  std::size_t segments = 0;  // segments whose foot point was measured
};

// A polyline with a hierarchy of boxes over runs of consecutive segments:
// each leaf box holds kSegmentsPerLeaf segments, each box above holds two
// below it. Consecutive points of a road lie close together, so the boxes
// stay small and a search descends to the few near the position, nearer box
// first, and skips every box whose distance bound exceeds the nearest
// segment found so far.
//
// Placed by the full scan instead, with the same answer, only slower: any
// position on a polyline with a point outside the area GeoBox bounds (or not
// finite), and a position outside that area or beyond GeoBox's reach from
// every segment.
class PolylineIndex {
 public:
  static constexpr std::size_t kSegmentsPerLeaf = 8;

  PolylineIndex() = default;
  explicit PolylineIndex(std::vector<std::pair<double, double>> points);

  // (lat, lon), as given.
  const std::vector<std::pair<double, double>>& points() const { return points_; }
  // The segments' great-circle lengths added up in order, as the full scan adds them.
  double length_m() const { return segment_start_m_.empty() ? 0.0 : segment_start_m_.back(); }

  // Exactly project_onto_polyline(points(), latitude, longitude). `cost`,
  // when given, receives what the search measured.
  PolylineProjection project(double latitude, double longitude, PolylineSearchCost* cost = nullptr) const;

 private:
  struct Nearest;
  // The nearest segment by the search over the boxes; off_m stays the largest
  // finite double if no segment is measurably near.
  Nearest search(double latitude, double longitude, PolylineSearchCost& cost) const;
  void measure_leaf(std::size_t leaf, double latitude, double longitude, Nearest& best) const;
  std::size_t segment_count() const { return points_.empty() ? 0 : points_.size() - 1; }

  std::vector<std::pair<double, double>> points_;
  // Where each segment starts along the line, and one more for the whole length.
  std::vector<double> segment_start_m_;
  // levels_[0] are the leaves, levels_.back() the single root; empty when the
  // polyline has no segment or is not indexed.
  std::vector<std::vector<GeoBox>> levels_;
};

}  // namespace keplo_router

#include <algorithm>
#include <array>
#include <cmath>
#include <keplo_router/polyline_index.hpp>
#include <limits>
#include <optional>
#include <span>
#include <tolvane_routing/geo.hpp>
#include <utility>
#include <vector>

// The full scan and the index share the segment arithmetic below, so that the
// index's answer is the full scan's bit for bit; this file is compiled without
// floating-point contraction so neither use of it can be fused differently.

namespace keplo_router {
namespace {

using tolvane_routing::great_circle_distance_m;
using tolvane_routing::GreatCircleTarget;

using LatLon = std::pair<double, double>;

// Below this squared length in degrees a segment is a point: its start is the foot.
constexpr double kDegenerateSegmentDeg2 = 1e-18;
constexpr double kFarthest = std::numeric_limits<double>::max();

struct SegmentFoot {
  double t = 0.0;  // the foot's share of the way from a to b
  double off_m = 0.0;
};

// The foot of the position on segment a→b, found flat in degree space.
SegmentFoot foot_on_segment(const LatLon& a, const LatLon& b, double latitude, double longitude) {
  const auto [lat_a, lon_a] = a;
  const auto [lat_b, lon_b] = b;
  const double dlat = lat_b - lat_a;
  const double dlon = lon_b - lon_a;
  const double squared = dlat * dlat + dlon * dlon;
  const double t =
      squared < kDegenerateSegmentDeg2
          ? 0.0
          : std::clamp(((latitude - lat_a) * dlat + (longitude - lon_a) * dlon) / squared, 0.0, 1.0);
  return {t, great_circle_distance_m(latitude, longitude, lat_a + t * dlat, lon_a + t * dlon)};
}

double segment_length_m(const LatLon& a, const LatLon& b) {
  return great_circle_distance_m(a.first, a.second, b.first, b.second);
}

double along_on_segment(double segment_start_m, double t, double segment_m) {
  return segment_start_m + t * segment_m;
}

bool all_within_bounded_area(std::span<const LatLon> points) {
  return std::ranges::all_of(points, [](const LatLon& p) { return within_bounded_area(p.first, p.second); });
}

}  // namespace

PolylineProjection project_onto_polyline(std::span<const LatLon> polyline, double latitude,
                                         double longitude) {
  PolylineProjection best{0.0, kFarthest};
  if (polyline.empty()) return best;
  if (polyline.size() == 1) {
    best.off_route_m = great_circle_distance_m(latitude, longitude, polyline[0].first, polyline[0].second);
    return best;
  }
  double segment_start_m = 0.0;
  for (std::size_t i = 0; i + 1 < polyline.size(); ++i) {
    const SegmentFoot foot = foot_on_segment(polyline[i], polyline[i + 1], latitude, longitude);
    const double segment_m = segment_length_m(polyline[i], polyline[i + 1]);
    // Strictly nearer only: of equal distances the earliest segment keeps the position.
    if (foot.off_m < best.off_route_m)
      best = {along_on_segment(segment_start_m, foot.t, segment_m), foot.off_m};
    segment_start_m += segment_m;
  }
  return best;
}

struct PolylineIndex::Nearest {
  std::size_t segment = 0;
  double t = 0.0;
  double off_m = kFarthest;

  // The full scan's order: nearer, and of equally near the earlier segment.
  // A distance that is not a number never wins, as in the full scan.
  void offer(std::size_t candidate, const SegmentFoot& foot) {
    if (foot.off_m < off_m || (foot.off_m == off_m && candidate < segment))
      *this = {candidate, foot.t, foot.off_m};
  }
};

PolylineIndex::PolylineIndex(std::vector<LatLon> points) : points_(std::move(points)) {
  if (points_.size() < 2) return;
  segment_start_m_.reserve(points_.size());
  // Added up in the full scan's order, so every start is the full scan's.
  double start_m = 0.0;
  for (std::size_t i = 0; i < segment_count(); ++i) {
    segment_start_m_.push_back(start_m);
    start_m += segment_length_m(points_[i], points_[i + 1]);
  }
  segment_start_m_.push_back(start_m);

  if (!all_within_bounded_area(points_)) return;
  std::vector<GeoBox> leaves;
  leaves.reserve((segment_count() + kSegmentsPerLeaf - 1) / kSegmentsPerLeaf);
  for (std::size_t first = 0; first < segment_count(); first += kSegmentsPerLeaf) {
    const std::size_t last_point = std::min(first + kSegmentsPerLeaf, segment_count());
    leaves.push_back(GeoBox::around(std::span(points_).subspan(first, last_point - first + 1)));
  }
  levels_.push_back(std::move(leaves));
  while (levels_.back().size() > 1) {
    const std::vector<GeoBox>& below = levels_.back();
    std::vector<GeoBox> above;
    above.reserve((below.size() + 1) / 2);
    for (std::size_t i = 0; i < below.size(); i += 2) {
      above.push_back(i + 1 < below.size() ? GeoBox::around(below[i], below[i + 1]) : below[i]);
    }
    levels_.push_back(std::move(above));
  }
}

void PolylineIndex::measure_leaf(std::size_t leaf, double latitude, double longitude, Nearest& best) const {
  const std::size_t first = leaf * kSegmentsPerLeaf;
  const std::size_t end = std::min(first + kSegmentsPerLeaf, segment_count());
  for (std::size_t i = first; i < end; ++i) {
    best.offer(i, foot_on_segment(points_[i], points_[i + 1], latitude, longitude));
  }
}

PolylineIndex::Nearest PolylineIndex::search(double latitude, double longitude,
                                             PolylineSearchCost& cost) const {
  const double cos_latitude = GreatCircleTarget::cos_lat_of(latitude);
  const auto bound_m = [&](std::size_t level, std::size_t box) {
    ++cost.boxes;
    return levels_[level][box].distance_lower_bound_m(latitude, longitude, cos_latitude);
  };
  struct Pending {
    std::size_t level = 0;
    std::size_t box = 0;
    double bound_m = 0.0;
  };
  // Depth first, the nearer child on top. Each level down pops one box and
  // pushes at most two, so the stack never holds more than one box per level
  // plus one; a size_t count of segments has fewer than 64 levels.
  std::array<Pending, 65> pending;
  std::size_t pending_count = 0;
  Nearest best;
  const std::size_t root_level = levels_.size() - 1;
  const double root_bound_m = bound_m(root_level, 0);
  // Nothing within reach: the caller's full scan answers.
  if (root_bound_m > kBoundedReachM) return best;
  pending[pending_count++] = {root_level, 0, root_bound_m};
  while (pending_count > 0) {
    const Pending next = pending[--pending_count];
    // Only a bound above the best can be skipped: a box whose bound equals
    // it may hold an equally near, earlier segment.
    if (next.bound_m > best.off_m) continue;
    if (next.level == 0) {
      measure_leaf(next.box, latitude, longitude, best);
      cost.segments += std::min(kSegmentsPerLeaf, segment_count() - next.box * kSegmentsPerLeaf);
      continue;
    }
    const std::size_t child_level = next.level - 1;
    const std::size_t first = 2 * next.box;
    const Pending first_child{child_level, first, bound_m(child_level, first)};
    if (first + 1 < levels_[child_level].size()) {
      const Pending second_child{child_level, first + 1, bound_m(child_level, first + 1)};
      const bool first_nearer = first_child.bound_m <= second_child.bound_m;
      pending[pending_count++] = first_nearer ? second_child : first_child;
      pending[pending_count++] = first_nearer ? first_child : second_child;
    } else {
      pending[pending_count++] = first_child;
    }
  }
  return best;
}

PolylineProjection PolylineIndex::project(double latitude, double longitude, PolylineSearchCost* cost) const {
  PolylineSearchCost spent;
  std::optional<PolylineProjection> projection;
  if (!levels_.empty() && within_bounded_area(latitude, longitude)) {
    const Nearest best = search(latitude, longitude, spent);
    // Past the reach the boxes' bounds are not to be trusted (nor a segment
    // that no bound let through): the full scan decides.
    if (best.off_m <= kBoundedReachM) {
      // The winner's length measured again rather than kept for every segment:
      // the same computation gives the same length, and saves 8 bytes a point.
      const double segment_m = segment_length_m(points_[best.segment], points_[best.segment + 1]);
      projection =
          PolylineProjection{along_on_segment(segment_start_m_[best.segment], best.t, segment_m), best.off_m};
    }
  }
  if (!projection) {
    projection = project_onto_polyline(points_, latitude, longitude);
    spent.segments += segment_count();
  }
  if (cost) *cost = spent;
  return *projection;
}

}  // namespace keplo_router

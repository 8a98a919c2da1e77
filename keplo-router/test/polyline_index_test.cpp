#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <keplo_router/polyline_index.hpp>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <tolvane_routing/geo.hpp>
#include <utility>
#include <vector>

namespace keplo_router {
namespace {

using LatLonPair = std::pair<double, double>;
using Polyline = std::vector<LatLonPair>;
using Rng = std::mt19937_64;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr double kMetresPerDegree = 111'195.0;
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

double uniform(Rng& rng, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(rng);
}
std::size_t pick(Rng& rng, std::size_t count) {
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng);
}

// The point `metres` away in direction `bearing_rad`, flat: good enough to lay out test roads.
LatLonPair moved(const LatLonPair& from, double metres, double bearing_rad) {
  const double lat = from.first + metres * std::cos(bearing_rad) / kMetresPerDegree;
  const double lon = from.second + metres * std::sin(bearing_rad) /
                                       (kMetresPerDegree * std::cos(from.first / kDegreesPerRadian));
  return {lat, lon};
}

LatLonPair somewhere(Rng& rng) { return {uniform(rng, -60.0, 70.0), uniform(rng, -170.0, 170.0)}; }

// ---- Shapes of polylines ----

Polyline straight(Rng& rng, std::size_t n) {
  Polyline line{somewhere(rng)};
  const double bearing = uniform(rng, 0.0, 2 * std::numbers::pi);
  const double step_m = uniform(rng, 5.0, 500.0);
  while (line.size() < n) line.push_back(moved(line.back(), step_m, bearing));
  return line;
}

Polyline zig_zag(Rng& rng, std::size_t n) {
  Polyline line{somewhere(rng)};
  const double bearing = uniform(rng, 0.0, 2 * std::numbers::pi);
  const double swing = uniform(rng, 0.3, 1.4);
  const double step_m = uniform(rng, 20.0, 300.0);
  for (std::size_t i = 1; i < n; ++i) {
    line.push_back(moved(line.back(), step_m, bearing + (i % 2 == 0 ? swing : -swing)));
  }
  return line;
}

// Around a circle in steps that skip points: every segment crosses others.
Polyline star(Rng& rng, std::size_t n) {
  const LatLonPair centre = somewhere(rng);
  const double radius_m = uniform(rng, 200.0, 20000.0);
  const std::size_t corners = 7 + pick(rng, 10);
  const std::size_t skip = corners / 2;
  Polyline line;
  for (std::size_t i = 0; i < n; ++i) {
    const double angle =
        2 * std::numbers::pi * static_cast<double>((i * skip) % corners) / static_cast<double>(corners);
    line.push_back(moved(centre, radius_m, angle + 0.01 * static_cast<double>(i / corners)));
  }
  return line;
}

// A drive with points given twice or three times, and moves far below a
// millimetre (segments too short to have a direction) and just above it.
Polyline with_repeats(Rng& rng, std::size_t n) {
  Polyline line{somewhere(rng)};
  double bearing = uniform(rng, 0.0, 2 * std::numbers::pi);
  while (line.size() < n) {
    const LatLonPair last = line.back();
    switch (pick(rng, 5)) {
      case 0:
        line.push_back(last);
        break;
      case 1:
        line.emplace_back(last.first + 1e-10, last.second - 2e-10);
        break;
      case 2:
        line.emplace_back(last.first + 3e-9, last.second);
        break;
      default:
        bearing += uniform(rng, -0.5, 0.5);
        line.push_back(moved(last, uniform(rng, 1.0, 200.0), bearing));
    }
  }
  return line;
}

// Out along a road, back over exactly the same points and out again, as a
// detour to a charger and back does: the same point is as near on each pass.
Polyline back_and_forth(Rng& rng, std::size_t n) {
  const Polyline road = zig_zag(rng, std::max<std::size_t>(2, n / 3));
  Polyline line = road;
  line.insert(line.end(), road.rbegin() + 1, road.rend());
  line.insert(line.end(), road.begin() + 1, road.end());
  return line;
}

// A road that turns smoothly, left and right, at a random spacing of points.
Polyline wiggly(Rng& rng, std::size_t n) {
  Polyline line{somewhere(rng)};
  double bearing = uniform(rng, 0.0, 2 * std::numbers::pi);
  double turn = 0.0;
  while (line.size() < n) {
    turn = 0.9 * turn + uniform(rng, -0.05, 0.05);
    bearing += turn;
    line.push_back(moved(line.back(), uniform(rng, 2.0, 40.0), bearing));
  }
  return line;
}

// A road heading one way, swaying left and right of it, as a long route does
// between towns: its distant parts never come near each other.
Polyline long_road(Rng& rng, std::size_t n) {
  Polyline line{somewhere(rng)};
  const double heading = uniform(rng, 0.0, 2 * std::numbers::pi);
  double sway = 0.0;
  while (line.size() < n) {
    sway = 0.98 * sway + uniform(rng, -0.03, 0.03);
    line.push_back(moved(line.back(), uniform(rng, 2.0, 40.0), heading + sway));
  }
  return line;
}

Polyline scatter(Rng& rng, std::size_t n) {
  const LatLonPair corner = somewhere(rng);
  const double extent = uniform(rng, 1e-4, 2.0);
  Polyline line;
  for (std::size_t i = 0; i < n; ++i) {
    line.emplace_back(corner.first + uniform(rng, 0.0, extent), corner.second + uniform(rng, 0.0, extent));
  }
  return line;
}

struct Shape {
  const char* name;
  std::function<Polyline(Rng&, std::size_t)> make;
};

const Shape kShapes[] = {
    {"straight", straight},
    {"zig-zag", zig_zag},
    {"self-crossing star", star},
    {"repeated and zero-length points", with_repeats},
    {"back and forth", back_and_forth},
    {"wiggly road", wiggly},
    {"long road", long_road},
    {"scatter", scatter},
};

// Sizes around the leaf and level boundaries, and a few long ones.
const std::size_t kSizes[] = {2, 3, 8, 9, 10, 17, 33, 64, 65, 130, 257, 600, 2500};

// Positions to place on a polyline: on its vertices, on its segments, near,
// farther and far away, at 0,0 (no fix), beyond the reach of the boxes and
// outside the area they cover.
std::vector<LatLonPair> positions_for(const Polyline& line, Rng& rng) {
  std::vector<LatLonPair> positions = {{0.0, 0.0},
                                       {-line.front().first, line.front().second + 180.0},
                                       {-line.front().first, line.front().second - 180.0},
                                       {89.0, line.front().second},
                                       {line.front().first, 200.0},
                                       {kNaN, line.front().second}};
  for (int k = 0; k < 24; ++k) {
    const std::size_t i = pick(rng, line.size());
    positions.push_back(line[i]);
    if (i + 1 < line.size()) {
      // Exactly where the scan's arithmetic puts a point of the segment.
      const double t = uniform(rng, 0.0, 1.0);
      const auto [lat_a, lon_a] = line[i];
      positions.emplace_back(lat_a + t * (line[i + 1].first - lat_a),
                             lon_a + t * (line[i + 1].second - lon_a));
    }
    const double bearing = uniform(rng, 0.0, 2 * std::numbers::pi);
    for (const double reach_m : {0.5, 30.0, 2000.0, 300'000.0}) {
      positions.push_back(moved(line[i], uniform(rng, 0.0, reach_m), bearing));
    }
  }
  positions.push_back(moved(line.front(), 4'000'000.0, uniform(rng, 0.0, 2 * std::numbers::pi)));
  return positions;
}

std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

void expect_same_as_full_scan(const PolylineIndex& index, const LatLonPair& at, const std::string& what) {
  const PolylineProjection want = project_onto_polyline(index.points(), at.first, at.second);
  const PolylineProjection got = index.project(at.first, at.second);
  EXPECT_EQ(bits(got.along_m), bits(want.along_m)) << what << " at " << at.first << ", " << at.second
                                                   << ": along " << got.along_m << " vs " << want.along_m;
  EXPECT_EQ(bits(got.off_route_m), bits(want.off_route_m))
      << what << " at " << at.first << ", " << at.second << ": off " << got.off_route_m << " vs "
      << want.off_route_m;
}

TEST(PolylineIndex, PlacesEveryPositionExactlyAsTheFullScan) {
  Rng rng(20261213);
  for (const Shape& shape : kShapes) {
    for (const std::size_t size : kSizes) {
      const PolylineIndex index(shape.make(rng, size));
      for (const LatLonPair& at : positions_for(index.points(), rng)) {
        expect_same_as_full_scan(index, at,
                                 std::string(shape.name) + " of " + std::to_string(size) + " points");
      }
    }
  }
}

// Rows of a road on binary fractions of a degree, east then back west one row
// further north, so the foot arithmetic is exact: a position half way between
// two rows is exactly as far from both, and the earlier row must win although
// its boxes are not the ones the search reaches first.
TEST(PolylineIndex, OfEquallyNearSegmentsTheEarliestWins) {
  constexpr double kRowDeg = 0.0078125;
  constexpr double kSegmentDeg = 0.001953125;
  constexpr std::size_t kRows = 12;
  constexpr std::size_t kSegmentsPerRow = 37;
  Polyline line;
  for (std::size_t row = 0; row < kRows; ++row) {
    const double lat = 47.0 + static_cast<double>(row) * kRowDeg;
    for (std::size_t k = 0; k <= kSegmentsPerRow; ++k) {
      const double step = static_cast<double>(row % 2 == 0 ? k : kSegmentsPerRow - k);
      line.emplace_back(lat, 8.0 + step * kSegmentDeg);
    }
  }
  const PolylineIndex index(line);
  const std::size_t points_per_row = kSegmentsPerRow + 1;
  for (std::size_t row = 0; row + 1 < kRows; ++row) {
    // Away from the ends, where the short way up to the next row is nearer than either row.
    for (const double step : {5.0, 12.25, 17.0, 30.75}) {
      const LatLonPair at{47.0 + (static_cast<double>(row) + 0.5) * kRowDeg, 8.0 + step * kSegmentDeg};
      expect_same_as_full_scan(index, at,
                               "between rows " + std::to_string(row) + " and " + std::to_string(row + 1));
      // The fixture really ties: the answer lies on the earlier row, before the turn to the later one.
      const double row_end_m =
          project_onto_polyline(index.points(), line[(row + 1) * points_per_row - 1].first,
                                line[(row + 1) * points_per_row - 1].second)
              .along_m;
      EXPECT_LE(index.project(at.first, at.second).along_m, row_end_m) << "between rows " << row;
    }
  }
}

TEST(PolylineIndex, FewAndUnusablePointsAreTheFullScansCases) {
  struct Case {
    const char* what;
    Polyline points;
  };
  const Case cases[] = {
      {"no points", {}},
      {"one point", {{47.0, 9.0}}},
      {"two equal points", {{47.0, 9.0}, {47.0, 9.0}}},
      {"a point beyond 85° latitude", {{84.9, 9.0}, {85.5, 9.1}, {84.8, 9.2}}},
      {"a point beyond 180° longitude", {{10.0, 179.9}, {10.1, 180.3}, {10.2, 179.8}}},
      {"a point that is not a number", {{47.0, 9.0}, {kNaN, 9.1}, {47.2, 9.2}}},
      {"an antimeridian crossing", {{-17.8, 179.99}, {-17.79, -179.99}, {-17.78, 179.98}}},
  };
  const LatLonPair positions[] = {{47.0, 9.0}, {47.1, 9.05},      {85.2, 9.05},       {10.05, -179.95},
                                  {0.0, 0.0},  {-17.79, 179.995}, {-17.79, -179.995}, {kNaN, 1.0}};
  for (const Case& c : cases) {
    const PolylineIndex index(c.points);
    for (const LatLonPair& at : positions) expect_same_as_full_scan(index, at, c.what);
  }
  const PolylineProjection nowhere = PolylineIndex().project(47.0, 9.0);
  EXPECT_EQ(nowhere.off_route_m, kMaxDouble);
  EXPECT_EQ(nowhere.along_m, 0.0);
}

TEST(PolylineIndex, LengthIsTheFullScansSumOfSegments) {
  Rng rng(7);
  const Polyline line = wiggly(rng, 1000);
  double sum_m = 0.0;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    sum_m += tolvane_routing::great_circle_distance_m(line[i].first, line[i].second, line[i + 1].first,
                                                      line[i + 1].second);
  }
  EXPECT_EQ(PolylineIndex(line).length_m(), sum_m);
  // The last point, placed by the full scan, is the whole length along.
  EXPECT_EQ(project_onto_polyline(line, line.back().first, line.back().second).along_m, sum_m);
  EXPECT_EQ(PolylineIndex({{1.0, 2.0}}).length_m(), 0.0);
  EXPECT_EQ(PolylineIndex().length_m(), 0.0);
}

// Speed is for the benchmark; this checks the search still leaves most of a
// long road unmeasured, which no comparison of answers would notice.
TEST(PolylineIndex, NearTheRoadOnlyNearbySegmentsAreMeasured) {
  Rng rng(11);
  const PolylineIndex index(long_road(rng, 20000));
  const std::size_t segment_count = index.points().size() - 1;
  for (int k = 0; k < 200; ++k) {
    const LatLonPair& vertex = index.points()[pick(rng, index.points().size())];
    const LatLonPair at = moved(vertex, uniform(rng, 0.0, 50.0), uniform(rng, 0.0, 2 * std::numbers::pi));
    PolylineSearchCost cost;
    index.project(at.first, at.second, &cost);
    EXPECT_LT(cost.segments, 200u) << at.first << ", " << at.second;
    EXPECT_LT(cost.boxes, 400u) << at.first << ", " << at.second;
  }
  // Beyond the boxes' reach the full scan answers, and measures everything.
  PolylineSearchCost cost;
  const LatLonPair& start = index.points().front();
  index.project(-start.first, start.second > 0.0 ? start.second - 180.0 : start.second + 180.0, &cost);
  EXPECT_EQ(cost.segments, segment_count);
}

}  // namespace
}  // namespace keplo_router

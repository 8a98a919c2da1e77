/*
 * Tests build_maneuvers, which walks a path of graph node ids and emits numbered
 * ManeuverInstruction entries ending in an arrival, and upcoming_window, which picks the next
 * maneuver and a short list from a distance along the route. Each test describes a small graph,
 * writes it as a version 7 file into a temporary directory and maps it back. Node positions are
 * placed by great-circle offsets and rounded to the float precision the file keeps, so bearings
 * the code derives from the file agree with those the test derives. One table classifies a single
 * bend v by angle, ramp, junction kind and continuing street. Further tests cover distances and
 * ids, paths that break, suppression of short slight bends, label copying with invalid bytes, and
 * the window's rounding and text.
 */
#include <keplo_router/maneuver.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/graph_writer.hpp>

#include "graph_fixtures.hpp"

namespace keplo_router {
namespace {

using tolvane_routing::GraphDescription;
using tolvane_routing::GraphEdge;
using tolvane_routing::GraphNode;
using tolvane_routing::MappedGraph;
using tolvane_routing::testing_support::TempDir;

// Half the library's diameter, so offset uses the same sphere as the library's own bearing and
// distance code.
constexpr double kEarthRadiusM = tolvane_routing::kEarthDiameterM / 2.0;

struct Position {
  double lat;
  double lon;
};

// Positions as the graph stores them (32-bit floats), so the bearings the
// code computes from the file are the bearings the test computes here.
Position stored(Position p) { return {static_cast<float>(p.lat), static_cast<float>(p.lon)}; }

// Computed in double and narrowed to float; at_exact_bearing compares at this precision, so
// "exact" means equal as floats.
float stored_bearing_deg(Position from, Position to) {
  return static_cast<float>(tolvane_routing::initial_bearing_deg(from.lat, from.lon, to.lat, to.lon));
}

// The point `distance_m` from `from` along the initial bearing `bearing_deg`.
Position offset(Position from, double bearing_deg, double distance_m) {
  const double lat1 = from.lat * tolvane_routing::kRadiansPerDegree;
  const double lon1 = from.lon * tolvane_routing::kRadiansPerDegree;
  const double bearing = bearing_deg * tolvane_routing::kRadiansPerDegree;
  // Angular distance in radians: arc length over radius.
  const double angle = distance_m / kEarthRadiusM;
  const double lat2 =
      std::asin(std::sin(lat1) * std::cos(angle) + std::cos(lat1) * std::sin(angle) * std::cos(bearing));
  const double lon2 = lon1 + std::atan2(std::sin(bearing) * std::sin(angle) * std::cos(lat1),
                                        std::cos(angle) - std::sin(lat1) * std::sin(lat2));
  return stored({lat2 * tolvane_routing::kDegreesPerRadian, lon2 * tolvane_routing::kDegreesPerRadian});
}

// A stored position whose stored bearing from `from` is exactly `bearing_deg`
// (not 0 or 180), for bends that sit exactly on a threshold. Walks the 32-bit
// latitudes near a far point on that bearing and, for each, finds the longitude
// that gives the bearing; some 32-bit longitude next to it hits it exactly.
std::optional<Position> at_exact_bearing(Position from, float bearing_deg) {
  // A point 100 km away: at that range one float step in position changes the bearing very little,
  // so a neighbouring float can hit the target exactly.
  const Position guess = offset(from, bearing_deg, 100'000.0);
  // At a fixed latitude north of `from` the bearing grows eastward; south of it, westward.
  const bool grows_east = std::cos(bearing_deg * tolvane_routing::kRadiansPerDegree) > 0.0;
  float lat_up = static_cast<float>(guess.lat);
  float lat_down = lat_up;
  // Alternates one float step north and one south of the guess, up to 10000 latitudes each way.
  for (int step = 0; step < 20000; ++step) {
    const float lat = step % 2 == 0 ? (lat_up = std::nextafter(lat_up, 90.0f))
                                    : (lat_down = std::nextafter(lat_down, -90.0f));
    double low = guess.lon - 0.01;
    double high = guess.lon + 0.01;
    // Eighty halvings of a ±0.01° window take the double longitude to its limit. Which half is
    // kept depends on whether the bearing grows eastward at this latitude.
    for (int halving = 0; halving < 80; ++halving) {
      const double mid = (low + high) / 2.0;
      const bool past = tolvane_routing::initial_bearing_deg(from.lat, from.lon, lat, mid) > bearing_deg;
      if (past == grows_east) {
        high = mid;
      } else {
        low = mid;
      }
    }
    // Starts two float steps below the bisected longitude and tries five consecutive floats,
    // covering both sides of it.
    float lon = std::nextafter(static_cast<float>(low), -180.0f);
    lon = std::nextafter(lon, -180.0f);
    for (int k = 0; k < 5; ++k, lon = std::nextafter(lon, 180.0f)) {
      if (stored_bearing_deg(from, {lat, lon}) == bearing_deg) return Position{lat, lon};
    }
  }
  // No latitude gave an exact hit; the caller asserts on this.
  return std::nullopt;
}

// The optional is dereferenced directly, so every road name passed in must be one road_class_code
// knows.
std::uint8_t road_class(const char* name) { return *tolvane_routing::road_class_code(name); }

// A plain edge with no labels; the length is taken from here, not from the node positions, so a
// test can set it independently of the geometry.
GraphEdge edge(std::uint32_t from, std::uint32_t to, double length_m = 100.0,
               const char* road = "residential") {
  GraphEdge e;
  e.from = from;
  e.to = to;
  e.length_m = length_m;
  e.road_class = road_class(road);
  return e;
}

GraphNode node_at(Position p, std::uint8_t junction_kind = 0) {
  GraphNode node;
  node.lat = p.lat;
  node.lon = p.lon;
  node.junction_kind = junction_kind;
  return node;
}

// Cases that write several graphs into one TempDir pass a distinct name each, so earlier files are
// not overwritten while still mapped.
MappedGraph write_and_open(const TempDir& dir, const GraphDescription& graph,
                           const std::string& name = "graph.bin") {
  const auto path = dir.path() / name;
  const auto written = tolvane_routing::write_graph(graph, path, {.version = 7});
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().to_string());
  auto opened = MappedGraph::open(path);
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().to_string());
  return std::move(*opened);
}

constexpr Position kCentre{47.125, 9.5};

// ---- Classification at one node ----

enum class Labels { different_names, same_name, same_ref, none };
// Neighbours of v beyond the path, which decide whether v counts as a bend or a junction.
enum class Neighbours {
  bend,          // only u and w
  bend_two_way,  // u and w, each joined in both directions: still two neighbours
  side_in_only,  // a third node x with only x → v
  crossing,      // x and y, both two-way: a four-way junction
};

// expected empty means only the arrival is emitted for the path u, v, w.
struct BendCase {
  const char* what;
  float out_bearing_deg;  // v → w; u lies due south of v, so the bearing in is 0
  bool exact = false;     // w placed so the stored bearing is exactly out_bearing_deg
  std::uint8_t junction_kind = 0;
  const char* in_road = "residential";
  const char* out_road = "residential";
  Labels labels = Labels::different_names;
  Neighbours neighbours = Neighbours::bend;
  std::optional<ManeuverKind> expected;
};

//        w
//       /          x ── v ── y   (crossing only)
//  ... v                 |
//      |                 u
//      u
GraphDescription bend_graph(const BendCase& c, Position w) {
  // Nodes are 0 = u, 1 = v, 2 = w, and 3 and 4 at 100 m west and east of v. Nodes 3 and 4 always
  // exist but get edges only in the side_in_only and crossing layouts. u is 0.001° south of v on
  // the same longitude, so the bearing in is 0.
  GraphDescription graph;
  const Position v = stored(kCentre);
  const Position u = stored({kCentre.lat - 0.001, kCentre.lon});
  graph.nodes = {node_at(u), node_at(v, c.junction_kind), node_at(w), node_at(offset(v, 270.0, 100.0)),
                 node_at(offset(v, 90.0, 100.0))};
  GraphEdge in = edge(0, 1, 100.0, c.in_road);
  GraphEdge out = edge(1, 2, 100.0, c.out_road);
  switch (c.labels) {
    case Labels::different_names:
      in.name = graph.names.intern("Alpha");
      out.name = graph.names.intern("Beta");
      break;
    case Labels::same_name:
      in.name = out.name = graph.names.intern("Alpha");
      break;
    case Labels::same_ref:
      in.name = graph.names.intern("Alpha");
      out.name = graph.names.intern("Beta");
      // same_ref keeps different names and shares only the ref, so continuation by ref is tested
      // apart from by name.
      in.ref = out.ref = graph.refs.intern("B 1");
      break;
    case Labels::none:
      break;
  }
  graph.edges = {in, out};
  switch (c.neighbours) {
    case Neighbours::bend:
      break;
    case Neighbours::bend_two_way:
      // Reverse edges along the path add no new neighbour, so v stays a bend.
      graph.edges.push_back(edge(1, 0));
      graph.edges.push_back(edge(2, 1));
      break;
    case Neighbours::side_in_only:
      graph.edges.push_back(edge(3, 1));
      break;
    case Neighbours::crossing:
      for (const std::uint32_t side : {3u, 4u}) {
        graph.edges.push_back(edge(1, side));
        graph.edges.push_back(edge(side, 1));
      }
      break;
  }
  return graph;
}

TEST(BuildManeuvers, ClassifiesEachBendByAngleRampAndJunction) {
  constexpr auto kNone = std::nullopt;
  // A right turn of m degrees has bearing m and a left turn 360 - m. Stepping toward 0 therefore
  // gives "just under" on the right, and stepping toward 360 "just under" on the left.
  const auto below = [](float threshold) { return std::nextafter(threshold, 0.0f); };    // right turns
  const auto above = [](float threshold) { return std::nextafter(threshold, 360.0f); };  // left turns
  // Per the table, each angle threshold is inclusive at its lower end: a bend of exactly 25° is
  // slight, 35° a turn, 55° sharp (so 90° is sharp) and 165° a U-turn. The table also shows
  // roundabout and fork kinds overriding angle and ramps, and a continuing name or ref silencing a
  // crossing unless the junction kind is 2.
  const BendCase cases[] = {
      // Angle thresholds; a left bend of m degrees has a bearing out of 360 - m.
      {.what = "24.9 right", .out_bearing_deg = 24.9f, .expected = kNone},
      {.what = "24.9 left", .out_bearing_deg = 335.1f, .expected = kNone},
      {.what = "just under 25 right", .out_bearing_deg = below(25.0f), .exact = true, .expected = kNone},
      {.what = "25 right", .out_bearing_deg = 25.0f, .exact = true, .expected = MANEUVER_SLIGHT_RIGHT},
      {.what = "just under 25 left", .out_bearing_deg = above(335.0f), .exact = true, .expected = kNone},
      {.what = "25 left", .out_bearing_deg = 335.0f, .exact = true, .expected = MANEUVER_SLIGHT_LEFT},
      {.what = "just under 35 right",
       .out_bearing_deg = below(35.0f),
       .exact = true,
       .expected = MANEUVER_SLIGHT_RIGHT},
      {.what = "35 right", .out_bearing_deg = 35.0f, .exact = true, .expected = MANEUVER_TURN_RIGHT},
      {.what = "just under 35 left",
       .out_bearing_deg = above(325.0f),
       .exact = true,
       .expected = MANEUVER_SLIGHT_LEFT},
      {.what = "35 left", .out_bearing_deg = 325.0f, .exact = true, .expected = MANEUVER_TURN_LEFT},
      {.what = "just under 55 right",
       .out_bearing_deg = below(55.0f),
       .exact = true,
       .expected = MANEUVER_TURN_RIGHT},
      {.what = "55 right", .out_bearing_deg = 55.0f, .exact = true, .expected = MANEUVER_SHARP_RIGHT},
      {.what = "just under 55 left",
       .out_bearing_deg = above(305.0f),
       .exact = true,
       .expected = MANEUVER_TURN_LEFT},
      {.what = "55 left", .out_bearing_deg = 305.0f, .exact = true, .expected = MANEUVER_SHARP_LEFT},
      {.what = "just under 165 right",
       .out_bearing_deg = below(165.0f),
       .exact = true,
       .expected = MANEUVER_SHARP_RIGHT},
      {.what = "165 right", .out_bearing_deg = 165.0f, .exact = true, .expected = MANEUVER_U_TURN},
      {.what = "just under 165 left",
       .out_bearing_deg = above(195.0f),
       .exact = true,
       .expected = MANEUVER_SHARP_LEFT},
      {.what = "165 left", .out_bearing_deg = 195.0f, .exact = true, .expected = MANEUVER_U_TURN},
      {.what = "30 right", .out_bearing_deg = 30.0f, .expected = MANEUVER_SLIGHT_RIGHT},
      {.what = "45 left", .out_bearing_deg = 315.0f, .expected = MANEUVER_TURN_LEFT},
      {.what = "90 right", .out_bearing_deg = 90.0f, .expected = MANEUVER_SHARP_RIGHT},
      {.what = "90 left", .out_bearing_deg = 270.0f, .expected = MANEUVER_SHARP_LEFT},
      {.what = "175 left", .out_bearing_deg = 185.0f, .expected = MANEUVER_U_TURN},
      // Ramps: one ramp edge replaces the angle's kind, two are an ordinary road.
      {.what = "off a link, 10",
       .out_bearing_deg = 10.0f,
       .in_road = "primary_link",
       .out_road = "primary",
       .expected = MANEUVER_RAMP_OFF},
      {.what = "off a link, 90",
       .out_bearing_deg = 90.0f,
       .in_road = "primary_link",
       .out_road = "primary",
       .expected = MANEUVER_RAMP_OFF},
      {.what = "onto a link, 10",
       .out_bearing_deg = 10.0f,
       .in_road = "motorway",
       .out_road = "motorway_link",
       .expected = MANEUVER_RAMP_ON},
      {.what = "link to link, 10",
       .out_bearing_deg = 10.0f,
       .in_road = "motorway_link",
       .out_road = "trunk_link",
       .expected = kNone},
      {.what = "link to link, 45",
       .out_bearing_deg = 45.0f,
       .in_road = "motorway_link",
       .out_road = "motorway_link",
       .expected = MANEUVER_TURN_RIGHT},
      {.what = "link to link, 30 left",
       .out_bearing_deg = 330.0f,
       .in_road = "primary_link",
       .out_road = "primary_link",
       .expected = MANEUVER_SLIGHT_LEFT},
      // Roundabouts, whatever the angle, the names and the ramps.
      {.what = "roundabout, 10",
       .out_bearing_deg = 10.0f,
       .junction_kind = 1,
       .expected = MANEUVER_ROUNDABOUT},
      {.what = "roundabout, 90 left, street continues at a crossing",
       .out_bearing_deg = 270.0f,
       .junction_kind = 1,
       .labels = Labels::same_name,
       .neighbours = Neighbours::crossing,
       .expected = MANEUVER_ROUNDABOUT},
      {.what = "roundabout, off a link",
       .out_bearing_deg = 10.0f,
       .junction_kind = 1,
       .in_road = "primary_link",
       .out_road = "primary",
       .expected = MANEUVER_ROUNDABOUT},
      // Forks: keep by the sign of the split, even a small one.
      {.what = "fork, 5 right", .out_bearing_deg = 5.0f, .junction_kind = 4, .expected = MANEUVER_KEEP_RIGHT},
      {.what = "fork, 5 left", .out_bearing_deg = 355.0f, .junction_kind = 4, .expected = MANEUVER_KEEP_LEFT},
      {.what = "fork, straight on counts as right",
       .out_bearing_deg = 0.0f,
       .junction_kind = 4,
       .expected = MANEUVER_KEEP_RIGHT},
      {.what = "fork onto a link",
       .out_bearing_deg = 5.0f,
       .junction_kind = 4,
       .in_road = "motorway",
       .out_road = "motorway_link",
       .expected = MANEUVER_KEEP_RIGHT},
      {.what = "fork, same street at a crossing",
       .out_bearing_deg = 355.0f,
       .junction_kind = 4,
       .labels = Labels::same_name,
       .neighbours = Neighbours::crossing,
       .expected = kNone},
      {.what = "fork, same ref at a crossing",
       .out_bearing_deg = 355.0f,
       .junction_kind = 4,
       .labels = Labels::same_ref,
       .neighbours = Neighbours::crossing,
       .expected = kNone},
      {.what = "fork, same street at a bend",
       .out_bearing_deg = 355.0f,
       .junction_kind = 4,
       .labels = Labels::same_name,
       .expected = MANEUVER_KEEP_LEFT},
      // Other junction kinds.
      {.what = "announced straight on",
       .out_bearing_deg = 0.0f,
       .junction_kind = 3,
       .expected = MANEUVER_STRAIGHT},
      {.what = "announced straight on, same street at a crossing",
       .out_bearing_deg = 0.0f,
       .junction_kind = 3,
       .labels = Labels::same_name,
       .neighbours = Neighbours::crossing,
       .expected = kNone},
      {.what = "kind 2 does not make a small bend count",
       .out_bearing_deg = 10.0f,
       .junction_kind = 2,
       .expected = kNone},
      {.what = "kind 5, 10", .out_bearing_deg = 10.0f, .junction_kind = 5, .expected = kNone},
      {.what = "kind 5, 90", .out_bearing_deg = 90.0f, .junction_kind = 5, .expected = MANEUVER_SHARP_RIGHT},
      // The street or numbered road carrying on through a crossing.
      {.what = "crossing, same street",
       .out_bearing_deg = 90.0f,
       .labels = Labels::same_name,
       .neighbours = Neighbours::crossing,
       .expected = kNone},
      {.what = "crossing, same street, kind 2",
       .out_bearing_deg = 90.0f,
       .junction_kind = 2,
       .labels = Labels::same_name,
       .neighbours = Neighbours::crossing,
       .expected = MANEUVER_SHARP_RIGHT},
      {.what = "crossing, same street, kind 3",
       .out_bearing_deg = 90.0f,
       .junction_kind = 3,
       .labels = Labels::same_name,
       .neighbours = Neighbours::crossing,
       .expected = kNone},
      {.what = "crossing, other street",
       .out_bearing_deg = 90.0f,
       .neighbours = Neighbours::crossing,
       .expected = MANEUVER_SHARP_RIGHT},
      {.what = "crossing, same ref",
       .out_bearing_deg = 90.0f,
       .labels = Labels::same_ref,
       .neighbours = Neighbours::crossing,
       .expected = kNone},
      {.what = "crossing, same ref, kind 2",
       .out_bearing_deg = 270.0f,
       .junction_kind = 2,
       .labels = Labels::same_ref,
       .neighbours = Neighbours::crossing,
       .expected = MANEUVER_SHARP_LEFT},
      {.what = "crossing, no names or refs",
       .out_bearing_deg = 90.0f,
       .labels = Labels::none,
       .neighbours = Neighbours::crossing,
       .expected = MANEUVER_SHARP_RIGHT},
      {.what = "third neighbour only leads in",
       .out_bearing_deg = 90.0f,
       .labels = Labels::same_name,
       .neighbours = Neighbours::side_in_only,
       .expected = kNone},
      {.what = "40 bend, same street",
       .out_bearing_deg = 40.0f,
       .labels = Labels::same_name,
       .expected = MANEUVER_TURN_RIGHT},
      {.what = "40 bend, same street, two-way",
       .out_bearing_deg = 40.0f,
       .labels = Labels::same_name,
       .neighbours = Neighbours::bend_two_way,
       .expected = MANEUVER_TURN_RIGHT},
  };

  const TempDir dir;
  int index = 0;
  for (const BendCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Position v = stored(kCentre);
    // Non-exact cases place w 1000 m away, far enough that float rounding moves the bearing by
    // well under the 0.01° tolerance below.
    std::optional<Position> w =
        c.exact ? at_exact_bearing(v, c.out_bearing_deg) : offset(v, c.out_bearing_deg, 1000.0);
    ASSERT_TRUE(w) << "no position at bearing exactly " << c.out_bearing_deg;
    const MappedGraph graph =
        write_and_open(dir, bend_graph(c, *w), "bend-" + std::to_string(index++) + ".bin");
    const std::vector<std::uint32_t> path{0, 1, 2};
    const auto maneuvers = build_maneuvers(graph, path);

    // A classified bend gives one maneuver plus the arrival; an unclassified one gives the arrival
    // alone.
    ASSERT_EQ(maneuvers.size(), c.expected ? 2u : 1u);
    EXPECT_EQ(maneuvers.back().kind(), MANEUVER_ARRIVE);
    EXPECT_EQ(maneuvers.back().id(), maneuvers.size());
    // Two 100 m edges, u→v and v→w.
    EXPECT_EQ(maneuvers.back().distance_along_route_m(), 200.0);
    if (!c.expected) continue;
    const ManeuverInstruction& m = maneuvers.front();
    EXPECT_EQ(m.kind(), *c.expected) << maneuver_instruction_text(m.kind());
    EXPECT_EQ(m.id(), 1u);
    EXPECT_EQ(m.bearing_in_deg(), 0.0f);
    // Exact cases must reproduce the float bearing bit for bit.
    EXPECT_NEAR(m.bearing_out_deg(), c.out_bearing_deg, c.exact ? 0.0 : 0.01);
  }
}

// ---- Paths ----

TEST(BuildManeuvers, EmptyAndSingleNodePathsHaveNoManeuvers) {
  const TempDir dir;
  GraphDescription description;
  description.nodes = {node_at(kCentre), node_at(offset(kCentre, 0.0, 100.0))};
  description.edges = {edge(0, 1)};
  const MappedGraph graph = write_and_open(dir, description);
  // Fewer than two nodes yields an empty list, with no arrival either.
  EXPECT_TRUE(build_maneuvers(graph, std::vector<std::uint32_t>{}).empty());
  EXPECT_TRUE(build_maneuvers(graph, std::vector<std::uint32_t>{0}).empty());
}

TEST(BuildManeuvers, TwoNodePathIsOnlyTheArrival) {
  const TempDir dir;
  GraphDescription description;
  description.nodes = {node_at(kCentre), node_at(offset(kCentre, 0.0, 100.0))};
  description.edges = {edge(0, 1, 123.4)};
  const MappedGraph graph = write_and_open(dir, description);
  const auto maneuvers = build_maneuvers(graph, std::vector<std::uint32_t>{0, 1});
  ASSERT_EQ(maneuvers.size(), 1u);
  const ManeuverInstruction& arrival = maneuvers[0];
  EXPECT_EQ(arrival.id(), 1u);
  EXPECT_EQ(arrival.kind(), MANEUVER_ARRIVE);
  // The length is stored as a 32-bit float, so the arrival distance is 123.4f widened, not the
  // double 123.4.
  EXPECT_EQ(arrival.distance_along_route_m(), static_cast<double>(123.4f));
  EXPECT_EQ(arrival.step_distance_m(), 0.0);
  EXPECT_EQ(arrival.street_name(), "");
  EXPECT_EQ(arrival.bearing_in_deg(), 0.0f);
  EXPECT_EQ(arrival.bearing_out_deg(), 0.0f);
}

//  0 → 1 → 2 → 3 → 4    a staircase: north, east, north, east (90 degree turns)
//                       at 1, 2 and 3; edge i → i+1 is 100 + 10 i metres long
GraphDescription staircase() {
  GraphDescription description;
  Position p = kCentre;
  description.nodes.push_back(node_at(p));
  for (int i = 0; i < 4; ++i) {
    p = offset(p, i % 2 == 0 ? 0.0 : 90.0, 100.0);
    description.nodes.push_back(node_at(p));
  }
  for (std::uint32_t i = 0; i < 4; ++i) description.edges.push_back(edge(i, i + 1, 100.0 + 10.0 * i));
  return description;
}

TEST(BuildManeuvers, DistancesStepsAndIdsAlongThePath) {
  const TempDir dir;
  const MappedGraph graph = write_and_open(dir, staircase());
  const auto maneuvers = build_maneuvers(graph, std::vector<std::uint32_t>{0, 1, 2, 3, 4});
  ASSERT_EQ(maneuvers.size(), 4u);
  const ManeuverKind kinds[] = {MANEUVER_SHARP_RIGHT, MANEUVER_SHARP_LEFT, MANEUVER_SHARP_RIGHT,
                                MANEUVER_ARRIVE};
  // Cumulative lengths: 100, 100 + 110 = 210, 210 + 120 = 330, 330 + 130 = 460.
  const double along[] = {100.0, 210.0, 330.0, 460.0};
  // Each step equals the length of the edge into that maneuver's node. The arrival's step is 0
  // although the last edge is 130 m.
  const double step[] = {100.0, 110.0, 120.0, 0.0};
  for (std::size_t i = 0; i < maneuvers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(maneuvers[i].id(), i + 1);
    EXPECT_EQ(maneuvers[i].kind(), kinds[i]);
    EXPECT_DOUBLE_EQ(maneuvers[i].distance_along_route_m(), along[i]);
    EXPECT_DOUBLE_EQ(maneuvers[i].step_distance_m(), step[i]);
    EXPECT_EQ(maneuvers[i].roundabout_exit_number(), 0u);
  }
}

// A ring of six nodes 30 m around the centre, every one marked as a roundabout node,
// driven one way from its south node through its west to its north node; a road comes in
// from the south and one leaves to the north.
TEST(BuildManeuvers, ARoundaboutIsAnnouncedOnceWhereThePathEntersIt) {
  GraphDescription graph;
  // Ring node k sits at bearing 180 + 60k from the centre, so 0 is south, 2 is north-west and 3 is
  // north. Edges k → k+1 make the ring one-way.
  for (int k = 0; k < 6; ++k) graph.nodes.push_back(node_at(offset(kCentre, 180.0 + 60.0 * k, 30.0), 1));
  const Position south = offset(kCentre, 180.0, 30.0);
  const Position north = offset(kCentre, 0.0, 30.0);
  graph.nodes.push_back(node_at(offset(south, 180.0, 100.0)));                    // 6: approach
  graph.nodes.push_back(node_at(offset(north, 0.0, 100.0)));                      // 7: exit road
  graph.nodes.push_back(node_at(offset(offset(north, 0.0, 100.0), 0.0, 100.0)));  // 8: further on
  for (std::uint32_t k = 0; k < 6; ++k) graph.edges.push_back(edge(k, (k + 1) % 6, 31.4));
  graph.edges.push_back(edge(6, 0, 100.0));
  graph.edges.push_back(edge(3, 7, 100.0));
  graph.edges.push_back(edge(7, 8, 100.0));
  const TempDir dir;
  const MappedGraph opened = write_and_open(dir, graph);

  // Despite bends at every ring node and where the path leaves at 3, only the entry at node 0, 100
  // m along, is announced.
  const auto maneuvers = build_maneuvers(opened, std::vector<std::uint32_t>{6, 0, 1, 2, 3, 7, 8});
  ASSERT_EQ(maneuvers.size(), 2u);
  EXPECT_EQ(maneuvers[0].kind(), MANEUVER_ROUNDABOUT);
  EXPECT_DOUBLE_EQ(maneuvers[0].distance_along_route_m(), 100.0);
  EXPECT_EQ(maneuvers[1].kind(), MANEUVER_ARRIVE);
  EXPECT_EQ(maneuvers[1].id(), 2u);
}

TEST(BuildManeuvers, BrokenPathEndsWithTheArrivalWhereItBreaks) {
  const TempDir dir;
  const MappedGraph graph = write_and_open(dir, staircase());
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* what;
    std::vector<std::uint32_t> path;
    std::size_t maneuvers;  // arrival included
    double arrival_m;
  };
  // Paths are not checked up front. The walk stops at the first hop with no edge, or at a node id
  // outside the graph, and puts the arrival at the last node reached. Maneuvers before the break
  // survive; the node where it breaks gets none. For {0, 1, 2, 4, 3}, the turn at 1 is kept and
  // the arrival falls at node 2, 210 m along.
  const Case cases[] = {
      {"no edge 2 → 4", {0, 1, 2, 4, 3}, 2, 210.0},
      {"no edge back 1 → 0", {0, 1, 0}, 1, 100.0},
      {"first hop missing", {1, 0, 1, 2}, 1, 0.0},
      {"node id past the graph", {0, 1, 2, 999}, 2, 210.0},
      {"largest node id inside", {0, 1, kMax, 2}, 1, 100.0},
      {"largest node id first", {kMax, 0, 1}, 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto maneuvers = build_maneuvers(graph, c.path);
    ASSERT_EQ(maneuvers.size(), c.maneuvers);
    EXPECT_EQ(maneuvers.back().kind(), MANEUVER_ARRIVE);
    EXPECT_EQ(maneuvers.back().id(), c.maneuvers);
    EXPECT_DOUBLE_EQ(maneuvers.back().distance_along_route_m(), c.arrival_m);
  }
}

// A slight bend reached over a short edge right after a turn, ramp or the
// like is part of that turn; after a slight bend or a keep it is announced.
//
//  0 → 1 → 2 → 3    heading north to 1, then `first` at 1, then a 30 degree
//                   right bend at 2 reached over `step_m`
TEST(BuildManeuvers, ShortSlightBendAfterATurnIsNotRepeated) {
  struct Case {
    const char* what;
    double first_turn_deg;  // bend at 1, to the right
    std::uint8_t junction_at_1;
    const char* road_into_1;
    double step_m;
    bool slight_emitted;
  };
  // Per the cases, "short" means at most 25 m: 25.0 m is suppressed and 25.1 m is announced.
  // Suppression follows a turn, a ramp or a roundabout, but not a slight bend, a keep, or nothing
  // at all. In the ramp case the link into 1 gives a ramp at 1 with no angle.
  const Case cases[] = {
      {"after a turn, 25.0 m", 90.0, 0, "residential", 25.0, false},
      {"after a turn, 25.1 m", 90.0, 0, "residential", 25.1, true},
      {"after a ramp, 25.0 m", 0.0, 0, "primary_link", 25.0, false},
      {"after a roundabout, 25.0 m", 0.0, 1, "residential", 25.0, false},
      {"after a slight bend, 25.0 m", 30.0, 0, "residential", 25.0, true},
      {"after a keep, 25.0 m", 5.0, 4, "residential", 25.0, true},
      {"nothing emitted before, 25.0 m", 0.0, 0, "residential", 25.0, true},
  };
  const TempDir dir;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GraphDescription description;
    const Position p0 = stored(kCentre);
    const Position p1 = offset(p0, 0.0, 100.0);
    const Position p2 = offset(p1, c.first_turn_deg, 100.0);
    // Heading first_turn_deg + 30 out of 2 makes the bend at 2 exactly 30° right of the edge 1→2.
    const Position p3 = offset(p2, c.first_turn_deg + 30.0, 100.0);
    description.nodes = {node_at(p0), node_at(p1, c.junction_at_1), node_at(p2), node_at(p3)};
    // Only edge 1→2 carries step_m; the node positions stay 100 m apart.
    description.edges = {edge(0, 1, 100.0, c.road_into_1), edge(1, 2, c.step_m), edge(2, 3)};
    const MappedGraph graph = write_and_open(dir, description, "slight-" + std::to_string(index++) + ".bin");
    const auto maneuvers = build_maneuvers(graph, std::vector<std::uint32_t>{0, 1, 2, 3});
    // The bend at 2 is the maneuver reached over the `step_m` edge.
    const bool emitted_at_2 = std::ranges::any_of(maneuvers, [&](const ManeuverInstruction& m) {
      // step_m is compared after narrowing to float, as the edge length is stored.
      return m.kind() == MANEUVER_SLIGHT_RIGHT &&
             m.step_distance_m() == static_cast<double>(static_cast<float>(c.step_m));
    });
    EXPECT_EQ(emitted_at_2, c.slight_emitted);
    EXPECT_EQ(maneuvers.back().kind(), MANEUVER_ARRIVE);
  }
}

// The bend at 2 is 100 - 90 = 10° and is emitted as nothing. The bend at 3 is 130 - 100 = 30° over
// 20 m. It is judged against the sharp right at 1, the last maneuver emitted, not the silent node
// 2, and so is suppressed.
TEST(BuildManeuvers, ShortSlightBendFilterLooksAtTheLastEmittedManeuver) {
  //  0 → 1 → 2 → 3 → 4: a turn at 1, a 10 degree bend at 2 (nothing emitted),
  //  then a 30 degree bend at 3 reached over 20 m: still part of the turn.
  const TempDir dir;
  GraphDescription description;
  const Position p0 = stored(kCentre);
  const Position p1 = offset(p0, 0.0, 100.0);
  const Position p2 = offset(p1, 90.0, 100.0);
  const Position p3 = offset(p2, 100.0, 100.0);
  const Position p4 = offset(p3, 130.0, 100.0);
  description.nodes = {node_at(p0), node_at(p1), node_at(p2), node_at(p3), node_at(p4)};
  description.edges = {edge(0, 1), edge(1, 2), edge(2, 3, 20.0), edge(3, 4)};
  const MappedGraph graph = write_and_open(dir, description);
  const auto maneuvers = build_maneuvers(graph, std::vector<std::uint32_t>{0, 1, 2, 3, 4});
  ASSERT_EQ(maneuvers.size(), 2u);
  EXPECT_EQ(maneuvers[0].kind(), MANEUVER_SHARP_RIGHT);
  EXPECT_EQ(maneuvers[1].kind(), MANEUVER_ARRIVE);
  EXPECT_EQ(maneuvers[1].id(), 2u);
}

// ---- Labels ----

// Byte offsets in a version 7 file: 64-byte header, 20-byte node records,
// 8-byte OSM ids, 32-byte edge records.
std::uint64_t node_record_at(std::uint32_t node) { return 64 + std::uint64_t{node} * 20; }
// After the 64-byte header come node_count node records with their OSM ids (20 + 8 = 28 bytes
// each), then 32-byte edges. With 5 nodes, edge 3 starts at 64 + 140 + 96 = 300.
std::uint64_t edge_record_at(std::uint32_t node_count, std::uint32_t edge_id) {
  return 64 + std::uint64_t{node_count} * 28 + std::uint64_t{edge_id} * 32;
}

TEST(BuildManeuvers, CopiesTheOutgoingEdgesLabelsAndLeavesBadOnesEmpty) {
  // Staircase turns at 1, 2 and 3. Leaving 1: every label set; leaving 2:
  // labels that are not UTF-8; leaving 3: indices past the pools (patched in).
  GraphDescription description = staircase();
  auto& edges = description.edges;
  // The maneuver at 1 takes its labels from the edge leaving 1, so this name must not appear.
  edges[0].name = description.names.intern("Bahnhofstrasse");  // the incoming road, never copied
  edges[1].name = description.names.intern("Hauptstrasse");
  edges[1].ref = description.refs.intern("B 1");
  edges[1].destination = description.destinations.intern("Zürich");
  edges[1].destination_ref = description.destinations.intern("A 1");
  edges[1].lanes = 3;
  description.nodes[1].exit_ref = description.exit_refs.intern("12a");
  edges[2].name = description.names.intern("\xC3\x28");
  edges[2].ref = description.refs.intern("\xFF");
  edges[2].destination = description.destinations.intern("Z\xFCrich");
  edges[2].destination_ref = description.destinations.intern("\xE2\x82");
  description.nodes[2].exit_ref = description.exit_refs.intern("\x80");

  tolvane_routing::GraphWriteSummary summary;
  // Encoding in memory allows patching before opening. The summary gives the file's edge ids,
  // which the byte offsets need because they need not match the description's edge order.
  auto encoded = tolvane_routing::encode_graph(description, {.version = 7}, &summary);
  ASSERT_TRUE(encoded.has_value());
  std::string bytes = *encoded;
  const std::uint32_t nodes = summary.node_count;
  const std::uint64_t out_of_3 = edge_record_at(nodes, summary.edge_ids[3]);
  // Four 32-bit label indices of the edge leaving node 3 are set to 99, past every pool's size.
  for (const std::uint64_t field : {14u, 18u, 22u, 26u}) {
    tolvane_routing::testing_support::patch<std::uint32_t>(bytes, out_of_3 + field, 99);
  }
  // The 32-bit field at byte 16 of node 3's record is set to 99; the test expects node 3's
  // maneuver to have an empty exit ref.
  tolvane_routing::testing_support::patch<std::uint32_t>(bytes, node_record_at(3) + 16, 99);

  const TempDir dir;
  auto graph = tolvane_routing::testing_support::open_bytes(dir, bytes);
  ASSERT_TRUE(graph.has_value()) << graph.error().to_string();
  // Confirms offset 14 is the name index, so the other offsets are aligned with the record.
  ASSERT_EQ(graph->edge(summary.edge_ids[3]).name_idx, 99u);  // the patch hit the field
  const auto maneuvers = build_maneuvers(*graph, std::vector<std::uint32_t>{0, 1, 2, 3, 4});
  ASSERT_EQ(maneuvers.size(), 4u);

  // The turn at node 1 carries edge 1→2's labels and lane count plus node 1's exit ref.
  const ManeuverInstruction& full = maneuvers[0];
  EXPECT_EQ(full.street_name(), "Hauptstrasse");
  EXPECT_EQ(full.road_ref(), "B 1");
  EXPECT_EQ(full.destination(), "Zürich");
  EXPECT_EQ(full.destination_ref(), "A 1");
  EXPECT_EQ(full.exit_ref(), "12a");
  EXPECT_EQ(full.lanes(), 3u);
  // With every label present, the street name is the one in the text.
  EXPECT_EQ(maneuver_instruction(full), "Sharp right onto Hauptstrasse");

  // Invalid UTF-8 and out-of-range indices both give empty labels and 0 lanes rather than an
  // error.
  for (const std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(i == 1 ? "not UTF-8" : "out of range");
    const ManeuverInstruction& m = maneuvers[i];
    EXPECT_EQ(m.street_name(), "");
    EXPECT_EQ(m.road_ref(), "");
    EXPECT_EQ(m.destination(), "");
    EXPECT_EQ(m.destination_ref(), "");
    EXPECT_EQ(m.exit_ref(), "");
    EXPECT_EQ(m.lanes(), 0u);
  }
}

// ---- The upcoming window ----

ManeuverInstruction maneuver(std::uint32_t id, ManeuverKind kind, double along_m) {
  // Only id, kind and distance are set; labels keep their defaults.
  ManeuverInstruction m;
  m.set_id(id);
  m.set_kind(kind);
  m.set_distance_along_route_m(along_m);
  return m;
}

std::vector<ManeuverInstruction> three_maneuvers() {
  std::vector<ManeuverInstruction> list{maneuver(1, MANEUVER_TURN_LEFT, 100.0),
                                        maneuver(2, MANEUVER_RAMP_OFF, 1000.0),
                                        maneuver(3, MANEUVER_ARRIVE, 1500.0)};
  list[0].set_street_name("Hauptstrasse");
  list[1].set_exit_ref("12a");
  return list;
}

std::vector<std::uint32_t> ids_of(const std::vector<ManeuverInstruction>& list) {
  std::vector<std::uint32_t> ids;
  for (const auto& m : list) ids.push_back(m.id());
  return ids;
}

TEST(UpcomingWindow, NextManeuverIsTheFirstStrictlyAhead) {
  const auto list = three_maneuvers();
  struct Case {
    double position_m;
    std::size_t window_len;
    std::uint32_t next_id;
    double distance_m;
    const char* instruction;
    std::vector<std::uint32_t> window;
  };
  // The next maneuver is the first one strictly beyond the position, so standing at 100 m gives id
  // 2, 900 m ahead. Past the end, the arrival is held at distance 0. Even a window length of 0
  // holds the next maneuver. From minus infinity the reported distance is 0.
  const Case cases[] = {
      {0.0, 10, 1, 100.0, "Turn left onto Hauptstrasse", {1, 2, 3}},
      {0.0, 2, 1, 100.0, "Turn left onto Hauptstrasse", {1, 2}},
      {100.0, 10, 2, 900.0, "Take exit 12a", {2, 3}},                // at a maneuver: the next one
      {99.0, 10, 1, 0.0, "Turn left onto Hauptstrasse", {1, 2, 3}},  // 1 m: rounds to 0
      {1000.0, 10, 3, 500.0, "Arrive at destination", {3}},
      {1500.0, 10, 3, 0.0, "Arrive at destination", {3}},
      {9000.0, 10, 3, 0.0, "Arrive at destination", {3}},  // past the end
      {500.0, 0, 2, 500.0, "Take exit 12a", {2}},          // an empty window holds the next one
      {-std::numeric_limits<double>::infinity(), 10, 1, 0.0, "Turn left onto Hauptstrasse", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position_m << ", window " << c.window_len);
    const UpcomingWindow window = upcoming_window(list, c.position_m, c.window_len);
    EXPECT_EQ(window.next_maneuver_id, c.next_id);
    EXPECT_EQ(window.distance_to_next_maneuver_m, c.distance_m);
    EXPECT_EQ(window.instruction, c.instruction);
    EXPECT_EQ(ids_of(window.maneuvers), c.window);
  }
}

TEST(UpcomingWindow, EmptyListGivesAnEmptyWindow) {
  // An empty list gives id 0, distance 0 and empty text rather than failing.
  const UpcomingWindow window = upcoming_window({}, 0.0, 10);
  EXPECT_TRUE(window.maneuvers.empty());
  EXPECT_EQ(window.instruction, "");
  EXPECT_EQ(window.next_maneuver_id, 0u);
  EXPECT_EQ(window.distance_to_next_maneuver_m, 0.0);
}

TEST(UpcomingWindow, RoundsToTensBelowAHundredMetresAndHundredsAbove) {
  // Below 100 m the distance is rounded to tens, half up: 5 → 10, 4.9 → 0, 45 → 50, 44.9 → 40, and
  // 99.9 → 100. From 100 m it is rounded to hundreds: 149 → 100, 150 → 200, 1049 → 1000.
  const std::pair<double, double> cases[] = {{95.0, 100.0},  {5.0, 10.0},     {4.9, 0.0},     {44.9, 40.0},
                                             {45.0, 50.0},   {149.0, 100.0},  {150.0, 200.0}, {99.9, 100.0},
                                             {100.0, 100.0}, {1049.0, 1000.0}};
  for (const auto& [remaining_m, shown_m] : cases) {
    const std::vector<ManeuverInstruction> list{maneuver(7, MANEUVER_TURN_RIGHT, remaining_m)};
    EXPECT_EQ(upcoming_window(list, 0.0, 10).distance_to_next_maneuver_m, shown_m) << remaining_m;
  }
}

TEST(UpcomingWindow, InstructionTakesTheFirstLabelPresent) {
  struct Case {
    ManeuverKind kind;
    const char* street;
    const char* ref;
    const char* exit;
    const char* destination_ref;
    const char* destination;
    const char* expected;
  };
  // The order is street ("onto"), road ref in parentheses, exit ref appended, destination ref in
  // parentheses, then destination ("toward"). Only the first label present is used, and with none
  // the text stands alone.
  const Case cases[] = {
      {MANEUVER_TURN_LEFT, "Hauptstrasse", "B 1", "12a", "A 1", "Bern", "Turn left onto Hauptstrasse"},
      {MANEUVER_TURN_RIGHT, "", "B 1", "12a", "A 1", "Bern", "Turn right (B 1)"},
      {MANEUVER_RAMP_OFF, "", "", "12a", "A 1", "Bern", "Take exit 12a"},
      {MANEUVER_RAMP_ON, "", "", "", "A 1", "Bern", "Enter ramp (A 1)"},
      {MANEUVER_KEEP_LEFT, "", "", "", "", "Bern", "Keep left toward Bern"},
      {MANEUVER_ROUNDABOUT, "", "", "", "", "", "Enter roundabout"},
      {MANEUVER_STRAIGHT, "Hauptstrasse", "", "", "", "", "Continue onto Hauptstrasse"},
  };
  for (const Case& c : cases) {
    ManeuverInstruction m = maneuver(1, c.kind, 10.0);
    m.set_street_name(c.street);
    m.set_road_ref(c.ref);
    m.set_exit_ref(c.exit);
    m.set_destination_ref(c.destination_ref);
    m.set_destination(c.destination);
    EXPECT_EQ(upcoming_window(std::vector{m}, 0.0, 10).instruction, c.expected);
  }
}

TEST(UpcomingWindow, InstructionTextOfEveryKind) {
  const char* const texts[] = {"Continue",    "Continue",     "Turn left",  "Turn right",
                               "Slight left", "Slight right", "Sharp left", "Sharp right",
                               "U-turn",      "Enter ramp",   "Take exit",  "Enter roundabout",
                               "Continue",    "Keep left",    "Keep right", "Arrive at destination"};
  // Kinds are indexed 0 to 15; 0, 1 and 12 all read "Continue".
  for (int kind = 0; kind < 16; ++kind) EXPECT_EQ(maneuver_instruction_text(kind), texts[kind]) << kind;
  // Values outside 0 to 15 on either side fall back to "Continue".
  EXPECT_EQ(maneuver_instruction_text(16), "Continue");
  EXPECT_EQ(maneuver_instruction_text(-1), "Continue");
}

}  // namespace
}  // namespace keplo_router

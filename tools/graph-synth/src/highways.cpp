/*
 * Lays the roads that join towns: motorways with two carriageways, ramps and optional rings around
 * towns, trunk roads, and lower rural roads that may end in roundabouts. highway_length_km and
 * estimate_highway_nodes walk the same LinkLayout and span shapes as the builder, predicting
 * length and node count before anything is built. HighwayBuilder adds nodes and edges to a
 * NetworkBuilder. build_rings must run before any motorway that ends at a ringed town, because
 * attach_motorway_end reads the ring's diverge and merge nodes from ring_joins_. Destination
 * labels and route refs are interned on first use and cached per city or route, with a cached 0
 * meaning not yet looked up.
 */
#include "highways.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <tuple>

#include "random.hpp"

namespace graph_synth {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kCarriagewayOffsetKm = 0.015;  // from the centre line to each carriageway
constexpr double kRingSeparationKm = 0.02;
constexpr double kRingJoinKm = 0.35;  // from a motorway's end to its diverge and merge on the ring
constexpr double kRoundaboutRadiusKm = 0.025;
constexpr std::uint32_t kRoundaboutNodes = 6;
constexpr double kSideArmKm = 0.4;
constexpr std::uint8_t kCountryMotorwaySpeed = 0;  // filled in per country once borders are known

struct Span {
  Point start;
  Point end;
  double angle;
};

// Centre line of a motorway: from where it leaves the first town (its ring or
// just outside the town) to where it reaches the second.
Span motorway_span(const std::vector<CityPlan>& cities, const LinkLayout& layout, const LinkPlan& link) {
  const CityPlan& a = cities[link.a];
  const CityPlan& b = cities[link.b];
  // The far end uses angle + π, the direction from the second town back to the first, so both end
  // radii are measured along the same line.
  const double angle = angle_of(a.centre, b.centre);
  return {
      a.centre + polar(motorway_end_radius_km(a, layout.motorway_degree[link.a], angle), angle),
      b.centre + polar(motorway_end_radius_km(b, layout.motorway_degree[link.b], angle + kPi), angle + kPi),
      angle};
}

// A trunk road starts kTrunkEndGapKm beyond each town's edge along the line between the centres;
// build_trunk bridges that gap with link roads.
Span trunk_span(const std::vector<CityPlan>& cities, const LinkPlan& link) {
  const CityPlan& a = cities[link.a];
  const CityPlan& b = cities[link.b];
  const double angle = angle_of(a.centre, b.centre);
  return {a.centre + polar(a.radius_towards_km(angle) + kTrunkEndGapKm, angle),
          b.centre + polar(b.radius_towards_km(angle + kPi) + kTrunkEndGapKm, angle + kPi), angle};
}

// This is the open road between the two towns' edges along the centre line, and it is zero when
// the towns overlap. For example, centres 5 km apart with radii 3 and 3 give max(0, -1) = 0.
double rural_length_km(const std::vector<CityPlan>& cities, const LinkPlan& link) {
  const CityPlan& a = cities[link.a];
  const CityPlan& b = cities[link.b];
  const double angle = angle_of(a.centre, b.centre);
  return std::max(
      0.0, distance_km(a.centre, b.centre) - a.radius_towards_km(angle) - b.radius_towards_km(angle + kPi));
}

// The ramps at one motorway end: exit and entry, plus the end ramp where no ring continues.
std::tuple<double, std::uint32_t> motorway_ramps(const std::vector<CityPlan>& cities,
                                                 const LinkLayout& layout, std::uint32_t city, double angle) {
  // Ramp length runs from the town edge to the motorway end, at least 0.2 km. A town with motorway
  // degree 2 or more counts 2 ramps, otherwise 3.
  const CityPlan& town = cities[city];
  const std::uint32_t degree = layout.motorway_degree[city];
  const double length =
      std::max(0.2, motorway_end_radius_km(town, degree, angle) - town.radius_towards_km(angle));
  return {length, degree >= 2 ? 2u : 3u};
}

// Speeds for links outside towns that are not motorways or trunks; any class not listed gets 60.
std::uint8_t rural_speed(std::uint8_t road_class) {
  switch (road_class) {
    case road::kPrimary:
      return 100;
    case road::kSecondary:
      return 80;
    case road::kTertiary:
      return 70;
    default:
      return 60;
  }
}

}  // namespace

// Sums the length of each link. A motorway counts both carriageways plus its ramps at each end, a
// trunk counts its span plus its two end gaps, and a rural road counts its open length.
double highway_length_km(const std::vector<CityPlan>& cities, const LinkLayout& layout) {
  double total = 0.0;
  for (const LinkPlan& link : layout.links) {
    if (link.road_class == road::kMotorway) {
      const Span span = motorway_span(cities, layout, link);
      total += 2.0 * distance_km(span.start, span.end);
      for (const auto& [city, angle] : {std::pair{link.a, span.angle}, std::pair{link.b, span.angle + kPi}}) {
        const auto [ramp_km, ramps] = motorway_ramps(cities, layout, city, angle);
        total += ramp_km * ramps;
      }
    } else if (link.road_class == road::kTrunk) {
      const Span span = trunk_span(cities, link);
      total += distance_km(span.start, span.end) + 2.0 * kTrunkEndGapKm;
    } else {
      total += rural_length_km(cities, link);
    }
  }
  for (std::uint32_t c = 0; c < cities.size(); ++c) {
    // Both ring directions are counted at the nominal radius, without the ±kRingSeparationKm shift
    // that build_ring applies.
    if (layout.ring_route[c] != kNoRoute) total += 2.0 * 2.0 * kPi * ring_radius_km(cities[c]);
  }
  return total;
}

// Follows the node creation of the build methods: a new chain of n segments adds n + 1 nodes,
// while a road laid between two existing nodes adds n - 1.
std::uint64_t estimate_highway_nodes(const std::vector<CityPlan>& cities, const LinkLayout& layout,
                                     const HighwaySpacing& spacing) {
  std::uint64_t nodes = 0;
  for (const LinkPlan& link : layout.links) {
    if (link.road_class == road::kMotorway) {
      const Span span = motorway_span(cities, layout, link);
      // The minimum of 3 segments matches build_motorway, keeping this count in step with the two
      // chains built there.
      nodes += 2 * (std::uint64_t{segments_for(distance_km(span.start, span.end), spacing.road_km, 3)} + 1);
      for (const auto& [city, angle] : {std::pair{link.a, span.angle}, std::pair{link.b, span.angle + kPi}}) {
        const auto [ramp_km, ramps] = motorway_ramps(cities, layout, city, angle);
        nodes += std::uint64_t{ramps} * (segments_for(ramp_km, spacing.ramp_km, 1) - 1);
      }
    } else if (link.road_class == road::kTrunk) {
      const Span span = trunk_span(cities, link);
      nodes += segments_for(distance_km(span.start, span.end), spacing.road_km, 1) + 1;
      nodes += 2 * std::uint64_t{segments_for(kTrunkEndGapKm, spacing.ramp_km, 1) - 1};
    } else {
      nodes += segments_for(rural_length_km(cities, link), spacing.road_km, 1) - 1;
      const std::uint64_t roundabouts = (link.roundabout_at_a ? 1u : 0u) + (link.roundabout_at_b ? 1u : 0u);
      // Each roundabout adds its ring nodes, one field node for the side arm, and the inner nodes
      // of the approach road from the gate.
      nodes += roundabouts * (kRoundaboutNodes + 1 + segments_for(kRoundaboutGapKm, spacing.ramp_km, 1) - 1);
    }
  }
  for (std::uint32_t c = 0; c < cities.size(); ++c) {
    if (layout.ring_route[c] == kNoRoute) continue;
    const double circumference = 2.0 * kPi * ring_radius_km(cities[c]);
    // For each ring direction this counts the arc pieces plus two join nodes, a diverge and a
    // merge, per motorway meeting the town.
    nodes +=
        2 * (segments_for(circumference, spacing.ring_km, 1) + 2 * std::uint64_t{layout.motorway_degree[c]});
  }
  return nodes;
}

// ring_joins_ holds two entries per link, indexed 2 * link + end, where end is 0 for town a and 1
// for town b.
HighwayBuilder::HighwayBuilder(NetworkBuilder& builder, const StreetBuilder& streets,
                               const std::vector<CityPlan>& cities, const LinkLayout& layout,
                               HighwaySpacing spacing, std::uint64_t seed)
    : builder_(builder),
      streets_(streets),
      cities_(cities),
      layout_(layout),
      spacing_(spacing),
      seed_(seed),
      ring_joins_(2 * layout.links.size()),
      destination_labels_(cities.size(), 0),
      route_refs_(layout.routes.size(), 0),
      route_destination_refs_(layout.routes.size(), 0) {}

// Each shape is seeded from the generator seed, the link and a part number only, so a road's
// wiggles do not depend on build order.
std::uint64_t HighwayBuilder::key(std::uint32_t link, std::uint64_t part) const {
  return hash_key({seed_, salt(Salt::road_shape), link, part});
}

std::uint32_t HighwayBuilder::gate(std::uint32_t city, double angle_rad) const {
  return streets_.gate(cities_[city], city, angle_rad);
}

// Caches the interned town name, so every ramp signed to a town shares one label id.
std::uint32_t HighwayBuilder::destination_label(std::uint32_t city) {
  if (destination_labels_[city] == 0) {
    destination_labels_[city] = builder_.graph().destinations.intern(cities_[city].name);
  }
  return destination_labels_[city];
}

// kNoRoute means the road carries no number, and it gives ref 0.
std::uint32_t HighwayBuilder::route_ref(std::uint32_t route) {
  if (route == kNoRoute) return 0;
  if (route_refs_[route] == 0) route_refs_[route] = builder_.graph().refs.intern(layout_.routes[route].ref);
  return route_refs_[route];
}

// The same route ref text is interned a second time, in the destinations table, with its own
// cache.
std::uint32_t HighwayBuilder::route_destination_ref(std::uint32_t route) {
  if (route == kNoRoute) return 0;
  if (route_destination_refs_[route] == 0) {
    route_destination_refs_[route] = builder_.graph().destinations.intern(layout_.routes[route].ref);
  }
  return route_destination_refs_[route];
}

void HighwayBuilder::build_rings() {
  for (std::uint32_t c = 0; c < cities_.size(); ++c) {
    if (layout_.ring_route[c] != kNoRoute) build_ring(c);
  }
}

// Builds two one-way loops: counter-clockwise just outside the nominal radius and clockwise just
// inside it. For each motorway ending here, each loop gets a diverge node before the motorway's
// direction and a merge node after it, and their ids go into ring_joins_. With no motorway ending
// at the town, joins stays empty and neither loop gets any nodes.
void HighwayBuilder::build_ring(std::uint32_t city) {
  const CityPlan& town = cities_[city];
  const double radius = ring_radius_km(town);
  // This is the angular offset of the joins: 0.35 km of arc, capped at 0.25 rad. For example, a
  // radius of 1 km gives 0.35, capped to 0.25, and a radius of 2 km gives 0.175.
  const double offset = std::min(kRingJoinKm / radius, 0.25);
  const RoadStyle style{.road_class = road::kMotorway,
                        .maxspeed_kmh = kCountryMotorwaySpeed,
                        .lanes = 3,
                        .ref = route_ref(layout_.ring_route[city])};

  enum class Kind : std::uint8_t { diverge, merge };
  struct Join {
    double angle;
    std::uint32_t link_end;
    Kind kind;
  };
  std::vector<Join> joins;
  for (const bool counter_clockwise : {true, false}) {
    joins.clear();
    for (std::uint32_t l = 0; l < layout_.links.size(); ++l) {
      const LinkPlan& link = layout_.links[l];
      if (link.road_class != road::kMotorway || (link.a != city && link.b != city)) continue;
      const std::uint32_t end = link.a == city ? 0 : 1;
      // end is 0 when this town is the link's a and 1 when it is b; the join faces the other
      // town's centre.
      const double angle = angle_of(town.centre, cities_[end == 0 ? link.b : link.a].centre);
      // Traffic meets the diverge towards a motorway before the merge from it.
      const double before = counter_clockwise ? angle - offset : angle + offset;
      const double after = counter_clockwise ? angle + offset : angle - offset;
      // Adding 4π before fmod maps before and after into [0, 2π) even when the offset pushes them
      // below zero.
      const auto normal = [](double a) { return std::fmod(a + 4.0 * kPi, 2.0 * kPi); };
      joins.push_back({normal(before), 2 * l + end, Kind::diverge});
      joins.push_back({normal(after), 2 * l + end, Kind::merge});
    }
    // Sorting by angle, then link end, then kind gives a fixed order even when two joins share an
    // angle.
    std::ranges::sort(joins, [](const Join& x, const Join& y) {
      return std::tie(x.angle, x.link_end, x.kind) < std::tie(y.angle, y.link_end, y.kind);
    });

    // The ring's nodes by increasing angle: each join, then the nodes up to the next.
    const double ring_radius = radius + (counter_clockwise ? kRingSeparationKm : -kRingSeparationKm);
    std::vector<std::uint32_t> nodes;
    for (std::size_t i = 0; i < joins.size(); ++i) {
      const Join& join = joins[i];
      const std::uint32_t node = builder_.add_node(town.centre + polar(ring_radius, join.angle));
      nodes.push_back(node);
      RingJoin& ring_join = ring_joins_[join.link_end];
      if (join.kind == Kind::diverge) {
        (counter_clockwise ? ring_join.diverge_ccw : ring_join.diverge_cw) = node;
        builder_.graph().nodes[node].junction_kind = road::kJunctionFork;
      } else {
        (counter_clockwise ? ring_join.merge_ccw : ring_join.merge_cw) = node;
      }
      // The last join's arc wraps past 2π to the first join, which closes the loop.
      const double next = i + 1 < joins.size() ? joins[i + 1].angle : joins[0].angle + 2.0 * kPi;
      const double gap = next - join.angle;
      // k runs from 1 to pieces - 1, so each arc's end node is the next join's node.
      const std::uint32_t pieces = segments_for(gap * ring_radius, spacing_.ring_km, 1);
      for (std::uint32_t k = 1; k < pieces; ++k) {
        const double angle = join.angle + gap * static_cast<double>(k) / static_cast<double>(pieces);
        nodes.push_back(builder_.add_node(town.centre + polar(ring_radius, angle)));
      }
    }
    // The edge from the last node back to the first closes the loop. Clockwise edges run from next
    // to here, so the inner loop is driven in falling angle.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::uint32_t here = nodes[i];
      const std::uint32_t next = nodes[(i + 1) % nodes.size()];
      if (counter_clockwise) {
        builder_.add_edge(here, next, style);
      } else {
        builder_.add_edge(next, here, style);
      }
    }
  }
}

void HighwayBuilder::build_link(std::uint32_t link) {
  switch (layout_.links[link].road_class) {
    case road::kMotorway:
      build_motorway(link);
      break;
    case road::kTrunk:
      build_trunk(link);
      break;
    default:
      build_rural_road(link);
      break;
  }
}

// Builds both carriageways as separate chains along one wiggled centre line, then wires each end
// to its town.
void HighwayBuilder::build_motorway(std::uint32_t l) {
  const LinkPlan& link = layout_.links[l];
  const Span span = motorway_span(cities_, layout_, link);
  const std::uint32_t pieces = segments_for(distance_km(span.start, span.end), spacing_.road_km, 3);
  const std::vector<Point> centre = road_points(span.start, span.end, pieces, 0.03, key(l, 0));
  // Right-hand traffic: each carriageway keeps to the right of the centre line.
  const Point right{std::sin(span.angle), -std::cos(span.angle)};
  std::vector<Point> forward;
  std::vector<Point> backward;
  for (const Point& p : centre) forward.push_back(p + kCarriagewayOffsetKm * right);
  // The backward carriageway walks the centre line in reverse and is shifted to the left of the
  // forward direction, which is its own right.
  for (auto it = centre.rbegin(); it != centre.rend(); ++it)
    backward.push_back(*it - kCarriagewayOffsetKm * right);

  // Links touching one of the first max(2, towns/30) towns get three lanes. For example, 90 towns
  // gives indices 0 to 2, which are the largest towns since the towns come largest first.
  const bool busy = std::min(link.a, link.b) < std::max<std::size_t>(2, cities_.size() / 30);
  const RoadStyle style{.road_class = road::kMotorway,
                        .maxspeed_kmh = kCountryMotorwaySpeed,
                        .lanes = static_cast<std::uint8_t>(busy ? 3 : 2),
                        .ref = route_ref(link.route)};
  const std::vector<std::uint32_t> ahead = builder_.add_chain(forward, style, false);
  const std::vector<std::uint32_t> back = builder_.add_chain(backward, style, false);
  // Both chains come from the same centre points, so last indexes the end of either. ahead ends at
  // town b and back ends at town a.
  const std::size_t last = ahead.size() - 1;
  attach_motorway_end(l, 1, link.b, link.a, ahead[last - 1], ahead[last], back[0], link.exit_at_b);
  attach_motorway_end(l, 0, link.a, link.b, back[last - 1], back[last], ahead[0], link.exit_at_a);
}

// Connects one motorway end to its town: an exit ramp from before_end to the gate facing the far
// town, and an onward ramp from that gate to start_node on the opposite carriageway. The end node
// then either forks onto both ring directions or, with no ring, ramps down to the same gate.
void HighwayBuilder::attach_motorway_end(std::uint32_t l, std::uint32_t end, std::uint32_t city,
                                         std::uint32_t far_city, std::uint32_t before_end,
                                         std::uint32_t end_node, std::uint32_t start_node,
                                         std::uint32_t exit_number) {
  const LinkPlan& link = layout_.links[l];
  const double towards_far = angle_of(cities_[city].centre, cities_[far_city].centre);
  const std::uint32_t town_gate = gate(city, towards_far);
  const RoadStyle exit_style{.road_class = road::kMotorwayLink,
                             .maxspeed_kmh = 80,
                             .lanes = 1,
                             .destination = destination_label(city)};
  const RoadStyle onward_style{.road_class = road::kMotorwayLink,
                               .maxspeed_kmh = 80,
                               .lanes = 1,
                               .destination = destination_label(far_city),
                               .destination_ref = route_destination_ref(link.route)};

  tolvane_routing::GraphNode& exit_node = builder_.graph().nodes[before_end];
  exit_node.junction_kind = road::kJunctionFork;
  // The exit ref is the link's exit number written as decimal text.
  exit_node.exit_ref = builder_.graph().exit_refs.intern(std::to_string(exit_number));
  builder_.lay_road(before_end, town_gate, spacing_.ramp_km, 0.08, key(l, 10 + end), exit_style, false);
  builder_.lay_road(town_gate, start_node, spacing_.ramp_km, 0.08, key(l, 20 + end), onward_style, false);

  // This relies on build_ring having already filled ring_joins_ for this end.
  if (layout_.ring_route[city] != kNoRoute) {
    const RingJoin& join = ring_joins_[2 * l + end];
    const RoadStyle ring_style{.road_class = road::kMotorwayLink,
                               .maxspeed_kmh = 80,
                               .lanes = 2,
                               .destination = destination_label(city),
                               .destination_ref = route_destination_ref(layout_.ring_route[city])};
    builder_.add_edge(end_node, join.merge_ccw, ring_style);
    builder_.add_edge(end_node, join.merge_cw, ring_style);
    builder_.graph().nodes[end_node].junction_kind = road::kJunctionFork;
    builder_.add_edge(join.diverge_ccw, start_node, onward_style);
    builder_.add_edge(join.diverge_cw, start_node, onward_style);
  } else {
    // Without a ring, the carriageway end also runs to the gate; this is the third ramp counted in
    // motorway_ramps.
    builder_.lay_road(end_node, town_gate, spacing_.ramp_km, 0.08, key(l, 30 + end), exit_style, false);
  }
}

// Builds one chain between the span's ends, then one-lane link roads from each town's gate to the
// chain's first and last nodes across the kTrunkEndGapKm gap.
void HighwayBuilder::build_trunk(std::uint32_t l) {
  const LinkPlan& link = layout_.links[l];
  const Span span = trunk_span(cities_, link);
  const std::uint32_t pieces = segments_for(distance_km(span.start, span.end), spacing_.road_km, 1);
  const RoadStyle style{
      .road_class = road::kTrunk, .maxspeed_kmh = 100, .lanes = 2, .ref = route_ref(link.route)};
  const std::vector<std::uint32_t> nodes =
      builder_.add_chain(road_points(span.start, span.end, pieces, 0.05, key(l, 0)), style, true);
  const RoadStyle link_style{.road_class = road::kTrunkLink, .maxspeed_kmh = 60, .lanes = 1};
  builder_.lay_road(gate(link.a, span.angle), nodes.front(), spacing_.ramp_km, 0.1, key(l, 1), link_style,
                    true);
  builder_.lay_road(gate(link.b, span.angle + kPi), nodes.back(), spacing_.ramp_km, 0.1, key(l, 2),
                    link_style, true);
}

// The centre sits kRoundaboutGapKm outside the town edge in the given direction. Returns node 0,
// which faces the town, for the approach and node 3 for the open road.
std::pair<std::uint32_t, std::uint32_t> HighwayBuilder::build_roundabout(std::uint32_t city, double angle_rad,
                                                                         const RoadStyle& style,
                                                                         std::uint64_t shape) {
  const CityPlan& town = cities_[city];
  const Point centre = town.centre + polar(town.radius_towards_km(angle_rad) + kRoundaboutGapKm, angle_rad);
  std::array<std::uint32_t, kRoundaboutNodes> ring{};
  const double step = 2.0 * kPi / kRoundaboutNodes;
  // Node 0 faces the town, node 3 the open road.
  for (std::uint32_t k = 0; k < kRoundaboutNodes; ++k) {
    ring[k] = builder_.add_node(centre + polar(kRoundaboutRadiusKm, angle_rad + kPi + step * k));
    builder_.graph().nodes[ring[k]].junction_kind = road::kJunctionRoundabout;
  }
  RoadStyle ring_style = style;
  ring_style.maxspeed_kmh = 30;
  ring_style.lanes = 1;
  // Counter-clockwise, as in right-hand traffic.
  for (std::uint32_t k = 0; k < kRoundaboutNodes; ++k)
    builder_.add_edge(ring[k], ring[(k + 1) % kRoundaboutNodes], ring_style);
  // A third arm: a farm road ending in a field.
  const std::uint32_t side = (shape & 1u) ? 1 : 5;
  const std::uint32_t field = builder_.add_node(centre + polar(kSideArmKm, angle_rad + kPi + step * side));
  builder_.add_both_ways(ring[side], field, RoadStyle{.road_class = road::kUnclassified, .maxspeed_kmh = 50});
  return {ring[0], ring[3]};
}

// Classes at or below road::kSecondary get 2 lanes and the others 0; approach roads keep the style
// but drop to 50 km/h.
void HighwayBuilder::build_rural_road(std::uint32_t l) {
  const LinkPlan& link = layout_.links[l];
  const double angle = angle_of(cities_[link.a].centre, cities_[link.b].centre);
  const RoadStyle style{.road_class = link.road_class,
                        .maxspeed_kmh = rural_speed(link.road_class),
                        .lanes = static_cast<std::uint8_t>(link.road_class <= road::kSecondary ? 2 : 0),
                        .ref = route_ref(link.route)};
  RoadStyle approach = style;
  approach.maxspeed_kmh = 50;
  // Each end is either the town gate itself or, with a roundabout, the roundabout's outer node,
  // which the gate reaches by an approach road. Part numbers 1 and 3 keep the two ends' shape keys
  // apart: parts 1 and 2 for one end, 3 and 4 for the other.
  const auto road_end = [&](std::uint32_t city, double towards, bool roundabout, std::uint64_t part) {
    const std::uint32_t town_gate = gate(city, towards);
    if (!roundabout) return town_gate;
    const auto [inner, outer] = build_roundabout(city, towards, style, key(l, part));
    builder_.lay_road(town_gate, inner, spacing_.ramp_km, 0.05, key(l, part + 1), approach, true);
    return outer;
  };
  const std::uint32_t from = road_end(link.a, angle, link.roundabout_at_a, 1);
  const std::uint32_t to = road_end(link.b, angle + kPi, link.roundabout_at_b, 3);
  // The open road runs between the chosen ends using key part 0, which no end uses.
  builder_.lay_road(from, to, spacing_.road_km, 0.06, key(l, 0), style, true);
}

}  // namespace graph_synth

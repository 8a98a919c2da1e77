// A maneuver is announced at a path node where the road bends by 25 degrees or
// more, where a ramp begins or ends, or where the graph marks a roundabout, a
// fork or a junction to announce — unless the street or numbered road simply
// carries on through a crossing, or a slight bend follows hard on a turn and
// would only repeat it. A roundabout is announced where the path enters it,
// not again at the nodes of its ring.

#include <keplo_router/maneuver.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <tolvane_routing/geo.hpp>

namespace keplo_router {
namespace {

using tolvane_routing::EdgeRecord;
using tolvane_routing::MappedGraph;

// Lower bounds, inclusive, of the bend magnitudes in degrees.
constexpr double kSlightDeg = 25.0;
constexpr double kTurnDeg = 35.0;
constexpr double kSharpDeg = 55.0;
constexpr double kUTurnDeg = 165.0;

// A slight bend reached over at most this much road after a turn belongs to that turn.
constexpr double kShortSlightStepM = 25.0;

// junction_kind values of graph nodes.
constexpr std::uint8_t kJunctionRoundabout = 1;
constexpr std::uint8_t kJunctionAnnounced = 2;
constexpr std::uint8_t kJunctionAnnouncedStraight = 3;
constexpr std::uint8_t kJunctionFork = 4;

struct Bend {
  float bearing_in_deg;
  float bearing_out_deg;
  double magnitude_deg;  // 0 to 180
  double signed_deg;     // negative to the left; 0 counts as right
};

float bearing_deg(const MappedGraph& graph, std::uint32_t from, std::uint32_t to) {
  const auto [from_lat, from_lon] = graph.node_lat_lon(from);
  const auto [to_lat, to_lon] = graph.node_lat_lon(to);
  return static_cast<float>(tolvane_routing::initial_bearing_deg(from_lat, from_lon, to_lat, to_lon));
}

// The bend at v of the path u → v → w, from the bearings as stored (32-bit).
Bend bend_at(const MappedGraph& graph, std::uint32_t u, std::uint32_t v, std::uint32_t w) {
  Bend bend{bearing_deg(graph, u, v), bearing_deg(graph, v, w), 0.0, 0.0};
  const double in = bend.bearing_in_deg;
  const double out = bend.bearing_out_deg;
  const double difference = std::fmod(std::fabs(in - out), 360.0);
  bend.magnitude_deg = difference > 180.0 ? 360.0 - difference : difference;
  bend.signed_deg = std::fmod(out - in, 360.0);
  if (bend.signed_deg > 180.0) bend.signed_deg -= 360.0;
  if (bend.signed_deg < -180.0) bend.signed_deg += 360.0;
  return bend;
}

ManeuverKind kind_of_bend(const Bend& bend) {
  const bool left = bend.signed_deg < 0.0;
  const double magnitude = bend.magnitude_deg;
  if (magnitude >= kUTurnDeg) return MANEUVER_U_TURN;
  if (magnitude >= kSharpDeg) return left ? MANEUVER_SHARP_LEFT : MANEUVER_SHARP_RIGHT;
  if (magnitude >= kTurnDeg) return left ? MANEUVER_TURN_LEFT : MANEUVER_TURN_RIGHT;
  if (magnitude >= kSlightDeg) return left ? MANEUVER_SLIGHT_LEFT : MANEUVER_SLIGHT_RIGHT;
  return MANEUVER_STRAIGHT;
}

bool is_ramp(const EdgeRecord& edge) { return edge.road_class && edge.road_class->ends_with("_link"); }

// Kinds after which a slight bend close behind adds nothing: turns, sharp
// turns, U-turns, ramps, roundabouts and continues.
bool absorbs_close_slight_bend(ManeuverKind previous) {
  return previous == MANEUVER_TURN_LEFT || previous == MANEUVER_TURN_RIGHT ||
         (previous >= MANEUVER_SHARP_LEFT && previous <= MANEUVER_CONTINUE);
}

// Whether v touches three or more distinct nodes, counting both directions: a
// crossing rather than a bend in one road.
bool is_crossing(const MappedGraph& graph, std::uint32_t v) {
  std::array<std::uint32_t, 2> seen{};
  std::size_t seen_count = 0;
  const auto third_distinct = [&](std::uint32_t neighbour) {
    if (std::find(seen.begin(), seen.begin() + seen_count, neighbour) != seen.begin() + seen_count)
      return false;
    if (seen_count == seen.size()) return true;
    seen[seen_count++] = neighbour;
    return false;
  };
  for (const std::uint32_t e : graph.out_edges(v)) {
    if (third_distinct(graph.edge_target(e))) return true;
  }
  for (const tolvane_routing::InEdge in : graph.in_edges(v)) {
    if (third_distinct(in.source)) return true;
  }
  return false;
}

std::string label_or_empty(std::optional<std::string_view> label) { return std::string(label.value_or("")); }

// The maneuver at v, entered over `in` from u and left over `out` towards w,
// if one is announced there.
std::optional<ManeuverKind> announced_kind(const MappedGraph& graph, std::uint32_t v, const Bend& bend,
                                           const EdgeRecord& in, const EdgeRecord& out,
                                           std::optional<ManeuverKind> previous) {
  const bool ramp_transition = is_ramp(in) != is_ramp(out);
  const std::uint8_t junction = graph.junction_kind(v);

  ManeuverKind kind = kind_of_bend(bend);
  if (ramp_transition) kind = is_ramp(in) ? MANEUVER_RAMP_OFF : MANEUVER_RAMP_ON;
  if (junction == kJunctionFork) kind = bend.signed_deg < 0.0 ? MANEUVER_KEEP_LEFT : MANEUVER_KEEP_RIGHT;
  if (junction == kJunctionRoundabout) kind = MANEUVER_ROUNDABOUT;

  const bool marked =
      junction == kJunctionRoundabout || junction == kJunctionAnnouncedStraight || junction == kJunctionFork;
  if (!(bend.magnitude_deg >= kSlightDeg || ramp_transition || marked)) return std::nullopt;

  if (previous && (kind == MANEUVER_SLIGHT_LEFT || kind == MANEUVER_SLIGHT_RIGHT) &&
      static_cast<double>(in.length_m) <= kShortSlightStepM && absorbs_close_slight_bend(*previous)) {
    return std::nullopt;
  }

  if (is_crossing(graph, v)) {
    const bool road_continues =
        (in.name_idx != 0 && out.name_idx == in.name_idx) || (in.ref_idx != 0 && out.ref_idx == in.ref_idx);
    const bool announced_anyway = junction == kJunctionRoundabout || junction == kJunctionAnnounced;
    if (road_continues && !announced_anyway) return std::nullopt;
  }
  return kind;
}

}  // namespace

std::vector<ManeuverInstruction> build_maneuvers(const MappedGraph& graph,
                                                 std::span<const std::uint32_t> path) {
  std::vector<ManeuverInstruction> maneuvers;
  if (path.size() < 2) return maneuvers;

  double distance_m = 0.0;
  std::uint32_t next_id = 1;
  std::optional<ManeuverKind> previous_kind;  // set once a maneuver has been emitted
  const auto take_id = [&next_id] {
    const std::uint32_t id = next_id;
    if (next_id != std::numeric_limits<std::uint32_t>::max()) ++next_id;
    return id;
  };

  const std::size_t last = path.size() - 1;
  for (std::size_t i = 1; i <= last; ++i) {
    const std::uint32_t u = path[i - 1];
    const std::uint32_t v = path[i];
    const auto in_id = graph.first_edge_between(u, v);
    if (!in_id) break;  // a broken path ends here
    const EdgeRecord in = graph.edge(*in_id);
    distance_m += static_cast<double>(in.length_m);
    if (i == last) break;

    const std::uint32_t w = path[i + 1];
    const auto out_id = graph.first_edge_between(v, w);
    if (!out_id) continue;
    // The graph marks every node of a roundabout's ring: once on it, the car is
    // not told to enter it again at each node it passes.
    if (graph.junction_kind(v) == kJunctionRoundabout && graph.junction_kind(u) == kJunctionRoundabout) {
      continue;
    }
    const EdgeRecord out = graph.edge(*out_id);
    const Bend bend = bend_at(graph, u, v, w);
    const auto kind = announced_kind(graph, v, bend, in, out, previous_kind);
    if (!kind) continue;

    ManeuverInstruction& maneuver = maneuvers.emplace_back();
    maneuver.set_id(take_id());
    maneuver.set_kind(*kind);
    maneuver.set_distance_along_route_m(distance_m);
    maneuver.set_step_distance_m(in.length_m);
    maneuver.set_street_name(label_or_empty(graph.name_label_utf8(out.name_idx)));
    maneuver.set_road_ref(label_or_empty(graph.ref_label_utf8(out.ref_idx)));
    maneuver.set_destination(label_or_empty(graph.dest_label_utf8(out.dest_idx)));
    maneuver.set_destination_ref(label_or_empty(graph.dest_ref_label_utf8(out.dest_ref_idx)));
    maneuver.set_exit_ref(label_or_empty(graph.node_exit_ref_label_utf8(v)));
    maneuver.set_lanes(out.lanes);
    maneuver.set_bearing_in_deg(bend.bearing_in_deg);
    maneuver.set_bearing_out_deg(bend.bearing_out_deg);
    maneuver.set_roundabout_exit_number(0);
    previous_kind = *kind;
  }

  ManeuverInstruction& arrival = maneuvers.emplace_back();
  arrival.set_id(take_id());
  arrival.set_kind(MANEUVER_ARRIVE);
  arrival.set_distance_along_route_m(distance_m);
  return maneuvers;
}

std::string_view maneuver_instruction_text(int kind) {
  switch (kind) {
    case MANEUVER_TURN_LEFT:
      return "Turn left";
    case MANEUVER_TURN_RIGHT:
      return "Turn right";
    case MANEUVER_SLIGHT_LEFT:
      return "Slight left";
    case MANEUVER_SLIGHT_RIGHT:
      return "Slight right";
    case MANEUVER_SHARP_LEFT:
      return "Sharp left";
    case MANEUVER_SHARP_RIGHT:
      return "Sharp right";
    case MANEUVER_U_TURN:
      return "U-turn";
    case MANEUVER_RAMP_ON:
      return "Enter ramp";
    case MANEUVER_RAMP_OFF:
      return "Take exit";
    case MANEUVER_ROUNDABOUT:
      return "Enter roundabout";
    case MANEUVER_KEEP_LEFT:
      return "Keep left";
    case MANEUVER_KEEP_RIGHT:
      return "Keep right";
    case MANEUVER_ARRIVE:
      return "Arrive at destination";
    default:
      return "Continue";
  }
}

std::string maneuver_instruction(const ManeuverInstruction& maneuver) {
  std::string text(maneuver_instruction_text(maneuver.kind()));
  if (!maneuver.street_name().empty()) {
    text += " onto " + maneuver.street_name();
  } else if (!maneuver.road_ref().empty()) {
    text += " (" + maneuver.road_ref() + ")";
  } else if (!maneuver.exit_ref().empty()) {
    text += " " + maneuver.exit_ref();
  } else if (!maneuver.destination_ref().empty()) {
    text += " (" + maneuver.destination_ref() + ")";
  } else if (!maneuver.destination().empty()) {
    text += " toward " + maneuver.destination();
  }
  return text;
}

UpcomingWindow upcoming_window(std::span<const ManeuverInstruction> maneuvers, double position_along_route_m,
                               std::size_t window_len) {
  UpcomingWindow window;
  if (maneuvers.empty()) return window;

  const auto ahead = std::ranges::find_if(maneuvers, [&](const ManeuverInstruction& maneuver) {
    return maneuver.distance_along_route_m() > position_along_route_m;
  });
  const std::size_t next_index =
      ahead == maneuvers.end() ? maneuvers.size() - 1 : static_cast<std::size_t>(ahead - maneuvers.begin());
  const ManeuverInstruction& next = maneuvers[next_index];

  const double remaining_m = std::max(next.distance_along_route_m() - position_along_route_m, 0.0);
  // Not a number only when the route itself is not; shown as 0 like an infinite distance.
  if (remaining_m > 0.0 && std::isfinite(remaining_m)) {
    const double unit_m = remaining_m >= 100.0 ? 100.0 : 10.0;
    window.distance_to_next_maneuver_m = std::round(remaining_m / unit_m) * unit_m;
  }

  window.instruction = maneuver_instruction(next);
  window.next_maneuver_id = next.id();
  const std::size_t count = std::min(window_len, maneuvers.size() - next_index);
  window.maneuvers.assign(maneuvers.begin() + static_cast<std::ptrdiff_t>(next_index),
                          maneuvers.begin() + static_cast<std::ptrdiff_t>(next_index + count));
  if (window.maneuvers.empty()) window.maneuvers.push_back(next);
  return window;
}

}  // namespace keplo_router

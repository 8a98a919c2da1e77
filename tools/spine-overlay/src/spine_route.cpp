/*
 * Answers one global route request over the spine overlay. Start and end are first joined to their
 * nearest skeleton nodes by ordinary A* legs. The middle is either one A* search inside a shared
 * cluster, or a macro search over clusters whose chosen candidates stitch_spine_route turns into
 * road legs. The pieces are then joined, cleared of loops and measured, and diagnostics go out
 * only when a stream is given.
 */
#include <spine_overlay/spine_route.hpp>

#include <cstdio>
#include <cstdlib>

#include <keplo_support/utf8.hpp>

namespace spine_overlay {

using tolvane_routing::MappedGraph;

namespace {

// One whole line per write, so lines of parallel requests do not mix mid-line.
void diagnostic(std::FILE* out, const std::string& line) {
  if (out == nullptr) return;
  // Every line gets a fixed prefix and a newline here, so callers pass bare text.
  const std::string text = "[spine-overlay] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

// Loop removal stays on when the variable is unset, is not valid UTF-8, or is exactly "0"; any
// other value, the empty string included, turns it off.
bool loop_removal_enabled() {
  const char* value = std::getenv("KEPLO_DISABLE_LOOP_REMOVAL");
  if (value == nullptr || !keplo_support::is_valid_utf8(value)) return true;
  return std::string_view(value) == "0";
}

TextResult<SpineRoute> try_spine_global_route(const MappedGraph& graph, const SpineOverlay& overlay,
                                              const tolvane_routing::RoutingProfile& profile, std::uint32_t start,
                                              std::uint32_t end, std::uint64_t max_steps, std::FILE* diagnostics,
                                              std::stop_token stop) {
  // Every leg shares the same profile, step limit and stop token, and none of them passes an
  // approach node.
  const auto search = [&](std::uint32_t from, std::uint32_t to) {
    return tolvane_routing::find_route_with_approach(graph, from, to, profile, max_steps, std::nullopt, stop);
  };

  std::uint32_t spine_start = start;
  std::optional<tolvane_routing::RouteResult> leg_s;
  if (!overlay.is_skeleton_node(start)) {
    const auto skeleton = nearest_skeleton_node(graph, overlay, start);
    if (!skeleton) return std::unexpected("no skeleton node near start (searched up to 150 km)");
    auto leg = search(start, *skeleton);
    if (!leg) return std::unexpected(fmt::format("A* start→skeleton: {}", leg.error().to_string()));
    leg_s = std::move(*leg);
    spine_start = *skeleton;
  }
  std::uint32_t spine_end = end;
  std::optional<tolvane_routing::RouteResult> leg_e;
  if (!overlay.is_skeleton_node(end)) {
    const auto skeleton = nearest_skeleton_node(graph, overlay, end);
    if (!skeleton) return std::unexpected("no skeleton node near end (searched up to 150 km)");
    // The end leg runs from the snapped skeleton node to end, so it can be appended after the
    // middle part as it is.
    auto leg = search(*skeleton, end);
    if (!leg) return std::unexpected(fmt::format("A* skeleton→end: {}", leg.error().to_string()));
    leg_e = std::move(*leg);
    spine_end = *skeleton;
  }

  // By now both spine nodes are skeleton nodes, given or snapped, so a missing cluster here cannot
  // come from the caller's input.
  const auto start_cluster = overlay.cluster_of(spine_start);
  if (!start_cluster) return std::unexpected("spine_start not on skeleton (internal bug)");
  const auto end_cluster = overlay.cluster_of(spine_end);
  if (!end_cluster) return std::unexpected("spine_end not on skeleton (internal bug)");

  std::vector<std::uint32_t> middle;
  double cost = 0.0;
  // Inside one cluster the macro search is skipped, and a single A* connects the two spine nodes.
  if (*start_cluster == *end_cluster) {
    auto same = search(spine_start, spine_end);
    if (!same) return std::unexpected(fmt::format("A* same-cluster: {}", same.error().to_string()));
    middle = std::move(same->nodes);
    cost = same->cost;
  } else {
    const auto macro = macro_dijkstra(overlay, graph, profile, *start_cluster, *end_cluster);
    if (!macro) {
      return std::unexpected(
          fmt::format("macro spine search could not connect clusters {} -> {}", *start_cluster, *end_cluster));
    }
    auto stitched =
        stitch_spine_route(graph, overlay, profile, spine_start, spine_end, macro->clusters, macro->candidates, max_steps,
                           stop);
    if (!stitched) return std::unexpected(std::move(stitched.error()));
    middle = std::move(stitched->nodes);
    cost = stitched->cost;
  }

  std::vector<std::uint32_t> nodes;
  if (leg_s) {
    cost += leg_s->cost;
    nodes = std::move(leg_s->nodes);
  }
  // concat_u32 drops the first node of the next part when it repeats the last node so far, so each
  // junction at a spine end appears once; with no start leg the middle part is taken as it is.
  nodes = concat_u32(std::move(nodes), std::move(middle));
  if (leg_e) {
    cost += leg_e->cost;
    nodes = concat_u32(std::move(nodes), std::move(leg_e->nodes));
  }

  if (!loop_removal_enabled()) {
    diagnostic(diagnostics, fmt::format("stitch::remove_path_loops SKIPPED via KEPLO_DISABLE_LOOP_REMOVAL ({} nodes preserved)",
                           nodes.size()));
  } else {
    const std::size_t before = nodes.size();
    remove_path_loops(nodes);
    if (nodes.size() != before) {
      diagnostic(diagnostics, fmt::format("stitch::remove_path_loops collapsed {} → {} nodes ({} removed)", before, nodes.size(),
                             before - nodes.size()));
    }
  }

  // cost keeps the sum of the search costs from before loop removal, while length, energy and time
  // below are measured on the final node list.
  SpineRoute route;
  route.osm_ids = osm_ids_of(graph, nodes);
  route.length_m = graph_path_length_m_pub(graph, nodes);
  route.energy_wh = leg_energy(graph, nodes, profile);
  route.time_s = graph_path_travel_time_s(graph, nodes, profile);
  route.cost = cost;
  route.nodes = std::move(nodes);
  return route;
}

}  // namespace spine_overlay

/*
 * Loads a global graph, a spine overlay and optional charger records into one shared const
 * context, and plans routes on it. Each route uses the caller's node hints or snaps the
 * coordinates to routable nodes, then runs the spine-overlay search. For trips shorter than
 * kSpineOnlyMinKm, a direct A* search on the global graph also runs, and the cheaper successful
 * route is returned. Trace lines go to stdout only while routing_trace_stdout is set.
 */
#include <keplo_router/spine.hpp>

#include <cstdio>

#include <keplo_support/log.hpp>
#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/landmarks.hpp>
#include <tolvane_routing/router.hpp>
#include <tolvane_routing/search_adjacency.hpp>

namespace keplo_router {

namespace log = keplo_support::log;
using keplo_support::Result;
using spine_overlay::TextResult;

// Read with relaxed ordering, so a change only decides whether later trace lines are written.
std::atomic<bool> routing_trace_stdout{false};

namespace {

void trace(const std::string& text) {
  // Checked before the string is built, so disabled tracing costs one atomic load per call.
  if (!routing_trace_stdout.load(std::memory_order_relaxed)) return;
  const std::string line = "[routing] " + text + "\n";
  // Written as one fwrite and flushed at once, so each line appears whole and without delay.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::optional<std::uint32_t> node_for(const tolvane_routing::MappedGraph& graph, std::optional<std::uint32_t> hint,
                                      double lat, double lon) {
  // A hint is used as given, with no check that it is routable or near the coordinates.
  if (hint) return hint;
  return spine_overlay::snap_global_routable(graph, lat, lon, kSnapRadiusM);
}

// False, with a WARN line, when the file cannot steer this graph's searches.
bool attach_landmarks_file(tolvane_routing::MappedGraph& graph, const std::filesystem::path& path,
                           const tolvane_routing::RoutingProfile& profile) {
  auto table = tolvane_routing::LandmarkTable::open(path, graph, profile);
  if (!table) {
    log::warn(kSpineLogTarget, fmt::format("{}; routing with the reference search", table.error().to_string()));
    return false;
  }
  log::info(kSpineLogTarget, fmt::format("Landmarks: {} for {} nodes from {} steer the route search",
                                         table->landmark_count(), table->node_count(), path.string()));
  // The table moves into a shared_ptr to const, and the graph keeps that pointer from then on.
  tolvane_routing::attach_landmarks(graph, std::make_shared<const tolvane_routing::LandmarkTable>(std::move(*table)));
  return true;
}

}  // namespace

Result<std::shared_ptr<const SpineRoutingContext>> SpineRoutingContext::load_with_chargers(
    const std::filesystem::path& graph_path, const std::filesystem::path& overlay_path,
    const std::optional<std::filesystem::path>& charger_overlay_path,
    const tolvane_routing::RoutingProfile* search_profile,
    const std::optional<std::filesystem::path>& landmarks_path) {
  auto graph = tolvane_routing::MappedGraph::open(graph_path);
  if (!graph) return std::move(graph.error()).context("open global graph {}", graph_path.string());
  // Without a search profile, neither landmarks nor prepared arcs are set up.
  if (search_profile != nullptr) {
    // Steered searches read few edges and take them from the mapped file; the
    // unsteered ones read many, and get the profile's arcs worked out first.
    if (!landmarks_path || !attach_landmarks_file(*graph, *landmarks_path, *search_profile)) {
      tolvane_routing::prepare_route_search(*graph, *search_profile);
    }
  }
  // The overlay opens against the graph after the search setup, and a failure aborts the load with
  // the overlay path in the message.
  auto overlay = spine_overlay::SpineOverlay::open(overlay_path, *graph);
  if (!overlay) return std::move(overlay.error()).context("open spine overlay {}", overlay_path.string());

  std::vector<routing_store::ChargerRecord> chargers;
  // With no path, the charger list stays empty. A given path that fails to load aborts the whole
  // load.
  if (charger_overlay_path) {
    auto records = routing_store::load_charger_overlay_records(*charger_overlay_path);
    if (!records) {
      return std::move(records.error()).context("load charger overlay {}", charger_overlay_path->string());
    }
    chargers.reserve(records->size());
    for (auto& record : *records) chargers.push_back(routing_store::ChargerRecord::from_overlay_record(std::move(record)));
    log::info(kSpineLogTarget, fmt::format("Loaded {} charger records", chargers.size()));
  } else {
    log::info(kSpineLogTarget, "No charger overlay file specified; charge stop planning disabled");
  }
  return std::make_shared<const SpineRoutingContext>(
      SpineRoutingContext{std::move(*graph), std::move(*overlay), std::move(chargers)});
}

TextResult<DistanceRouteResult> try_route_spine_first(const SpineRoutingContext& context,
                                                      const tolvane_routing::RoutingProfile& profile,
                                                      std::uint64_t max_steps, std::optional<std::uint32_t> start_hint,
                                                      std::optional<std::uint32_t> end_hint, double start_lat,
                                                      double start_lon, double end_lat, double end_lon,
                                                      std::stop_token stop) {
  // The start is snapped first; if it fails, the end is never tried, and the error names the
  // start.
  const auto start = node_for(context.graph, start_hint, start_lat, start_lon);
  if (!start) {
    return std::unexpected(
        fmt::format("spine-first: no routable global-graph node within {} m of start", kSnapRadiusM));
  }
  const auto end = node_for(context.graph, end_hint, end_lat, end_lon);
  if (!end) {
    return std::unexpected(fmt::format("spine-first: no routable global-graph node within {} m of end", kSnapRadiusM));
  }
  // Diagnostics from the spine search are directed to stderr.
  return spine_overlay::try_spine_global_route(context.graph, context.overlay, profile, *start, *end, max_steps,
                                               stderr, stop);
}

TextResult<DistanceRouteResult> plan_route_extras_with_hints(
    const tolvane_routing::RoutingProfile& profile, std::uint64_t max_steps, const SpineRoutingContext* context,
    std::optional<std::uint32_t> start_hint, std::optional<std::uint32_t> end_hint, double start_lat, double start_lon,
    double end_lat, double end_lon, std::stop_token stop) {
  if (context == nullptr) {
    return std::unexpected("no spine routing context loaded (--spine-global-graph + --spine-overlay required)");
  }
  // The great-circle distance in kilometres chooses the strategy. At or above kSpineOnlyMinKm, the
  // spine result is returned as is, whether it succeeded or failed.
  const double km = tolvane_routing::great_circle_distance_m(start_lat, start_lon, end_lat, end_lon) / 1000.0;
  trace(fmt::format("plan_route: great-circle {:.1f} km, spine overlay on global graph, max_steps={}", km, max_steps));

  // The spine search runs for every trip, short ones included, before any direct attempt.
  auto spine = try_route_spine_first(*context, profile, max_steps, start_hint, end_hint, start_lat, start_lon, end_lat,
                                     end_lon, stop);
  if (km >= kSpineOnlyMinKm) return spine;

  // An immediately invoked lambda, so each early return ends only the direct attempt. It snaps the
  // nodes again and is bounded by kDirectSearchMaxSteps, not by max_steps.
  const auto direct = [&]() -> TextResult<DistanceRouteResult> {
    const auto start = node_for(context->graph, start_hint, start_lat, start_lon);
    if (!start) return std::unexpected("direct A*: no routable node near start");
    const auto end = node_for(context->graph, end_hint, end_lat, end_lon);
    if (!end) return std::unexpected("direct A*: no routable node near end");
    auto route = tolvane_routing::find_route_with_approach(context->graph, *start, *end, profile,
                                                           kDirectSearchMaxSteps, std::nullopt, stop);
    if (!route) return std::unexpected(fmt::format("direct A*: {}", route.error().to_string()));
    // Length, energy and time are all derived from the route's node list, so the nodes are moved
    // only after the other fields are filled.
    DistanceRouteResult result;
    result.osm_ids = spine_overlay::osm_ids_of(context->graph, route->nodes);
    result.length_m = spine_overlay::graph_path_length_m_pub(context->graph, route->nodes);
    result.cost = route->cost;
    result.energy_wh = spine_overlay::leg_energy_pub(context->graph, route->nodes, profile);
    result.time_s = spine_overlay::leg_travel_time_pub(context->graph, route->nodes, profile);
    result.nodes = std::move(route->nodes);
    return result;
  }();

  // If both fail, the spine error is returned; if one fails, the other result is returned. If both
  // succeed, the lower cost wins, and a tie goes to the spine route.
  if (!spine && !direct) return spine;
  if (!direct) return spine;
  if (!spine) return direct;
  if (direct->cost < spine->cost) {
    trace(fmt::format("direct A* wins: {:.1f} km / cost {:.0f} vs spine {:.1f} km / cost {:.0f}",
                      direct->length_m / 1000.0, direct->cost, spine->length_m / 1000.0, spine->cost));
    return direct;
  }
  return spine;
}

}  // namespace keplo_router

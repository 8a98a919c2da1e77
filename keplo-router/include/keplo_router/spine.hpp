#pragma once

// The routing data every request reads (graph, spine overlay, chargers), and
// the planning of one trip leg: spine-first, or for legs under 80 km the
// cheaper of spine-first and a direct search.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <keplo_support/error.hpp>
#include <routing_store/charger_records.hpp>
#include <spine_overlay/spine_route.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>

namespace keplo_router {

inline constexpr std::string_view kSpineLogTarget = "keplo_router::spine";

// Legs at least this long (great-circle) are planned spine-first only.
inline constexpr double kSpineOnlyMinKm = 80.0;
inline constexpr std::uint64_t kDirectSearchMaxSteps = 2'000'000;
inline constexpr double kSnapRadiusM = 5000.0;

// When true, plan_route_extras_with_hints writes its trace lines to standard
// output as "[routing] ...". Nothing in the server sets it; it exists for
// debugging sessions that flip it.
extern std::atomic<bool> routing_trace_stdout;

struct SpineRoutingContext {
  tolvane_routing::MappedGraph graph;
  spine_overlay::SpineOverlay overlay;
  std::vector<routing_store::ChargerRecord> chargers;

  // With `search_profile`, the graph's route searches get their arcs prepared
  // for that profile (see tolvane_routing::prepare_route_search), and with
  // `landmarks_path` too, the landmark distances that steer them, when the
  // file was made for this graph and profile; otherwise a WARN line says why
  // not and the searches run unsteered, as exact but slower.
  static keplo_support::Result<std::shared_ptr<const SpineRoutingContext>> load_with_chargers(
      const std::filesystem::path& graph_path, const std::filesystem::path& overlay_path,
      const std::optional<std::filesystem::path>& charger_overlay_path,
      const tolvane_routing::RoutingProfile* search_profile = nullptr,
      const std::optional<std::filesystem::path>& landmarks_path = std::nullopt);
};

// A routed path with its totals; the same fields as a spine route.
using DistanceRouteResult = spine_overlay::SpineRoute;

// Positions to nodes (or the hints), then a spine-first route.
spine_overlay::TextResult<DistanceRouteResult> try_route_spine_first(
    const SpineRoutingContext& context, const tolvane_routing::RoutingProfile& profile, std::uint64_t max_steps,
    std::optional<std::uint32_t> start_hint, std::optional<std::uint32_t> end_hint, double start_lat, double start_lon,
    double end_lat, double end_lon, std::stop_token stop = {});

// Every search it runs gives up once `stop` is requested: the caller has gone.
spine_overlay::TextResult<DistanceRouteResult> plan_route_extras_with_hints(
    const tolvane_routing::RoutingProfile& profile, std::uint64_t max_steps, const SpineRoutingContext* context,
    std::optional<std::uint32_t> start_hint, std::optional<std::uint32_t> end_hint, double start_lat, double start_lon,
    double end_lat, double end_lon, std::stop_token stop = {});

}  // namespace keplo_router

/*
 * Checks a finished route plan against the map graph and the charger list, and describes each rule
 * it breaks as a line of text. The constructor indexes graph nodes by OSM id once, so check can
 * turn the plan's node ids back into graph nodes and walk their edges under the given routing
 * profile. check runs its tests one after another, each adding its own violations. It also counts
 * stops that arrive below the reserve. A plan that reports failure gets an empty report.
 */
#include <keplo_router/plan_check.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <keplo_router/charger_power.hpp>

namespace keplo_router {
namespace {

// Distances in the answer are sums over the same hops taken in different orders.
bool same_distance(double a, double b) { return std::abs(a - b) <= 1e-6 * std::max({1.0, std::abs(a), std::abs(b)}); }
// Charge values use a fixed tolerance of one millionth of a percent, unlike distances, whose
// tolerance scales with their size.
bool same_soc(double a, double b) { return std::abs(a - b) <= 1e-6; }

// An edge is usable when the profile variant does not price it as impassable; any other cost
// counts.
bool admits(const tolvane_routing::RoutingProfile& profile, const tolvane_routing::EdgeRecord& edge) {
  return std::visit([&](const auto& p) { return p.compute_cost_inline(edge) != tolvane_routing::kImpassableCost; },
                    profile);
}

}  // namespace

PlanChecker::PlanChecker(const tolvane_routing::MappedGraph& graph) : graph_(graph) {
  node_of_osm_id_.reserve(graph.node_count());
  for (std::uint32_t node = 0; node < graph.node_count(); ++node) {
    node_of_osm_id_.emplace(graph.osm_node_id(node), node);
  }
}

PlanCheckReport PlanChecker::check(const PlanRouteResponse& plan, const tolvane_routing::RoutingProfile& profile,
                                   std::span<const routing_store::ChargerRecord> chargers,
                                   const std::vector<std::string>& plug_types, double reserve_percent) const {
  PlanCheckReport report;
  const auto violation = [&](std::string text) { report.violations.push_back(std::move(text)); };
  // A failed plan carries nothing to check.
  if (!plan.success()) return report;

  for (const ChargeStop& stop : plan.charge_stops()) {
    const auto charger = std::ranges::find(chargers, stop.station_id(), &routing_store::ChargerRecord::id);
    if (charger == chargers.end()) {
      violation(fmt::format("stop '{}' names charger {}, which does not exist", stop.station_label(), stop.station_id()));
    } else if (!charger_effective_kw_and_display(*charger, plug_types, std::nullopt)) {
      violation(fmt::format("stop '{}' is at charger {}, which has no plug the car accepts", stop.station_label(),
                            stop.station_id()));
    }
    // Counted rather than reported, and counted even when the stop's charger is missing.
    if (stop.arrival_soc_percent() < reserve_percent) ++report.stops_below_reserve;
  }

  double legs_m = 0.0;
  for (const RouteLeg& leg : plan.legs()) legs_m += leg.distance_m();
  // For a 100,000 m trip the allowed difference is 0.1 m; for totals under 1 m it is a flat 1e-6
  // m.
  if (!same_distance(legs_m, plan.total_distance_m())) {
    violation(fmt::format("the legs add up to {} m, the trip is {} m", legs_m, plan.total_distance_m()));
  }

  // Each stop that the route passes shows its arrival and, right after it, its departure charge.
  const auto& samples = plan.soc_profile();
  const double end_m = samples.empty() ? 0.0 : samples.rbegin()->distance_m();
  for (const ChargeStop& stop : plan.charge_stops()) {
    // Stops at or beyond the last sample are not looked for, except a stop at 0 m. With an empty
    // profile end_m is 0, so such a stop is still sought and reported missing.
    if (stop.distance_along_m() >= end_m && !same_distance(stop.distance_along_m(), 0.0)) continue;
    bool shown = false;
    // A stop is shown only by two adjacent samples at its distance: the first holding its arrival
    // charge, the second its departure charge.
    for (int i = 0; i + 1 < samples.size() && !shown; ++i) {
      const SocSample& arrival = samples[i];
      const SocSample& departure = samples[i + 1];
      shown = same_distance(arrival.distance_m(), stop.distance_along_m()) &&
              same_distance(departure.distance_m(), stop.distance_along_m()) &&
              same_soc(arrival.soc_percent(), stop.arrival_soc_percent()) &&
              same_soc(departure.soc_percent(), stop.departure_soc_percent());
    }
    if (!shown) {
      violation(fmt::format("the forecast does not show stop '{}' at {:.1f} m (arrival {}%, departure {}%)",
                            stop.station_label(), stop.distance_along_m(), stop.arrival_soc_percent(),
                            stop.departure_soc_percent()));
    }
  }

  // Any warning at all excuses a negative charge, and at most one such violation is added.
  const bool warned = plan.warnings_size() > 0;
  for (const SocSample& sample : samples) {
    if (sample.soc_percent() < 0.0 && !warned) {
      violation(fmt::format("the battery runs below empty ({:.1f}%) at {:.1f} m and the plan says nothing",
                            sample.soc_percent(), sample.distance_m()));
      break;
    }
  }

  // The road: consecutive nodes joined by an edge the profile may use.
  std::optional<std::uint32_t> previous;
  // The walk stops at the first unknown node or missing road, so each of these adds at most one
  // violation.
  for (const std::int64_t osm_id : plan.osm_node_ids()) {
    const auto found = node_of_osm_id_.find(osm_id);
    if (found == node_of_osm_id_.end()) {
      violation(fmt::format("the route passes OSM node {}, which the map does not have", osm_id));
      break;
    }
    const std::uint32_t node = found->second;
    // The same node twice in a row needs no edge.
    if (previous && *previous != node) {
      bool joined = false;
      for (const std::uint32_t edge : graph_.out_edges(*previous)) {
        if (graph_.edge_target(edge) == node && admits(profile, graph_.edge(edge))) {
          joined = true;
          break;
        }
      }
      if (!joined) {
        violation(fmt::format("the route jumps from node {} to node {} without a road the car may use",
                              graph_.osm_node_id(*previous), osm_id));
        break;
      }
    }
    previous = node;
  }
  // Checked even when the walk above stopped early.
  if (plan.route_polyline_size() != plan.osm_node_ids_size()) {
    violation(fmt::format("{} polyline points for {} route nodes", plan.route_polyline_size(), plan.osm_node_ids_size()));
  }
  return report;
}

}  // namespace keplo_router

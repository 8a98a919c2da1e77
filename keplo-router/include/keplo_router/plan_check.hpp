#pragma once

// What a driver must be able to trust in any planned trip, checked on the
// answer itself: every charge stop at a charger the car can plug into, legs
// that add up to the trip, the forecast showing each stop's arrival and
// departure charge, a route made of roads the car may drive, and a battery
// that never runs below empty without the plan saying so.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <keplo_router.pb.h>

#include <routing_store/charger_records.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>

namespace keplo_router {

struct PlanCheckReport {
  // One sentence per broken promise; empty for a trustworthy plan.
  std::vector<std::string> violations;
  // Stops reached with less than the reserve (the plan may still be sound:
  // the road to a stop can differ from the stretch it was chosen on).
  std::size_t stops_below_reserve = 0;
  bool ok() const { return violations.empty(); }
};

class PlanChecker {
 public:
  // Reads the graph's OSM ids once, to find the road of an answer's node ids.
  explicit PlanChecker(const tolvane_routing::MappedGraph& graph);

  // `profile` is the one the route was searched with; `plug_types` the car's
  // (empty: any plug); `reserve_percent` the charge below which an arrival counts.
  PlanCheckReport check(const PlanRouteResponse& plan, const tolvane_routing::RoutingProfile& profile,
                        std::span<const routing_store::ChargerRecord> chargers,
                        const std::vector<std::string>& plug_types, double reserve_percent) const;

 private:
  const tolvane_routing::MappedGraph& graph_;
  std::unordered_map<std::int64_t, std::uint32_t> node_of_osm_id_;
};

}  // namespace keplo_router

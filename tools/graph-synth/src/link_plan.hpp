#pragma once

// Which towns are joined by which kind of road: motorways between the largest
// cities, trunks among the larger ones, and primary to unclassified roads
// between neighbours, always including a spanning tree so every town is
// reachable. Links of one class that continue each other in a straight line
// are chained into numbered routes ("A7"), which also numbers the exits.

#include <cstdint>
#include <string>
#include <vector>

#include "city_plan.hpp"
#include "countries.hpp"

namespace graph_synth {

inline constexpr std::uint32_t kNoRoute = 0xFFFFFFFFu;

// How far outside a town the roads to it end.
inline constexpr double kRingGapKm = 1.2;         // motorway ring road beyond the town's widest point
inline constexpr double kMotorwayEndGapKm = 1.0;  // where a motorway without a ring ends
inline constexpr double kTrunkEndGapKm = 0.8;     // end of a trunk road, joined by a trunk link
inline constexpr double kRoundaboutGapKm = 0.35;  // roundabout in front of a town
inline constexpr double kMinMotorwayKm = 3.0;
inline constexpr double kMinTrunkKm = 1.0;

struct LinkPlan {
  // Ordered along the link's route.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint8_t road_class = 0;
  std::uint32_t route = kNoRoute;
  // Motorways: the exit numbers of the towns at either end along the route.
  std::uint32_t exit_at_a = 0;
  std::uint32_t exit_at_b = 0;
  bool roundabout_at_a = false;
  bool roundabout_at_b = false;
};

struct RoutePlan {
  std::uint8_t road_class = 0;
  std::string ref;  // empty where the country does not number such roads
};

struct LinkLayout {
  std::vector<LinkPlan> links;
  std::vector<RoutePlan> routes;
  // Per town: number of motorways that reach it, and the route of its ring
  // motorway (towns with two or more motorways have one) or kNoRoute.
  std::vector<std::uint32_t> motorway_degree;
  std::vector<std::uint32_t> ring_route;
};

double ring_radius_km(const CityPlan& city);
// Distance from the town centre at which a motorway towards `angle_rad` ends.
double motorway_end_radius_km(const CityPlan& city, std::uint32_t motorway_degree, double angle_rad);

LinkLayout plan_links(const std::vector<CityPlan>& cities, const CountryMap& countries, std::uint64_t seed);

}  // namespace graph_synth

#pragma once

// Pieces of a PlanRouteV2 answer shared by its two planners.

#include <cstdint>
#include <span>
#include <string>

#include <keplo_router.pb.h>

#include <keplo_router/spine.hpp>

namespace keplo_router {

// A refusal: `success` false, the message, nothing else.
PlanRouteResponse refused_plan(std::string message,
                               KeploRoutePrecheckFailure precheck_failure = KEPLO_ROUTE_PRECHECK_NONE);

// What the driver's display draws of a planned node path: one polyline point
// per node, the elevation profile, the posted speed of every hop and the
// maneuvers. Without routing data there is nothing to draw.
void add_path_profiles(PlanRouteResponse& response, const SpineRoutingContext* context,
                       std::span<const std::uint32_t> nodes);

}  // namespace keplo_router

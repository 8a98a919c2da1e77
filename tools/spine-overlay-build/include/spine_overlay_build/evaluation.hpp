#pragma once

// How close spine-first routes come to the best direct route, and how much
// faster they are found, over random pairs of distant nodes.

#include <cstdint>
#include <string>

#include <spine_overlay/overlay.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>

namespace spine_overlay_build {

struct EvaluationOptions {
  std::uint32_t pairs = 300;
  double min_km = 80.0;
  std::uint64_t seed = 1;
  std::uint64_t direct_max_steps = 50'000'000;
  std::uint64_t spine_max_steps = 5'000'000;
};

struct Evaluation {
  std::uint32_t pairs = 0;       // compared
  std::uint32_t failures = 0;         // trips with a direct route but no spine-first one
  std::string first_failure;          // the reason of the first one
  std::uint32_t no_direct_route = 0;  // trips skipped: not even the direct search found a route
  double median_km = 0.0;
  // Spine cost over direct cost, as the planner compares them.
  double median_stretch = 0.0;
  double p95_stretch = 0.0;
  // The same for the spine path as driven, after loop removal.
  double median_path_stretch = 0.0;
  double p95_path_stretch = 0.0;
  double median_direct_ms = 0.0;
  double median_spine_ms = 0.0;
  double median_speedup = 0.0;
};

Evaluation evaluate_overlay(const tolvane_routing::MappedGraph& graph, const spine_overlay::SpineOverlay& overlay,
                            const tolvane_routing::RoutingProfile& profile, const EvaluationOptions& options);

}  // namespace spine_overlay_build

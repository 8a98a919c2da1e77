#pragma once

// A spine-first route between two graph nodes: off to the skeleton, along
// the overlay's macro path, and off the skeleton again.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stop_token>

#include <spine_overlay/stitch.hpp>

namespace spine_overlay {

// The loop-removal diagnostics go to `diagnostics` (standard error; null for none).
TextResult<SpineRoute> try_spine_global_route(const tolvane_routing::MappedGraph& graph, const SpineOverlay& overlay,
                                              const tolvane_routing::RoutingProfile& profile, std::uint32_t start,
                                              std::uint32_t end, std::uint64_t max_steps,
                                              std::FILE* diagnostics = stderr, std::stop_token stop = {});

// Loop removal runs unless KEPLO_DISABLE_LOOP_REMOVAL is set to anything but "0".
bool loop_removal_enabled();

}  // namespace spine_overlay

#pragma once

#include <tolvane_routing/landmarks.hpp>

#include "router_common.hpp"

namespace tolvane_routing::router_detail {

// The landmark-steered search: what the reference searches return for
// start != end, found by looking at far fewer states. `landmarks` must
// serve the profile (LandmarkTable::serves).
template <typename Profile>
SearchOutcome guided_search(const MappedGraph& graph, std::uint32_t start, std::uint32_t end, const Profile& profile,
                            std::uint64_t max_steps, std::optional<std::int64_t> approach, const std::stop_token& stop,
                            const LandmarkTable& landmarks);

}  // namespace tolvane_routing::router_detail

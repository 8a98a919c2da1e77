// Opens arbitrary bytes as a spine overlay against a fixed small graph, and
// when that succeeds runs what reads the overlay at request time over it: the
// macro search, snapping to the skeleton, stitching of every candidate and
// whole spine routes between fixed nodes for each profile. No input that open
// accepts may make them read outside their tables or the graph.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <keplo_support/log.hpp>
#include <spine_overlay/macro_search.hpp>
#include <spine_overlay/overlay.hpp>
#include <spine_overlay/spine_route.hpp>

#include "overlay_fuzz_graph.hpp"

namespace {

std::string memory_file(const char* name, const std::string& bytes) {
  const int fd = ::memfd_create(name, 0);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  return "/proc/self/fd/" + std::to_string(fd);
}

const tolvane_routing::MappedGraph& fuzz_graph() {
  static const tolvane_routing::MappedGraph graph = [] {
    auto bytes = tolvane_routing::encode_graph(overlay_fuzz::fuzz_road());
    if (!bytes) std::abort();
    auto opened = tolvane_routing::MappedGraph::open(memory_file("graph", *bytes));
    if (!opened) std::abort();
    return std::move(*opened);
  }();
  return graph;
}

int overlay_fd = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  overlay_fd = ::memfd_create("overlay", 0);
  return overlay_fd < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& graph = fuzz_graph();
  if (::ftruncate(overlay_fd, 0) != 0 || ::pwrite(overlay_fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  auto opened = spine_overlay::SpineOverlay::open("/proc/self/fd/" + std::to_string(overlay_fd), graph);
  if (!opened) return 0;
  const spine_overlay::SpineOverlay& overlay = *opened;

  // Every profile reads its own cost field of the candidates.
  static const std::array<tolvane_routing::RoutingProfile, 3> profiles = [] {
    tolvane_routing::CarProfile timed = tolvane_routing::CarProfile::car_short();
    timed.shortest = false;
    return std::array<tolvane_routing::RoutingProfile, 3>{tolvane_routing::CarProfile::car_short(), timed,
                                                          tolvane_routing::EvProfile::from_config({})};
  }();
  constexpr std::uint64_t kStepBudget = 2000;

  const std::uint32_t clusters = std::min<std::uint32_t>(overlay.cluster_count(), 8);
  for (std::uint32_t from = 0; from < clusters; ++from) {
    for (std::uint32_t to = 0; to < clusters; ++to) {
      const auto path = spine_overlay::macro_dijkstra(overlay, graph, profiles[(from + to) % 3], from, to);
      if (path && path->clusters.size() != path->candidates.size() + 1) std::abort();
    }
  }
  const std::uint32_t candidates = std::min<std::uint32_t>(overlay.candidate_count(), 64);
  for (std::uint32_t k = 0; k < candidates; ++k) {
    (void)spine_overlay::candidate_routing_cost(profiles[k % 3], overlay, k);
    // Each candidate stitched on its own, whether or not any search would pick it.
    (void)spine_overlay::stitch_spine_route(graph, overlay, profiles[0], 0, 9, {0, 0}, {k}, kStepBudget);
  }
  for (std::uint32_t node = 0; node < graph.node_count(); ++node) {
    if (const auto skeleton = spine_overlay::nearest_skeleton_node(graph, overlay, node)) {
      if (!overlay.cluster_of(*skeleton)) std::abort();
    }
  }
  for (const auto& [start, end] : {std::pair{0u, 9u}, {9u, 0u}, {3u, 7u}, {5u, 5u}, {1u, 8u}}) {
    for (const auto& profile : profiles) {
      (void)spine_overlay::try_spine_global_route(graph, overlay, profile, start, end, kStepBudget, nullptr);
    }
  }
  return 0;
}

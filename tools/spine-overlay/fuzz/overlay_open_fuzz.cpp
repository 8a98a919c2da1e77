// Opens arbitrary bytes as a spine overlay against a fixed small graph, and
// when that succeeds runs the macro search and stitching over what it read:
// no input may make them read outside their tables or the graph.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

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
  auto overlay = spine_overlay::SpineOverlay::open("/proc/self/fd/" + std::to_string(overlay_fd), graph);
  if (!overlay) return 0;

  const tolvane_routing::RoutingProfile profile = tolvane_routing::CarProfile::car_short();
  const std::uint32_t clusters = std::min<std::uint32_t>(overlay->cluster_count(), 8);
  for (std::uint32_t from = 0; from < clusters; ++from) {
    for (std::uint32_t to = 0; to < clusters; ++to) {
      const auto path = spine_overlay::macro_dijkstra(*overlay, graph, profile, from, to);
      if (path && path->clusters.size() != path->candidates.size() + 1) std::abort();
    }
  }
  for (std::uint32_t k = 0; k < std::min<std::uint32_t>(overlay->candidate_count(), 64); ++k) {
    (void)spine_overlay::candidate_routing_cost(profile, *overlay, k);
  }
  // Candidates may name nodes the graph does not have; stitching must refuse
  // them rather than search from them, so only well-formed overlays get here.
  bool nodes_valid = true;
  for (std::uint32_t k = 0; k < overlay->candidate_count(); ++k) {
    const auto& candidate = overlay->candidate(k);
    nodes_valid = nodes_valid && candidate.entry_node < graph.node_count() && candidate.exit_node < graph.node_count();
  }
  if (nodes_valid && overlay->candidate_count() < 256) {
    (void)spine_overlay::try_spine_global_route(graph, *overlay, profile, 0, 9, 10'000, nullptr);
  }
  return 0;
}

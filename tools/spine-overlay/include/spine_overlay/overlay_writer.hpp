#pragma once

// Writes spine overlay files: the builder writes real ones with it and tests
// build their fixtures with it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <keplo_support/error.hpp>
#include <spine_overlay/overlay.hpp>

namespace spine_overlay {

struct OverlayCluster {
  float lat = 0.0f;
  float lon = 0.0f;
  std::vector<std::uint32_t> members;
};

struct OverlayDescription {
  std::uint32_t node_count = 0;  // of the graph the overlay is built for
  std::uint32_t edge_count = 0;
  std::vector<OverlayCluster> clusters;
  std::vector<Portal> portals;
  std::vector<OverlayCandidate> candidates;
  // Per cluster, in the order the macro search should see them.
  std::vector<std::vector<MacroLink>> adjacency;
};

// Members follow the cluster table in cluster order; the macro adjacency
// starts at the next multiple of 8 after the candidate table.
std::string encode_overlay(const OverlayDescription& overlay);

keplo_support::Result<std::uint64_t> write_overlay(const OverlayDescription& overlay,
                                                   const std::filesystem::path& path);

}  // namespace spine_overlay

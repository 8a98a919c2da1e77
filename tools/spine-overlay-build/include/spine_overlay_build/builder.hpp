#pragma once

// Builds a spine overlay for a graph. The skeleton is the directed subgraph of
// open major roads in the main component. Every skeleton junction (a node
// where roads meet, split or end) is a cluster; the skeleton nodes along the
// road from a junction to the next one join the first junction's cluster; and
// each such road is a macro edge from junction to junction, priced for every
// routing profile. The macro search is then a search over the major-road
// network itself, so a spine-first route leaves it only where the direct
// route would have left the major roads too.

#include <cstdint>
#include <functional>
#include <string_view>

#include <keplo_support/error.hpp>
#include <spine_overlay/overlay_writer.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>

namespace spine_overlay_build {

struct BuildOptions {
  // Roads of this class code and above (lower codes) make the skeleton:
  // 10 = unclassified: every road class above residential streets.
  std::uint8_t skeleton_max_class = 10;
  // The EV costs are those of this vehicle.
  tolvane_routing::EvConfig vehicle;
};

struct BuildStats {
  std::uint64_t skeleton_nodes = 0;
  std::uint64_t clusters = 0;
  std::uint64_t candidates = 0;
};

using Progress = std::function<void(std::string_view)>;

keplo_support::Result<spine_overlay::OverlayDescription> build_overlay(const tolvane_routing::MappedGraph& graph,
                                                                      const BuildOptions& options, BuildStats& stats,
                                                                      const Progress& progress = {});

}  // namespace spine_overlay_build

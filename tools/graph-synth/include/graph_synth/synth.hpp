#pragma once

// A made-up but plausible road network for demos and scale tests: towns and
// cities with street grids, joined by rural roads, trunks and motorways, across
// a few countries on hilly terrain. The same options give the same network,
// byte for byte.

#include <cstdint>
#include <functional>
#include <string_view>

#include <keplo_support/error.hpp>
#include <tolvane_routing/graph_writer.hpp>

namespace graph_synth {

struct SynthOptions {
  std::uint64_t seed = 1;
  // The node count aimed at; the network lands within a few percent of it.
  std::uint64_t target_nodes = 200'000;
  // Side of the square the network covers.
  double extent_km = 400.0;
  double center_lat = 47.0;
  double center_lon = 9.5;
};

// One step of a long generation: `done` of `total` units of the named phase.
// Each phase reports done == 0 first and done == total last.
struct SynthProgress {
  std::string_view phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

using SynthProgressReporter = std::function<void(const SynthProgress&)>;

// The phase names, in the order they run.
inline constexpr std::string_view kPhaseCities = "cities";
inline constexpr std::string_view kPhaseStreets = "streets";
inline constexpr std::string_view kPhaseHighways = "highway network";
inline constexpr std::string_view kPhaseElevation = "elevation";

inline constexpr std::uint64_t kMinTargetNodes = 1'000;
inline constexpr std::uint64_t kMaxTargetNodes = 500'000'000;
inline constexpr double kMinExtentKm = 5.0;
inline constexpr double kMaxExtentKm = 3'000.0;

// The network for the options; fails for options out of range and for a node
// count that does not fit the extent (too many nodes for the area, or too few
// for the roads between towns).
keplo_support::Result<tolvane_routing::GraphDescription> generate_network(
    const SynthOptions& options, const SynthProgressReporter& progress = {});

}  // namespace graph_synth

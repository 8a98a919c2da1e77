#pragma once

// Turns an OpenStreetMap extract (.osm.pbf, .osm, .osm.bz2) into a road graph
// description for the graph writer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <keplo_support/error.hpp>
#include <tolvane_routing/graph_writer.hpp>

namespace graph_build {

struct ImportOptions {
  // Two-letter code given to every edge; when empty, edges take their country
  // from the national boundaries in the extract, if it has any.
  std::string country;
};

struct ImportStats {
  std::uint64_t osm_nodes = 0;
  std::uint64_t osm_ways = 0;
  std::uint64_t osm_relations = 0;
  std::uint64_t routable_ways = 0;
  std::uint64_t restriction_relations = 0;
  std::uint64_t restrictions_used = 0;
  // Restrictions over a via way, or naming ways or nodes the graph does not have.
  std::uint64_t restrictions_skipped = 0;
  std::uint64_t roundabout_nodes = 0;
  std::uint64_t fork_nodes = 0;
  std::uint64_t exit_refs = 0;
  // National boundaries found in the extract (only looked for without a --country).
  std::uint64_t country_boundaries = 0;
};

struct ImportResult {
  tolvane_routing::GraphDescription graph;
  ImportStats stats;
};

// Called now and then during long reads with a line of progress text.
using ProgressReporter = std::function<void(std::string_view)>;

keplo_support::Result<ImportResult> import_osm(const std::filesystem::path& input, const ImportOptions& options,
                                               const ProgressReporter& progress = {});

}  // namespace graph_build

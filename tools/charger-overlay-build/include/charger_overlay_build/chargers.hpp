#pragma once

// Charger overlay files for the server: charging stations of an OpenStreetMap
// extract, or a plausible made-up placement on a (generated) road graph.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <keplo_support/error.hpp>
#include <routing_store/charger_records.hpp>
#include <tolvane_routing/graph.hpp>

namespace charger_overlay_build {

// The amenity=charging_station nodes of an extract, with plugs, counts and
// powers from their socket:* tags.
keplo_support::Result<std::vector<routing_store::ChargerOverlayRecord>> chargers_from_osm(
    const std::filesystem::path& extract);

struct PlacementOptions {
  std::uint64_t seed = 1;
  // About one town charger per this many residential street nodes.
  std::uint32_t town_spacing_nodes = 400;
};

// Fast DC chargers where motorway exits meet the ordinary road network, and
// slower AC chargers spread through the towns, with mixed plug types.
std::vector<routing_store::ChargerOverlayRecord> place_chargers(const tolvane_routing::MappedGraph& graph,
                                                                const PlacementOptions& options);

// The JSON text of a charger overlay file.
std::string to_json(const std::vector<routing_store::ChargerOverlayRecord>& records);

}  // namespace charger_overlay_build

#pragma once

// Routes to replay, read from files: a GPX track or a JSON list of positions.
// Every failure names the file.

#include <compute_node_sim/drive.hpp>
#include <filesystem>
#include <keplo_support/error.hpp>
#include <string_view>
#include <vector>

namespace compute_node_sim {

// The track points (<trkpt lat=".." lon="..">) of a GPX document, in order.
keplo_support::Result<std::vector<LatLon>> parse_gpx(std::string_view text);

// A JSON array of [lat, lon] pairs or of {"lat": .., "lon": ..} objects.
keplo_support::Result<std::vector<LatLon>> parse_route_json(std::string_view text);

keplo_support::Result<std::vector<LatLon>> read_gpx_route(const std::filesystem::path& path);
keplo_support::Result<std::vector<LatLon>> read_json_route(const std::filesystem::path& path);

}  // namespace compute_node_sim

#pragma once

// Charging stations from the charger overlay file: a JSON array of records,
// read once at start-up.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <keplo_support/error.hpp>

namespace routing_store {

struct ConnectorOffer {
  std::string plug;  // "type2", "ccs", ... as written in the file
  std::uint32_t count = 0;
  float power_kw = 0.0f;
  friend bool operator==(const ConnectorOffer&, const ConnectorOffer&) = default;
};

// One record as the file holds it.
struct ChargerOverlayRecord {
  std::int64_t id = 0;
  std::string source;
  double lat = 0.0;
  double lon = 0.0;
  std::optional<float> power_kw;
  std::vector<ConnectorOffer> connector_offers;
  std::optional<float> type2_max_kw;
  std::optional<float> type2_cable_max_kw;
  std::optional<std::string> operator_name;  // key "operator"
  std::optional<std::string> network;
  std::optional<std::string> plug_types;  // comma-separated, stored as written
  bool is_fast_ac = false;
  bool is_fast_dc = false;
  std::optional<std::int64_t> nearest_node_id;
  std::optional<std::int64_t> nearest_edge_from_node;
  std::optional<std::int64_t> nearest_edge_to_node;
  std::optional<float> edge_offset_m;
  friend bool operator==(const ChargerOverlayRecord&, const ChargerOverlayRecord&) = default;
};

// What charge planning keeps of a record; its graph node is found by snapping.
struct ChargerRecord {
  std::vector<ConnectorOffer> connector_offers;
  std::optional<std::string> operator_name;
  std::optional<std::string> network;
  std::optional<std::string> plug_types;
  std::optional<float> power_kw;
  std::optional<float> type2_max_kw;
  std::optional<float> type2_cable_max_kw;
  std::int64_t id = 0;
  double lat = 0.0;
  double lon = 0.0;
  bool is_fast_dc = false;

  static ChargerRecord from_overlay_record(ChargerOverlayRecord&& record);
};

// Decodes the JSON text of a charger overlay; the error names the record, the
// key and what was wrong.
keplo_support::Result<std::vector<ChargerOverlayRecord>> parse_charger_overlay_records(std::string_view json);

// Reads and decodes the file. Errors: "Failed to read charger overlay records: {path}"
// or "Failed to parse charger overlay records: {path}" over the cause.
keplo_support::Result<std::vector<ChargerOverlayRecord>> load_charger_overlay_records(const std::filesystem::path& path);

}  // namespace routing_store

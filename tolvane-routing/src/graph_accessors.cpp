// Read-only accessors of MappedGraph: edge decoding, in-edges, labels and
// lookups. Every offset read here was proven inside the mapping at open.

#include <tolvane_routing/graph.hpp>

#include <keplo_support/utf8.hpp>

namespace tolvane_routing {

// The code is the name's position in kRoadClassNames, found by a linear scan; a name not in the
// table gives nullopt.
std::optional<std::uint8_t> road_class_code(std::string_view name) {
  for (std::uint8_t code = 0; code < kRoadClassCount; ++code) {
    if (kRoadClassNames[code] == name) return code;
  }
  return std::nullopt;
}

// Returns the table position, while edge() reads a record's country code c as kCountryCodes[c -
// 1], so code 0 in a record means no country.
std::optional<std::uint32_t> country_code_to_bit(std::string_view code) {
  for (std::uint32_t bit = 0; bit < kCountryCount; ++bit) {
    if (kCountryCodes[bit] == code) return bit;
  }
  return std::nullopt;
}

// The point is clamped into the box and measured to the nearest point of each of the four sides,
// and the smallest distance is kept. For a point inside the cell, clamped_lat and clamped_lon are
// its own coordinates, so each distance runs straight along a meridian or a parallel to that side.
double dist_query_inside_cell_to_boundary_m(double lat, double lon, double lat_min, double lat_max,
                                            double lon_min, double lon_max) {
  const double clamped_lat = std::clamp(lat, lat_min, lat_max);
  const double clamped_lon = std::clamp(lon, lon_min, lon_max);
  return std::min({great_circle_distance_m(lat, lon, lat_min, clamped_lon),
                   great_circle_distance_m(lat, lon, lat_max, clamped_lon),
                   great_circle_distance_m(lat, lon, clamped_lat, lon_min),
                   great_circle_distance_m(lat, lon, clamped_lat, lon_max)});
}

// Graph versions before 6 have no junction byte, and a read that fails also gives 0.
std::uint8_t MappedGraph::junction_kind(std::uint32_t node) const {
  if (version_ < 6) return 0;
  return bytes_.read<std::uint8_t>(kNodesStart + std::uint64_t{node} * node_record_size_ + 12).value_or(0);
}

// Elevations are stored as tenths of a metre. Any field past byte 14 exists only when the record
// size reaches it: 18 bytes add ref_idx, and 32 bytes add the name, destination and
// destination-ref indices and the lane count. A smaller record leaves these fields at their
// EdgeRecord defaults. A road class or country code outside its table leaves the name unset.
EdgeRecord MappedGraph::edge(std::uint32_t edge) const {
  const std::uint64_t at = edges_start_ + std::uint64_t{edge} * edge_record_size_;
  EdgeRecord record;
  record.target = bytes_.load_u32(at);
  const std::uint16_t length_raw = bytes_.load_u16(at + 4);
  record.road_class_code = bytes_.load_u8(at + 6);
  record.maxspeed_kmh = bytes_.load_u8(at + 7);
  const std::uint8_t flags = bytes_.load_u8(at + 8);
  record.country_code = bytes_.load_u8(at + 9);
  record.elev_from_m = static_cast<float>(bytes_.load_u16(at + 10)) / 10.0f;
  record.elev_to_m = static_cast<float>(bytes_.load_u16(at + 12)) / 10.0f;

  record.toll = (flags & graph_format::kFlagToll) != 0;
  record.flag_bit1 = (flags & graph_format::kFlagBit1) != 0;
  record.has_elevation = (flags & graph_format::kFlagElevation) != 0;
  record.access = static_cast<std::uint8_t>(flags >> graph_format::kAccessShift);

  record.length_m = decode_length_m(length_raw, flags, record.has_elevation, record.elev_from_m, record.elev_to_m);

  if (record.road_class_code < kRoadClassCount) {
    record.road_class = kRoadClassNames[record.road_class_code];
  }
  if (record.country_code >= 1 && record.country_code <= kCountryCount) {
    record.country = kCountryCodes[record.country_code - 1u];
  }
  if (edge_record_size_ >= 18) {
    record.ref_idx = bytes_.load_u32(at + 14);
  }
  if (edge_record_size_ >= 32) {
    record.name_idx = bytes_.load_u32(at + 18);
    record.dest_idx = bytes_.load_u32(at + 22);
    record.dest_ref_idx = bytes_.load_u32(at + 26);
    record.lanes = bytes_.load_u8(at + 30);
  }
  return record;
}

// With parallel edges, this returns the first match in out_edges order.
std::optional<std::uint32_t> MappedGraph::first_edge_between(std::uint32_t from, std::uint32_t to) const {
  // Paths handed in from outside may name a node the graph does not have.
  if (from >= node_count_) return std::nullopt;
  for (const std::uint32_t e : out_edges(from)) {
    if (edge_target(e) == to) return e;
  }
  return std::nullopt;
}

// binary_search gives a correct answer only if restriction_pairs_ is sorted in RestrictionPair
// order, and the same holds for the triples below.
bool MappedGraph::is_forbidden_pair(std::uint32_t from_edge, std::uint32_t to_edge) const {
  return std::ranges::binary_search(restriction_pairs_, RestrictionPair{from_edge, to_edge});
}

bool MappedGraph::is_forbidden_triple(std::int64_t from_osm, std::int64_t via_osm, std::int64_t to_osm) const {
  return std::ranges::binary_search(restriction_triples_, RestrictionTriple{from_osm, via_osm, to_osm});
}

// Label i spans offsets[i - 1] to offsets[i] in the blob. For example, index 3 reads from
// offsets[2] to offsets[3]. Index 0 stands for no label. Reversed offsets, bytes outside the
// mapping or invalid UTF-8 give nullopt instead of text.
std::optional<std::string_view> MappedGraph::pool_label(const std::optional<StringPool>& pool,
                                                        std::uint32_t index) const {
  if (index == 0 || !pool || index > pool->count) return std::nullopt;
  const auto end = bytes_.read_u32(pool->offsets_start + std::uint64_t{index} * 4);
  if (!end) return std::nullopt;
  const std::uint32_t start = bytes_.load_u32(pool->offsets_start + std::uint64_t{index - 1} * 4);
  if (*end < start) return std::nullopt;
  const auto text = bytes_.chars(pool->blob_start + start, *end - start);
  if (!text || !keplo_support::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

std::optional<std::string_view> MappedGraph::ref_label_utf8(std::uint32_t index) const {
  return pool_label(ref_pool_, index);
}
std::optional<std::string_view> MappedGraph::name_label_utf8(std::uint32_t index) const {
  return pool_label(name_pool_, index);
}
std::optional<std::string_view> MappedGraph::dest_label_utf8(std::uint32_t index) const {
  return pool_label(destination_pool_, index);
}
std::optional<std::string_view> MappedGraph::dest_ref_label_utf8(std::uint32_t index) const {
  return pool_label(destination_pool_, index);
}

// Graph versions before 7 have no exit-ref field in the node record.
std::optional<std::string_view> MappedGraph::node_exit_ref_label_utf8(std::uint32_t node) const {
  if (version_ < 7) return std::nullopt;
  const auto index = bytes_.read_u32(kNodesStart + std::uint64_t{node} * node_record_size_ + 16);
  if (!index) return std::nullopt;
  return pool_label(exit_ref_pool_, *index);
}

// This is a linear scan that returns the first in-edge whose source has that OSM id.
std::optional<std::uint32_t> MappedGraph::incoming_edge_idx_from_source_osm(std::uint32_t node,
                                                                            std::int64_t source_osm_id) const {
  for (const InEdge in : in_edges(node)) {
    if (osm_node_id(in.source) == source_osm_id) return in.edge;
  }
  return std::nullopt;
}

// The check reads raw record bytes: byte 6 holds the road class and byte 8 the flags, the same
// offsets that edge() decodes. This avoids decoding a whole record per edge.
bool MappedGraph::is_local_charger_node(std::uint32_t node) const {
  if (!in_main_component(node) || out_degree(node) == 0) return false;
  // Access classes 5 to 7 are never routable: a charger tied to a node that
  // only such roads touch (the end of a driveway closed to cars) could be
  // neither reached nor left.
  const auto open_to_cars = [&](std::uint32_t e) {
    return (bytes_.load_u8(edges_start_ + std::uint64_t{e} * edge_record_size_ + 8) >> graph_format::kAccessShift) < 5;
  };
  bool open_way_out = false;
  // The loop runs over every out-edge even after an open one is found, because any motorway or
  // trunk edge must still reject the node. A charger needs at least one open edge out and, in the
  // loop below, one open edge in.
  for (const std::uint32_t e : out_edges(node)) {
    // motorway, motorway_link, trunk, trunk_link are codes 0 to 3.
    if (bytes_.load_u8(edges_start_ + std::uint64_t{e} * edge_record_size_ + 6) <= 3) return false;
    open_way_out = open_way_out || open_to_cars(e);
  }
  if (!open_way_out) return false;
  for (const InEdge in : in_edges(node)) {
    if (open_to_cars(in.edge)) return true;
  }
  return false;
}

}  // namespace tolvane_routing

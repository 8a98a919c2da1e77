/*
 * Builds charger overlay records in two ways and writes them out in one format. chargers_from_osm
 * streams only the nodes of an extract through StationReader, which turns each
 * amenity=charging_station node with a valid location into a record. It maps socket:* tags through
 * kSockets and parses counts and powers with parse_count and parse_kw. place_chargers walks the
 * graph's nodes and hashes each node index with the seed through mix to pick sites and plugs, then
 * hands the plugs to made_up, which derives the same summary fields the reader does. to_json
 * serialises either list with one fixed key order.
 */
#include <charger_overlay_build/chargers.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include <nlohmann/json.hpp>
#include <osmium/handler.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/visitor.hpp>

namespace charger_overlay_build {

using routing_store::ChargerOverlayRecord;
using routing_store::ConnectorOffer;

namespace {

// OpenStreetMap socket types and the plug names of the overlay format.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kSockets = {{
    {"type2", "type2"},
    {"type2_cable", "type2_cable"},
    {"type2_combo", "ccs"},
    {"type1_combo", "ccs"},
    {"chademo", "chademo"},
    {"type1", "type1"},
    {"schuko", "schuko"},
    {"tesla_supercharger", "tesla"},
    {"cee_blue", "cee_blue"},
}};

// "50 kW", "50kW", "22", "11000 W" → kW; none when it does not parse.
std::optional<float> parse_kw(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  double value = 0.0;
  // from_chars reads the longest numeric prefix and end marks where the unit starts, so "11000 W"
  // leaves " W" as the unit.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text with no leading number, such as "yes" or an empty value, gives no power.
  if (ec != std::errc{} || end == text.data()) return std::nullopt;
  std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  // Watts are scaled, so "3700 W" becomes 3.7. Any other unit, such as "kVA", gives no power
  // rather than a guessed one.
  if (unit == "W" || unit == "w") value /= 1000.0;
  else if (!(unit.empty() || unit == "kW" || unit == "kw" || unit == "KW")) return std::nullopt;
  return static_cast<float>(value);
}

// The whole text must be an unsigned number. "yes", a trailing space or a negative count gives 0,
// which the reader raises to one plug.
std::uint32_t parse_count(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size() ? value : 0;
}

// Takes plug names after the kSockets mapping. Every other plug counts as AC.
bool is_dc(std::string_view plug) { return plug == "ccs" || plug == "chademo" || plug == "tesla"; }

// Osmium calls node() once per node of the file, so records accumulate in file order.
class StationReader : public osmium::handler::Handler {
 public:
  void node(const osmium::Node& node) {
    const auto& tags = node.tags();
    const char* amenity = tags["amenity"];
    if (amenity == nullptr || std::string_view(amenity) != "charging_station" || !node.location().valid()) return;
    ChargerOverlayRecord record;
    record.id = node.id();
    record.source = "osm";
    record.lat = node.location().lat();
    record.lon = node.location().lon();
    std::string plug_types;
    float station_kw = 0.0f;
    // Offers follow the order of kSockets, not of the tags, so a station tagged type2_combo before
    // type2 still lists type2 first. type2_combo and type1_combo both map to ccs, so a station
    // tagged with both gets two ccs offers.
    for (const auto& [socket, plug] : kSockets) {
      const std::string key = "socket:" + std::string(socket);
      const char* count = tags[key.c_str()];
      // Any socket value other than "no" counts. "yes" parses to 0 and becomes one plug through
      // the max with 1.
      if (count == nullptr || std::string_view(count) == "no") continue;
      ConnectorOffer offer{std::string(plug), std::max(parse_count(count), 1u), 0.0f};
      // A missing or unparseable output leaves the offer at 0 kW. The plug still counts, but it
      // sets no per-plug maximum.
      if (const char* output = tags[(key + ":output").c_str()]) offer.power_kw = parse_kw(output).value_or(0.0f);
      station_kw = std::max(station_kw, offer.power_kw);
      if (plug == "type2" && offer.power_kw > 0.0f) record.type2_max_kw = offer.power_kw;
      if (plug == "type2_cable" && offer.power_kw > 0.0f) record.type2_cable_max_kw = offer.power_kw;
      record.is_fast_dc = record.is_fast_dc || is_dc(plug);
      // A DC plug makes the station fast DC whatever its power, even 0. An AC plug makes it fast
      // AC only at 22 kW or more.
      record.is_fast_ac = record.is_fast_ac || (!is_dc(plug) && offer.power_kw >= 22.0f);
      if (!plug_types.empty()) plug_types += ",";
      plug_types += plug;
      record.connector_offers.push_back(std::move(offer));
    }
    // Station-wide tags can only raise station_kw. For example, a schuko offer at 0 kW plus
    // maxpower "3700 W" gives 3.7.
    for (const char* key : {"charging_station:output", "maxpower"}) {
      if (const char* output = tags[key]) station_kw = std::max(station_kw, parse_kw(output).value_or(0.0f));
    }
    // When nothing is known, power_kw and plug_types stay empty, and to_json writes them as null.
    if (station_kw > 0.0f) record.power_kw = station_kw;
    if (!plug_types.empty()) record.plug_types = plug_types;
    if (const char* operator_name = tags["operator"]) record.operator_name = operator_name;
    if (const char* network = tags["network"]) record.network = network;
    records.push_back(std::move(record));
  }

  std::vector<ChargerOverlayRecord> records;
};

// Builds a synthetic record from a ready offer list and derives the same summary fields as
// StationReader::node. The caller keeps ids unique.
ChargerOverlayRecord made_up(std::int64_t id, double lat, double lon, std::vector<ConnectorOffer> offers,
                             std::string network) {
  ChargerOverlayRecord record;
  record.id = id;
  record.source = "synthetic";
  // A few metres off the road, as a charging bay would be.
  record.lat = lat + 0.00005;
  record.lon = lon + 0.00005;
  std::string plug_types;
  float power = 0.0f;
  for (const auto& offer : offers) {
    if (!plug_types.empty()) plug_types += ",";
    plug_types += offer.plug;
    power = std::max(power, offer.power_kw);
    record.is_fast_dc = record.is_fast_dc || is_dc(offer.plug);
    // Here only type2 plugs of at least 22 kW set is_fast_ac. The 43 kW type2_cable offer of the
    // last town variant therefore leaves it false.
    record.is_fast_ac = record.is_fast_ac || (offer.plug == "type2" && offer.power_kw >= 22.0f);
    // The last type2 offer wins, but the lists built by place_chargers hold at most one.
    if (offer.plug == "type2") record.type2_max_kw = offer.power_kw;
  }
  record.power_kw = power;
  record.plug_types = plug_types;
  record.network = std::move(network);
  record.operator_name = "Demo Charge";
  record.connector_offers = std::move(offers);
  return record;
}

// Mixes 64 bits with shifts and wrapping unsigned multiplies. Every input is defined, and the same
// input always gives the same output.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 31;
  x *= 0x7fb5d329728ea185ull;
  x ^= x >> 27;
  x *= 0x81dadef4bc2dd44dull;
  return x ^ (x >> 33);
}

}  // namespace

keplo_support::Result<std::vector<ChargerOverlayRecord>> chargers_from_osm(const std::filesystem::path& extract) {
  // A missing path or a directory fails here with a plain message before osmium is involved.
  if (!std::filesystem::is_regular_file(extract)) return keplo_support::fail("{} is not a readable file", extract.string());
  try {
    StationReader reader;
    // Only nodes are read, so stations mapped as ways or areas are never found.
    osmium::io::Reader input(extract.string(), osmium::osm_entity_bits::node);
    osmium::apply(input, reader);
    // close sits inside the try, so an exception it throws becomes a failure result as well.
    input.close();
    return std::move(reader.records);
  } catch (const std::exception& error) {
    // Every osmium exception becomes an error that names the extract.
    return keplo_support::fail("{}", error.what()).context("read OpenStreetMap data from {}", extract.string());
  }
}

std::vector<ChargerOverlayRecord> place_chargers(const tolvane_routing::MappedGraph& graph,
                                                 const PlacementOptions& options) {
  std::vector<ChargerOverlayRecord> records;
  std::int64_t next_id = 1;
  // Ids are assigned from 1 in node index order, so the same graph and seed give the same ids.
  for (std::uint32_t node = 0; node < graph.node_count(); ++node) {
    // Nodes outside the main component get no charger.
    if (!graph.in_main_component(node)) continue;
    bool from_motorway_link = false, local_road = false, residential = false;
    // Only an incoming edge of class code 1 marks an exit. Outgoing edges decide whether the node
    // is local and residential.
    for (const auto in : graph.in_edges(node)) from_motorway_link |= graph.edge(in.edge).road_class_code == 1;
    for (const std::uint32_t e : graph.out_edges(node)) {
      const auto code = graph.edge(e).road_class_code;
      // Codes 4 to 13 inclusive count as local roads, and code 11 also marks the node as
      // residential.
      local_road |= code >= 4 && code <= 13;
      residential |= code == 11;
    }
    const auto [lat, lon] = graph.node_lat_lon(node);
    // The seed is scaled before the node index is added, so one seed gives one fixed draw per
    // node. The test relies on this to repeat a placement.
    const std::uint64_t draw = mix(options.seed * 0x9E3779B97F4A7C15ull + node);
    // The exit test comes first, so a node that is both an exit and residential gets only the fast
    // park.
    if (from_motorway_link && local_road) {
      // Where an exit ramp meets the local roads: a fast charging park.
      std::vector<ConnectorOffer> offers = {{"ccs", 4, draw % 3 == 0 ? 300.0f : 150.0f}};
      if (draw % 2 == 0) offers.push_back({"chademo", 1, 50.0f});
      if (draw % 5 == 0) offers.push_back({"type2", 2, 22.0f});
      records.push_back(made_up(next_id++, lat, lon, std::move(offers), "Highway Fast"));
    } else if (residential && draw % options.town_spacing_nodes == 0) {
      std::vector<ConnectorOffer> offers;
      // The variant uses the quotient, because the remainder is already fixed at 0. Example: with
      // spacing 400, draw 1200 has remainder 0, and 1200/400 = 3 gives 3 % 4 = 3, the three-plug
      // default case.
      switch (draw / options.town_spacing_nodes % 4) {
        case 0: offers = {{"type2", 2, 11.0f}}; break;
        case 1: offers = {{"type2", 2, 22.0f}}; break;
        case 2: offers = {{"type2", 1, 22.0f}, {"ccs", 1, 50.0f}}; break;
        default: offers = {{"type2_cable", 1, 43.0f}, {"chademo", 1, 50.0f}, {"ccs", 1, 50.0f}}; break;
      }
      records.push_back(made_up(next_id++, lat, lon, std::move(offers), "Town Power"));
    }
  }
  return records;
}

std::string to_json(const std::vector<ChargerOverlayRecord>& records) {
  using Json = nlohmann::ordered_json;
  Json array = Json::array();
  // An empty optional becomes JSON null; otherwise its value is written.
  const auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  for (const auto& record : records) {
    Json offers = Json::array();
    for (const auto& offer : record.connector_offers) {
      offers.push_back({{"plug", offer.plug}, {"count", offer.count}, {"power_kw", offer.power_kw}});
    }
    // The four nearest-node and edge fields are always written as null by this tool.
    array.push_back({{"id", record.id},
                     {"source", record.source},
                     {"lat", record.lat},
                     {"lon", record.lon},
                     {"power_kw", optional(record.power_kw)},
                     {"connector_offers", offers},
                     {"type2_max_kw", optional(record.type2_max_kw)},
                     {"type2_cable_max_kw", optional(record.type2_cable_max_kw)},
                     {"operator", optional(record.operator_name)},
                     {"network", optional(record.network)},
                     {"plug_types", optional(record.plug_types)},
                     {"is_fast_ac", record.is_fast_ac},
                     {"is_fast_dc", record.is_fast_dc},
                     {"nearest_node_id", nullptr},
                     {"nearest_edge_from_node", nullptr},
                     {"nearest_edge_to_node", nullptr},
                     {"edge_offset_m", nullptr}});
  }
  // dump(1) indents with one space, and a final newline ends the file.
  return array.dump(1) + "\n";
}

}  // namespace charger_overlay_build

/*
 * Reads a route as a list of latitude and longitude pairs from a GPX file or a JSON file.
 * parse_gpx scans the text for <trkpt start tags and reads their lat and lon attributes without
 * building an XML tree. parse_route_json accepts an array whose items are [lat, lon] pairs or
 * objects with lat and lon keys. Both fail on the first position outside the degree ranges,
 * numbering from 1, and the read_ functions add the file path as context to any read or parse
 * error.
 */
#include <charconv>
#include <cmath>
#include <compute_node_sim/route_files.hpp>
#include <keplo_support/file.hpp>
#include <nlohmann/json.hpp>
#include <optional>

namespace compute_node_sim {

using keplo_support::fail;
using keplo_support::Result;

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Trims XML whitespace, then requires a full, finite from_chars parse: ' 59.9 ' passes, but
// '59.9N' and '+59.9' fail.
std::optional<double> parse_degrees(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The value of attribute `name` in the text of one start tag, without its quotes.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  // Tries each occurrence of the name but accepts only one preceded by whitespace, so 'lat' inside
  // 'mylat' or at the very start of the tag is passed over.
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at == 0 || !is_xml_space(tag[at - 1])) continue;
    std::size_t i = at + name.size();
    while (i < tag.size() && is_xml_space(tag[i])) ++i;
    // No '=' after this occurrence, so the search moves on to a later one.
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && is_xml_space(tag[i])) ++i;
    // An unquoted value ends the search with no result instead of trying later occurrences.
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
    // Looks for the same quote character that opened the value. The returned view points into tag,
    // so it lives only as long as the text behind it.
    const std::size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(i + 1, close - i - 1);
  }
  return std::nullopt;
}

std::optional<LatLon> position_of(const nlohmann::json& item) {
  const nlohmann::json* lat = nullptr;
  const nlohmann::json* lon = nullptr;
  // [59.9, 10.7] and {"lat": 59.9, "lon": 10.7} are both accepted. Arrays of any other length and
  // objects missing a key fail, and extra keys are ignored.
  if (item.is_array() && item.size() == 2) {
    lat = &item[0];
    lon = &item[1];
  } else if (item.is_object() && item.contains("lat") && item.contains("lon")) {
    lat = &item["lat"];
    lon = &item["lon"];
  } else {
    return std::nullopt;
  }
  // Non-number values fail, so strings such as "59.9" are refused.
  if (!lat->is_number() || !lon->is_number()) return std::nullopt;
  return LatLon{lat->get<double>(), lon->get<double>()};
}

bool in_range(LatLon p) { return std::abs(p.lat) <= 90.0 && std::abs(p.lon) <= 180.0; }

}  // namespace

Result<std::vector<LatLon>> parse_gpx(std::string_view text) {
  // Only a substring check for "<gpx"; the document is not otherwise validated as GPX.
  if (text.find("<gpx") == std::string_view::npos) return fail("not a GPX document (no <gpx> element)");
  std::vector<LatLon> positions;
  constexpr std::string_view kTag = "<trkpt";
  for (std::size_t at = text.find(kTag); at != std::string_view::npos; at = text.find(kTag, at + 1)) {
    const std::size_t after = at + kTag.size();
    // <trkpt but not <trkptx.
    if (after < text.size() && !is_xml_space(text[after]) && text[after] != '>' && text[after] != '/')
      continue;
    // The tag text runs from just after <trkpt to the first '>'. A trailing '/' stays in it, and
    // attribute skips over it.
    const std::size_t close = text.find('>', after);
    if (close == std::string_view::npos) return fail("track point {} is not closed", positions.size() + 1);
    const std::string_view tag = text.substr(after, close - after);
    const auto lat_text = attribute(tag, "lat");
    const auto lon_text = attribute(tag, "lon");
    if (!lat_text || !lon_text) {
      return fail("track point {} has no lat and lon attributes", positions.size() + 1);
    }
    const auto lat = parse_degrees(*lat_text);
    const auto lon = parse_degrees(*lon_text);
    // Both parts must parse and lie in range; the error repeats the raw attribute text.
    if (!lat || !lon || !in_range({*lat, *lon})) {
      return fail("track point {} has lat=\"{}\" lon=\"{}\", not degrees", positions.size() + 1, *lat_text,
                  *lon_text);
    }
    positions.push_back({*lat, *lon});
  }
  // Only <trkpt> tags are read, so a GPX document holding only route or waypoint tags fails here.
  if (positions.empty()) return fail("the GPX document has no track points (<trkpt>)");
  return positions;
}

Result<std::vector<LatLon>> parse_route_json(std::string_view text) {
  nlohmann::json document;
  try {
    // Parse errors from the library come back as their message text.
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return fail("{}", error.what());
  }
  if (!document.is_array()) return fail("expected an array of positions");
  std::vector<LatLon> positions;
  positions.reserve(document.size());
  for (std::size_t i = 0; i < document.size(); ++i) {
    const auto position = position_of(document[i]);
    if (!position) {
      return fail("position {} is neither [lat, lon] nor {{\"lat\": .., \"lon\": ..}} with numbers", i + 1);
    }
    if (!in_range(*position)) {
      return fail("position {} ({}, {}) is not a latitude and longitude in degrees", i + 1, position->lat,
                  position->lon);
    }
    positions.push_back(*position);
  }
  // An empty array fails. A single position passes here, although RoutePolyline::make needs two
  // distinct positions.
  if (positions.empty()) return fail("the array has no positions");
  return positions;
}

Result<std::vector<LatLon>> read_gpx_route(const std::filesystem::path& path) {
  auto text = keplo_support::read_utf8_file(path);
  // Adds the path as context, whether the read or the parse fails.
  if (!text) return std::move(text.error()).context("read GPX route {}", path.string());
  auto positions = parse_gpx(*text);
  if (!positions) return std::move(positions.error()).context("read GPX route {}", path.string());
  return positions;
}

Result<std::vector<LatLon>> read_json_route(const std::filesystem::path& path) {
  auto text = keplo_support::read_utf8_file(path);
  if (!text) return std::move(text.error()).context("read JSON route {}", path.string());
  auto positions = parse_route_json(*text);
  if (!positions) return std::move(positions.error()).context("read JSON route {}", path.string());
  return positions;
}

}  // namespace compute_node_sim

/*
 * Parses OSM tag values into the compact codes a graph edge stores: road class, travel direction,
 * maximum speed in km/h, access class, lane count and elevation in metres. Unparsable values give
 * an empty optional or 0, so a bad tag leaves the attribute unset. Numeric speeds go through
 * leading_number and clamp_speed. Country-zone values such as "AT:rural" are looked up in a table
 * of implicit limits.
 */
#include <graph_build/osm_tags.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include <tolvane_routing/graph_format.hpp>

namespace graph_build {
namespace {

// Skips spaces on both sides of the number and advances text past it. For example, " 50 mph"
// returns 50 and leaves "mph".
std::optional<double> leading_number(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return value;
}

// NaN and values below 1 yield nothing. Values are rounded and capped at 255; for example, 80 mph
// becomes 128.75, which rounds to 129.
std::optional<std::uint8_t> clamp_speed(double kmh) {
  if (!(kmh >= 1.0)) return std::nullopt;
  return static_cast<std::uint8_t>(std::min(std::round(kmh), 255.0));
}

// Implicit limits by zone; a country listed with 0 has no general limit there.
struct ImplicitLimits {
  std::string_view country;
  std::uint8_t urban, rural, trunk, motorway;
};
// Limits in km/h, each row being a country code followed by its urban, rural, trunk and motorway
// limits.
constexpr std::array<ImplicitLimits, 12> kImplicit = {{
    {"AT", 50, 100, 100, 130}, {"CH", 50, 80, 100, 120}, {"DE", 50, 100, 100, 0},
    {"FR", 50, 80, 110, 130},  {"IT", 50, 90, 110, 130}, {"ES", 50, 90, 100, 120},
    {"AD", 50, 90, 90, 90},    {"LI", 50, 80, 80, 80},   {"GB", 48, 97, 113, 113},
    {"NL", 50, 80, 100, 130},  {"BE", 50, 70, 120, 120}, {"US", 40, 89, 89, 105},
}};

std::optional<std::uint8_t> implicit_speed(std::string_view country, std::string_view zone) {
  // These zones give the same speed in every country.
  if (zone == "living_street") return 7;
  if (zone == "walk") return 5;
  // "zone30" and "zone:30" both give 30. Any text after the number rejects the value.
  if (zone.starts_with("zone")) {
    // "zone30", "zone:30"
    zone.remove_prefix(4);
    if (zone.starts_with(':')) zone.remove_prefix(1);
    std::string_view rest = zone;
    const auto number = leading_number(rest);
    if (number && rest.empty()) return clamp_speed(*number);
    return std::nullopt;
  }
  for (const auto& limits : kImplicit) {
    if (limits.country != country) continue;
    std::uint8_t kmh = 0;
    if (zone == "urban") kmh = limits.urban;
    else if (zone == "rural") kmh = limits.rural;
    else if (zone == "trunk") kmh = limits.trunk;
    else if (zone == "motorway") kmh = limits.motorway;
    // A zone name the table does not know also ends here, with kmh still 0.
    if (kmh == 0) return std::nullopt;
    return kmh;
  }
  // For a country not in the table, only urban has a default.
  if (zone == "urban") return 50;
  return std::nullopt;
}

}  // namespace

// "road" is forced to class 10 before the shared lookup.
std::optional<std::uint8_t> road_class_from_highway(std::string_view highway) {
  if (highway == "road") return 10;
  return tolvane_routing::road_class_code(highway);
}

// An explicit oneway tag wins. Roundabouts and motorways otherwise default to forward.
Direction direction_from_tags(std::string_view highway, std::string_view oneway, std::string_view junction) {
  if (oneway == "yes" || oneway == "1" || oneway == "true") return Direction::forward;
  if (oneway == "-1" || oneway == "reverse") return Direction::backward;
  if (oneway == "no" || oneway == "false" || oneway == "0") return Direction::both;
  if (junction == "roundabout" || junction == "circular" || highway == "motorway" || highway == "motorway_link") {
    return Direction::forward;
  }
  return Direction::both;
}

std::optional<std::uint8_t> maxspeed_kmh_from_tag(std::string_view maxspeed) {
  if (maxspeed.empty()) return std::nullopt;
  if (maxspeed == "walk") return 5;
  // A two-letter prefix and a colon, for example "DE:urban", give country "DE" and zone "urban",
  // which yields 50.
  if (const auto colon = maxspeed.find(':'); colon == 2) {
    return implicit_speed(maxspeed.substr(0, 2), maxspeed.substr(3));
  }
  std::string_view rest = maxspeed;
  const auto number = leading_number(rest);
  if (!number) return std::nullopt;
  // The unit must be all that remains after the number, so "50 km/h" and "50kmh" are accepted.
  if (rest.empty() || rest == "km/h" || rest == "kmh" || rest == "kph") return clamp_speed(*number);
  if (rest == "mph") return clamp_speed(*number * 1.609344);
  if (rest == "knots") return clamp_speed(*number * 1.852);
  return std::nullopt;
}

std::uint8_t access_class_from_tags(std::string_view access, std::string_view motor_vehicle,
                                    std::string_view motorcar) {
  // The most specific tag wins: motorcar, then motor_vehicle, then access. "yes" and unknown
  // values give class 0.
  const std::string_view value = !motorcar.empty() ? motorcar : !motor_vehicle.empty() ? motor_vehicle : access;
  constexpr std::array<std::pair<std::string_view, std::uint8_t>, 9> kClasses = {{
      {"destination", 1}, {"discouraged", 1}, {"customers", 2}, {"delivery", 3}, {"private", 4},
      {"permit", 4}, {"agricultural", 5}, {"forestry", 5}, {"no", 6},
  }};
  for (const auto& [name, access_class] : kClasses) {
    if (value == name) return access_class;
  }
  return 0;
}

std::uint8_t lanes_from_tag(std::string_view lanes) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(lanes.data(), lanes.data() + lanes.size(), value);
  // Trailing text such as "2;3", or a value of zero, gives 0.
  if (ec != std::errc{} || end != lanes.data() + lanes.size() || value == 0) return 0;
  return static_cast<std::uint8_t>(std::min(value, 255u));
}

std::optional<float> elevation_m_from_tag(std::string_view ele) {
  std::string_view rest = ele;
  const auto number = leading_number(rest);
  // Accepts a bare number or one followed by "m"; for example, "1200 m" gives 1200.
  if (!number || !(rest.empty() || rest == "m") || !std::isfinite(*number)) return std::nullopt;
  return static_cast<float>(*number);
}

}  // namespace graph_build

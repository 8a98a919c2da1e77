#pragma once

// How OpenStreetMap tags become graph attributes. Pure functions of tag
// values, so each mapping can be tested on its own.

#include <cstdint>
#include <optional>
#include <string_view>

namespace graph_build {

// Road class code (0 motorway ... 13 living_street) of a highway=* value;
// "road" counts as unclassified. None for anything a car does not drive on.
std::optional<std::uint8_t> road_class_from_highway(std::string_view highway);

enum class Direction { both, forward, backward };

// oneway=yes/1/true → forward, oneway=-1/reverse → backward, oneway=no → both;
// without a oneway tag, roundabouts, motorways and motorway links are one-way.
Direction direction_from_tags(std::string_view highway, std::string_view oneway, std::string_view junction);

// maxspeed=* in km/h: plain numbers, "mph" values, and the implicit
// "<country>:<zone>" values (urban, rural, motorway, trunk, living_street, zoneNN).
// None for "none", "signals", "variable" and anything not understood.
std::optional<std::uint8_t> maxspeed_kmh_from_tag(std::string_view maxspeed);

// Access class 0 to 7 of the most specific of motorcar=*, motor_vehicle=*,
// access=* that is present:
//   0  yes, permissive, designated, or no tag     4  private, permit
//   1  destination, discouraged                   5  agricultural, forestry
//   2  customers                                  6  no
//   3  delivery                                   7  (not produced)
// Values not listed are treated as open.
std::uint8_t access_class_from_tags(std::string_view access, std::string_view motor_vehicle,
                                    std::string_view motorcar);

// lanes=* as a count 1 to 255; 0 when absent or not a plain number.
std::uint8_t lanes_from_tag(std::string_view lanes);

// ele=* in metres ("1234", "1234.5", "1234 m"); none otherwise.
std::optional<float> elevation_m_from_tag(std::string_view ele);

}  // namespace graph_build

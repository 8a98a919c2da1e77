/*
 * Table-driven checks of the tag parsers that turn raw OpenStreetMap tag strings into the compact
 * values stored on edges: road class, travel direction, speed limit in km/h, access class, lane
 * count and elevation. Each case streams its inputs on failure, so a broken row names itself.
 */
#include <graph_build/osm_tags.hpp>

#include <gtest/gtest.h>

namespace graph_build {
namespace {

TEST(OsmTags, RoadClassesIncludingRoadAsUnclassified) {
  EXPECT_EQ(road_class_from_highway("motorway"), 0);
  EXPECT_EQ(road_class_from_highway("living_street"), 13);
  // highway=road falls into class 10, the same class the test name calls unclassified.
  EXPECT_EQ(road_class_from_highway("road"), 10);
  // The empty string is rejected like the non-car classes, so an untagged way never becomes a
  // road.
  for (const char* not_for_cars : {"footway", "cycleway", "path", "track", "steps", "construction", ""}) {
    EXPECT_FALSE(road_class_from_highway(not_for_cars).has_value()) << not_for_cars;
  }
}

// Explicit oneway wins: yes, 1 and true mean forward, -1 means backward and no means both. Without
// it, roundabouts, motorways and motorway links default to forward, while trunk roads default to
// both.
TEST(OsmTags, Direction) {
  struct Case {
    const char* highway;
    const char* oneway;
    const char* junction;
    Direction expected;
  };
  const Case cases[] = {
      {"residential", "", "", Direction::both},
      {"residential", "yes", "", Direction::forward},
      {"residential", "1", "", Direction::forward},
      {"residential", "true", "", Direction::forward},
      {"residential", "-1", "", Direction::backward},
      {"residential", "no", "", Direction::both},
      {"primary", "", "roundabout", Direction::forward},
      {"primary", "no", "roundabout", Direction::both},
      {"motorway", "", "", Direction::forward},
      {"motorway_link", "", "", Direction::forward},
      {"motorway", "no", "", Direction::both},
      {"trunk", "", "", Direction::both},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(direction_from_tags(c.highway, c.oneway, c.junction), c.expected)
        << c.highway << " oneway=" << c.oneway << " junction=" << c.junction;
  }
}

// 25 mph × 1.609 ≈ 40.2, giving 40. "300" saturates at 255, the largest uint8. DE:motorway, none,
// variable, signals, 0 and multi-value "50;30" all give no limit. An unknown country prefix still
// resolves urban to 50 but not rural.
TEST(OsmTags, MaxspeedForms) {
  struct Case {
    const char* tag;
    std::optional<std::uint8_t> kmh;
  };
  const Case cases[] = {
      {"50", 50},           {"50 km/h", 50},     {"30 mph", 48},       {"25mph", 40},
      {"DE:urban", 50},     {"DE:rural", 100},   {"DE:motorway", {}},  {"AT:motorway", 130},
      {"CH:rural", 80},     {"FR:urban", 50},    {"IT:trunk", 110},    {"DE:living_street", 7},
      {"DE:zone30", 30},    {"DE:zone:20", 20},  {"walk", 5},          {"none", {}},
      {"signals", {}},      {"variable", {}},    {"", {}},             {"0", {}},
      {"300", 255},         {"50;30", {}},       {"ZZ:urban", 50},     {"ZZ:rural", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maxspeed_kmh_from_tag(c.tag), c.kmh) << c.tag;
  }
}

// The most specific non-empty tag decides: motorcar over motor_vehicle over access. For example,
// access=yes, motor_vehicle=no, motorcar=destination gives 1, and an unrecognised value gives 0.
// The class scale runs from 0 (open) to 6 (no).
TEST(OsmTags, AccessClassFromTheMostSpecificTag) {
  struct Case {
    const char* access;
    const char* motor_vehicle;
    const char* motorcar;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"", "", "", 0},          {"yes", "", "", 0},        {"permissive", "", "", 0},
      {"destination", "", "", 1}, {"customers", "", "", 2}, {"delivery", "", "", 3},
      {"private", "", "", 4},   {"permit", "", "", 4},     {"agricultural", "", "", 5},
      {"no", "", "", 6},        {"no", "yes", "", 0},      {"no", "private", "", 4},
      {"yes", "no", "destination", 1}, {"private", "", "yes", 0}, {"something_else", "", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(access_class_from_tags(c.access, c.motor_vehicle, c.motorcar), c.expected)
        << c.access << "/" << c.motor_vehicle << "/" << c.motorcar;
  }
}

// Lanes saturate at 255 and return 0, not an empty optional, for multi-value or missing input.
// Elevation takes a bare number or a metre suffix and rejects feet and words.
TEST(OsmTags, LanesAndElevation) {
  EXPECT_EQ(lanes_from_tag("2"), 2);
  EXPECT_EQ(lanes_from_tag("999"), 255);
  EXPECT_EQ(lanes_from_tag("2;3"), 0);
  EXPECT_EQ(lanes_from_tag(""), 0);
  EXPECT_EQ(elevation_m_from_tag("1023.5"), 1023.5f);
  EXPECT_EQ(elevation_m_from_tag("1023 m"), 1023.0f);
  EXPECT_FALSE(elevation_m_from_tag("high").has_value());
  EXPECT_FALSE(elevation_m_from_tag("1000 ft").has_value());
}

}  // namespace
}  // namespace graph_build

/*
 * Drives the charger overlay decoder from outside: a record using every key, a minimal and a
 * positional-array record, a table of malformed inputs each matched by a fragment of its message,
 * and file errors with their path context. `parse_error` turns an unexpected success into a test
 * failure and otherwise returns the rendered error chain.
 */
#include <routing_store/charger_records.hpp>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace routing_store {
namespace {

using testing::HasSubstr;

// Mixes integer and floating-point numbers (`power_kw` 150 and 150.0), null optionals, and an
// unknown key `colour` with a nested value that must be ignored.
constexpr std::string_view kFull = R"([
  {"id": 7, "source": "osm", "lat": 47.14, "lon": 9.52, "power_kw": 150,
   "connector_offers": [{"plug": "ccs", "count": 2, "power_kw": 150.0}, {"plug": "type2", "count": 1, "power_kw": 22}],
   "type2_max_kw": 22.0, "type2_cable_max_kw": null, "operator": "LKW", "network": null,
   "plug_types": " CCS, ,Type2 ", "is_fast_ac": false, "is_fast_dc": true,
   "nearest_node_id": 12, "nearest_edge_from_node": null, "nearest_edge_to_node": 13, "edge_offset_m": 4.5,
   "colour": {"any": ["thing"]}}
])";

// A record with only the required keys, with `extra` spliced in.
std::string minimal(std::string_view extra = "") {
  // Doubled braces are literal braces in fmt; `extra` lands before the closing brace, so it must
  // start with a comma.
  return fmt::format(R"([{{"id": 1, "source": "s", "lat": 1, "lon": 2, "is_fast_ac": true, "is_fast_dc": false{}}}])",
                     extra);
}

std::string parse_error(std::string_view json) {
  auto records = parse_charger_overlay_records(json);
  if (records) {
    ADD_FAILURE() << "parsed unexpectedly: " << json;
    // An empty string makes the caller's `HasSubstr` fail as well.
    return {};
  }
  return records.error().to_string();
}

TEST(ChargerRecords, EveryKeyIsReadAndUnknownKeysAreIgnored) {
  auto records = parse_charger_overlay_records(kFull);
  ASSERT_TRUE(records) << records.error().to_string();
  ASSERT_EQ(records->size(), 1u);
  const ChargerOverlayRecord& r = records->front();
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.source, "osm");
  EXPECT_EQ(r.lat, 47.14);
  EXPECT_EQ(r.power_kw, 150.0f);
  // The integer 22 in the second offer decodes to 22.0f.
  EXPECT_THAT(r.connector_offers, testing::ElementsAre(ConnectorOffer{"ccs", 2, 150.0f}, ConnectorOffer{"type2", 1, 22.0f}));
  EXPECT_EQ(r.type2_max_kw, 22.0f);
  EXPECT_FALSE(r.type2_cable_max_kw.has_value());
  EXPECT_EQ(r.operator_name, "LKW");
  EXPECT_FALSE(r.network.has_value());
  EXPECT_EQ(r.plug_types, " CCS, ,Type2 ");  // stored as written
  EXPECT_TRUE(r.is_fast_dc);
  EXPECT_EQ(r.nearest_node_id, 12);
  EXPECT_EQ(r.nearest_edge_to_node, 13);
  EXPECT_EQ(r.edge_offset_m, 4.5f);

  // `from_overlay_record` takes an rvalue, and `r` refers into `records`, so it moves from a copy.
  ChargerOverlayRecord copy = r;
  const ChargerRecord kept = ChargerRecord::from_overlay_record(std::move(copy));
  EXPECT_EQ(kept.id, 7);
  EXPECT_EQ(kept.connector_offers.size(), 2u);
  EXPECT_EQ(kept.plug_types, " CCS, ,Type2 ");
  EXPECT_TRUE(kept.is_fast_dc);
}

TEST(ChargerRecords, OptionalKeysAndArrayRecords) {
  auto minimal_records = parse_charger_overlay_records(minimal());
  ASSERT_TRUE(minimal_records) << minimal_records.error().to_string();
  EXPECT_TRUE(minimal_records->front().connector_offers.empty());
  EXPECT_FALSE(minimal_records->front().power_kw.has_value());

  // A record and an offer may be arrays of their values in key order.
  auto as_array = parse_charger_overlay_records(
      R"([[3, "s", 1.5, 2, null, [["ccs", 1, 50]], null, null, null, null, null, false, true, null, null, null, null]])");
  ASSERT_TRUE(as_array) << as_array.error().to_string();
  // Positional form: 17 values in `kRecordKeys` order, and the offer `["ccs", 1, 50]` in
  // `kOfferKeys` order.
  EXPECT_EQ(as_array->front().id, 3);
  EXPECT_THAT(as_array->front().connector_offers, testing::ElementsAre(ConnectorOffer{"ccs", 1, 50.0f}));

  // Whitespace around an empty top-level array is accepted.
  auto empty = parse_charger_overlay_records(" [ ] \n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ChargerRecords, MalformedRecordsAreRejectedWithTheirReason) {
  struct Case {
    std::string json;
    std::string fragment;
  };
  // Each input fails at one point; for example `minimal(", \"id\": 2")` holds two `id` keys and
  // fails on the duplicate.
  const Case cases[] = {
      {minimal(R"(, "connector_offers": null)"), "record 0: `connector_offers`: invalid type: null, expected a sequence"},
      {R"([{"id": 1, "source": "s", "lat": 1, "lon": 2, "is_fast_dc": false}])", "record 0: missing field `is_fast_ac`"},
      {minimal(R"(, "connector_offers": [{"plug": "ccs", "count": -1, "power_kw": 50}])"),
       "offer 0: `count`: invalid value: integer `-1`, expected u32"},
      {minimal(R"(, "connector_offers": [{"plug": "ccs", "count": 4294967296, "power_kw": 50}])"),
       "invalid value: integer `4294967296`, expected u32"},
      {minimal(R"(, "connector_offers": [{"plug": "ccs", "count": 1}])"), "offer 0: missing field `power_kw`"},
      {minimal(R"(, "id": 2)"), "duplicate field `id`"},
      {R"([{"id": 1.5, "source": "s", "lat": 1, "lon": 2, "is_fast_ac": true, "is_fast_dc": false}])",
       "`id`: invalid type: floating point `1.5`, expected i64"},
      {minimal(R"(, "power_kw": "fast")"), "`power_kw`: invalid type: string \"fast\", expected f32"},
      {R"([[3, "s", 1.5, 2]])", "invalid length 4, expected struct ChargerOverlayRecord with 17 elements"},
      {R"({"id": 1})", "invalid type: map, expected a sequence"},
      {minimal() + " x", "parse error"},
      {R"([{"id": 1,)", "parse error"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(parse_error(c.json), HasSubstr(c.fragment)) << c.json;
  }
}

TEST(ChargerRecords, FileErrorsCarryTheirContext) {
  const auto dir = std::filesystem::temp_directory_path() / "charger-records-test";
  std::filesystem::create_directories(dir);
  const auto missing = dir / "missing.json";
  const auto broken = dir / "broken.json";
  const auto latin1 = dir / "latin1.json";
  std::ofstream(broken) << "[{";
  // A lone 0xFC byte is not valid UTF-8, so this file fails in the read step, before any parsing.
  std::ofstream(latin1) << "[\"M\xFC\"]";

  auto read = load_charger_overlay_records(missing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(),
            "Failed to read charger overlay records: " + missing.string() + ": No such file or directory (os error 2)");
  auto not_utf8 = load_charger_overlay_records(latin1);
  ASSERT_FALSE(not_utf8);
  EXPECT_THAT(not_utf8.error().to_string(), testing::StartsWith("Failed to read charger overlay records: "));
  auto parsed = load_charger_overlay_records(broken);
  ASSERT_FALSE(parsed);
  // Parse failures are wrapped in the parse context together with the path.
  EXPECT_THAT(parsed.error().to_string(),
              testing::StartsWith("Failed to parse charger overlay records: " + broken.string() + ": "));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace routing_store

/*
 * Checks the vehicle EV configuration: the defaults of EvConfig, decoding YAML text into it, the
 * wording of decode errors, and loading from a file path or by name. decode_ok and decode_error
 * turn an unexpected outcome into a non-fatal test failure and return a default value, so a table
 * of cases keeps running past a bad one. TempDir gives each loading test its own directory, which
 * is removed with everything in it when the test ends.
 */
#include <keplo_router/vehicle_config.hpp>

#include <cmath>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keplo_router {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using tolvane_routing::EvConfig;

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vehicle-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

  // Creates parent directories first. Binary mode writes the bytes unchanged, which the Latin-1
  // case relies on.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::filesystem::path path_;
};

EvConfig decode_ok(std::string_view text) {
  auto config = decode_ev_config_yaml(text);
  if (!config) {
    ADD_FAILURE() << "decode failed: " << config.error().to_string();
    // The default config lets the caller's comparisons run after the recorded failure.
    return {};
  }
  return *config;
}

std::string decode_error(std::string_view text) {
  auto config = decode_ev_config_yaml(text);
  if (config) {
    ADD_FAILURE() << "decode unexpectedly succeeded for: " << text;
    return {};
  }
  return config.error().to_string();
}

TEST(EvConfigDefaults, MatchTheDocumentedVehicle) {
  const EvConfig config;
  EXPECT_FALSE(config.name.has_value());
  EXPECT_EQ(config.vehicle_mass_kg, 2000.0f);
  EXPECT_EQ(config.battery_capacity_kwh, 75.0f);
  EXPECT_EQ(config.base_consumption_wh_per_km, 180.0f);
  EXPECT_EQ(config.regen_efficiency, 0.65f);
  EXPECT_EQ(config.motor_efficiency, 0.9f);
  EXPECT_EQ(config.aero_factor, 0.6f);
  EXPECT_EQ(config.charge_target_pct, 0.8f);
  // Every optional setting starts absent.
  EXPECT_FALSE(config.time_weight || config.initial_charge_kwh || config.min_charge_kwh ||
               config.max_charge_power_kw || config.forecast_drive_speed_factor ||
               config.forecast_intersection_delay_s || config.forecast_intersection_min_out_degree);
  EXPECT_TRUE(config.road_class_factors.empty() && config.speed_table.empty() && config.plug_types.empty());
}

TEST(DecodeEvConfig, EmptyMappingAndUnknownKeysGiveDefaults) {
  EXPECT_EQ(decode_ok("{}"), EvConfig{});
  // Unknown keys are skipped, however deeply nested.
  EXPECT_EQ(decode_ok("colour: red\nextras: {deep: [1, 2, {x: y}]}\n"), EvConfig{});
}

TEST(DecodeEvConfig, EveryKeyIsRead) {
  const EvConfig config = decode_ok(R"(
name: City EV 2
vehicle_mass_kg: 1650
battery_capacity_kwh: 40
base_consumption_wh_per_km: 145.5
regen_efficiency: 0.7
motor_efficiency: 0.92
aero_factor: 0.55
time_weight: 3
road_class_factors: {motorway: 1.0, residential: 1.4}
speed_table:
  motorway: 120
  primary: 80.5
initial_charge_kwh: 30
min_charge_kwh: 4
charge_target_pct: 0.9
max_charge_power_kw: 50
plug_types: [ccs2, type2]
forecast_drive_speed_factor: 0.95
forecast_intersection_delay_s: 2.5
forecast_intersection_min_out_degree: 3
)");
  EXPECT_EQ(config.name, "City EV 2");
  EXPECT_EQ(config.vehicle_mass_kg, 1650.0f);
  EXPECT_EQ(config.battery_capacity_kwh, 40.0f);
  EXPECT_EQ(config.base_consumption_wh_per_km, 145.5f);
  EXPECT_EQ(config.regen_efficiency, 0.7f);
  EXPECT_EQ(config.motor_efficiency, 0.92f);
  EXPECT_EQ(config.aero_factor, 0.55f);
  EXPECT_EQ(config.time_weight, 3.0f);
  EXPECT_EQ(config.road_class_factors, (std::map<std::string, float>{{"motorway", 1.0f}, {"residential", 1.4f}}));
  EXPECT_EQ(config.speed_table, (std::map<std::string, float>{{"motorway", 120.0f}, {"primary", 80.5f}}));
  EXPECT_EQ(config.initial_charge_kwh, 30.0f);
  EXPECT_EQ(config.min_charge_kwh, 4.0f);
  EXPECT_EQ(config.charge_target_pct, 0.9f);
  EXPECT_EQ(config.max_charge_power_kw, 50.0f);
  EXPECT_EQ(config.plug_types, (std::vector<std::string>{"ccs2", "type2"}));
  EXPECT_EQ(config.forecast_drive_speed_factor, 0.95f);
  EXPECT_EQ(config.forecast_intersection_delay_s, 2.5f);
  EXPECT_EQ(config.forecast_intersection_min_out_degree, 3u);
}

TEST(DecodeEvConfig, NumbersAndNulls) {
  // An omitted charge target stays a fraction.
  EXPECT_EQ(decode_ok("battery_capacity_kwh: 40").charge_target_pct, 0.8f);
  // Null leaves an optional key absent; zero is a present value.
  EXPECT_FALSE(decode_ok("time_weight: null").time_weight.has_value());
  EXPECT_FALSE(decode_ok("time_weight: ~").time_weight.has_value());
  // An empty value after the key is null too.
  EXPECT_FALSE(decode_ok("name:").name.has_value());
  EXPECT_EQ(decode_ok("time_weight: 0").time_weight, 0.0f);
  // The core schema's number forms.
  EXPECT_EQ(decode_ok("vehicle_mass_kg: -1.5e3").vehicle_mass_kg, -1500.0f);
  // Hexadecimal and .inf are accepted for float fields.
  EXPECT_EQ(decode_ok("vehicle_mass_kg: 0x10").vehicle_mass_kg, 16.0f);
  EXPECT_TRUE(std::isinf(decode_ok("vehicle_mass_kg: .inf").vehicle_mass_kg));
  // Read as a 64-bit number first, then narrowed, as any YAML reader would.
  EXPECT_EQ(decode_ok("aero_factor: 0.1").aero_factor, static_cast<float>(0.1));
  // The largest u32 is accepted; one more fails, as the field error cases show.
  EXPECT_EQ(decode_ok("forecast_intersection_min_out_degree: 4294967295").forecast_intersection_min_out_degree,
            4294967295u);
}

TEST(DecodeEvConfig, DocumentShapeErrors) {
  struct Case {
    std::string_view text;
    std::string_view fragment;
  };
  // Empty text and comment-only text both count as an empty document, and a lone ~ is a null
  // document. Syntax errors carry the yaml-cpp message.
  const Case cases[] = {
      {"", "empty"},
      {"# only a comment\n", "empty"},
      {"~", "invalid type: unit value, expected struct EvConfig"},
      {"battery_capacity_kwh: 40\n---\nbattery_capacity_kwh: 50\n", "more than one document"},
      {"- 1\n- 2\n", "invalid type: sequence, expected struct EvConfig"},
      {"just text", "invalid type: string \"just text\", expected struct EvConfig"},
      {"key: [unclosed", "yaml-cpp"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(decode_error(c.text), HasSubstr(c.fragment)) << c.text;
  }
}

TEST(DecodeEvConfig, FieldErrors) {
  struct Case {
    std::string_view text;
    std::string_view fragment;
  };
  // Repeated top-level keys are rejected with their line, and repeated map keys with the map's
  // name. A quoted "40" stays a string and is not coerced. u32 fields refuse negatives, 2^32 and
  // fractions. Errors inside maps and sequences name their path, as in speed_table.motorway.
  const Case cases[] = {
      {"speed_table: {motorway: 120}\nspeed_table: {primary: 80}\n", "duplicate field `speed_table` at line 2"},
      {"aero_factor: 0.5\naero_factor: 0.5\n", "duplicate field `aero_factor`"},
      {"speed_table: {motorway: 120, motorway: 100}", "speed_table: duplicate entry with key \"motorway\""},
      {"battery_capacity_kwh: \"40\"", "battery_capacity_kwh: invalid type: string \"40\", expected f32"},
      {"battery_capacity_kwh: fast", "invalid type: string \"fast\", expected f32"},
      {"battery_capacity_kwh: true", "invalid type: boolean `true`, expected f32"},
      {"battery_capacity_kwh: null", "invalid type: unit value, expected f32"},
      {"battery_capacity_kwh: [40]", "invalid type: sequence, expected f32"},
      {"forecast_intersection_min_out_degree: -1", "invalid value: integer `-1`, expected u32"},
      {"forecast_intersection_min_out_degree: 4294967296", "expected u32"},
      {"forecast_intersection_min_out_degree: 2.5", "invalid type: floating point `2.5`, expected u32"},
      {"speed_table: 80", "speed_table: invalid type: integer `80`, expected a map"},
      {"speed_table: {motorway: fast}", "speed_table.motorway: invalid type: string \"fast\""},
      {"plug_types: ccs2", "plug_types: invalid type: string \"ccs2\", expected a sequence"},
      {"plug_types: [ccs2, [type2]]", "plug_types: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(decode_error(c.text), HasSubstr(c.fragment)) << c.text;
  }
}

TEST(LoadEvConfig, FileAndNamedLookup) {
  const TempDir dir;
  // The file sits under vehicles/ as the name plus .yaml, which is where the named lookup looks.
  const auto file = dir.write("vehicles/city_ev2.yaml", "name: city_ev2\nbattery_capacity_kwh: 40\n");

  auto by_path = load_ev_config_yaml(file);
  ASSERT_TRUE(by_path) << by_path.error().to_string();
  EXPECT_EQ(by_path->battery_capacity_kwh, 40.0f);

  auto by_name = load_ev_config_named(dir.path(), "city_ev2");
  ASSERT_TRUE(by_name) << by_name.error().to_string();
  // Both routes give the same config.
  EXPECT_EQ(*by_name, *by_path);
}

TEST(LoadEvConfig, ErrorsCarryTheirContextOverTheCause) {
  const TempDir dir;
  const auto missing = dir.path() / "vehicles" / "ghost.yaml";
  // A lone 0xFC byte is not valid UTF-8.
  const auto not_utf8 = dir.write("latin1.yaml", "name: M\xFCller\n");
  const auto bad_yaml = dir.write("bad.yaml", "battery_capacity_kwh: lots\n");
  const auto empty = dir.write("empty.yaml", "");

  auto named = load_ev_config_named(dir.path(), "ghost");
  ASSERT_FALSE(named);
  // The read error gives the context with the path, then the OS cause with its error number.
  EXPECT_EQ(named.error().to_string(),
            "read vehicle YAML " + missing.string() + ": No such file or directory (os error 2)");

  auto latin1 = load_ev_config_yaml(not_utf8);
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().to_string(),
            "read vehicle YAML " + not_utf8.string() + ": stream did not contain valid UTF-8");

  // Reading a directory fails at the read step; only the read context prefix is checked, not the
  // cause.
  auto directory = load_ev_config_yaml(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_THAT(directory.error().to_string(), StartsWith("read vehicle YAML " + dir.path().string() + ": "));

  for (const auto& path : {bad_yaml, empty}) {
    auto parsed = load_ev_config_yaml(path);
    ASSERT_FALSE(parsed);
    EXPECT_THAT(parsed.error().to_string(), StartsWith("parse vehicle YAML " + path.string() + ": "));
    // A parse error chains two entries: the context naming the path, then the decode cause. An
    // empty file is a parse error, not a read error.
    EXPECT_EQ(parsed.error().chain().size(), 2u);
  }
}

}  // namespace
}  // namespace keplo_router

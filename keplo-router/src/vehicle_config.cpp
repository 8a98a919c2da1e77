/*
 * Decodes a vehicle's EvConfig from YAML text or from a file. The input must hold exactly one YAML
 * document, and its top level must be a map. Each scalar key is checked for duplicates and
 * dispatched to a field decoder; unknown keys are skipped. Scalars are typed by the code's own
 * YAML 1.2 core-schema rules, so integers, floats, booleans and quoted text are told apart, and
 * errors name the type found and its line and column. Decoding stops at the first bad field.
 */
#include <keplo_router/vehicle_config.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <system_error>
#include <variant>

#include <keplo_support/file.hpp>
#include <yaml-cpp/yaml.h>

namespace keplo_router {
namespace {

using keplo_support::Error;
using keplo_support::fail;
using keplo_support::Result;
using tolvane_routing::EvConfig;

// ---- Scalars ----------------------------------------------------------------

std::string where(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return {};
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

// A plain scalar's meaning under the YAML 1.2 core schema.
struct PlainInteger {
  // The sign is kept apart from the magnitude, so "-0" stays distinguishable as a negative zero.
  bool negative;
  std::uint64_t magnitude;
};
using ScalarValue = std::variant<std::monostate /*text*/, bool, PlainInteger, double>;

// Empty text fails, so a bare "0x" or "-" is not read as an integer.
bool all_of(std::string_view text, bool (*accept)(char)) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<double> parse_core_float(std::string_view text) {
  // [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  std::size_t i = 0;
  // The sign is noted here for the special values and for overflow; a leading '+' is only stripped
  // later, for from_chars.
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  const std::string_view body = text.substr(i);
  // Infinity is accepted in three spellings with either sign. NaN is accepted only unsigned:
  // "-.nan" falls through to the digit scan, fails, and stays text.
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (i == 0 && (body == ".nan" || body == ".NaN" || body == ".NAN")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while a lone "."
  // fails.
  std::size_t digits = 0;
  while (i < text.size() && is_decimal_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_decimal_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    // An exponent needs at least one digit, so "1e" and "1e+" are not floats.
    if (i == text.size() || !is_decimal_digit(text[i])) return std::nullopt;
    while (i < text.size() && is_decimal_digit(text[i])) ++i;
  }
  if (i != text.size()) return std::nullopt;
  // from_chars rejects a leading '+', so it is removed here; a '-' is kept and parsed.
  const std::string_view number = text.front() == '+' ? text.substr(1) : text;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Overflow and underflow both land here: "1e999" gives infinity, "1e-999" gives 0.0, and
  // "-1e999" gives negative infinity.
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow alike; keep the sign and scale.
    const bool tiny = number.find_first_of("eE") != std::string_view::npos &&
                      number[number.find_first_of("eE") + 1] == '-';
    const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    return negative ? -magnitude : magnitude;
  }
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<PlainInteger> parse_core_integer(std::string_view text) {
  int base = 10;
  bool negative = false;
  std::string_view digits = text;
  // Hex and octal forms take no sign: "-0x10" fails here and in the float parse, so it classifies
  // as text.
  if (text.starts_with("0x")) {
    base = 16;
    digits = text.substr(2);
    if (!all_of(digits, is_hex_digit)) return std::nullopt;
  } else if (text.starts_with("0o")) {
    base = 8;
    digits = text.substr(2);
    if (!all_of(digits, is_octal_digit)) return std::nullopt;
  } else {
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (!all_of(digits, is_decimal_digit)) return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  // A value too large for 64 bits fails here, and the float parse then accepts it, so
  // "99999999999999999999" classifies as a double.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return PlainInteger{negative, magnitude};
}

ScalarValue classify(const YAML::Node& node) {
  // Quoted scalars carry the non-specific tag "!" and are always text.
  if (node.Tag() == "!") return std::monostate{};
  const std::string& text = node.Scalar();
  // Only these three casings are booleans; "yes" or "on" stay text.
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  if (const auto integer = parse_core_integer(text)) return *integer;
  if (const auto real = parse_core_float(text)) return *real;
  return std::monostate{};
}

std::string describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null: return "unit value";
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Map: return "map";
    case YAML::NodeType::Scalar: break;
    case YAML::NodeType::Undefined: return "undefined value";
  }
  const ScalarValue value = classify(node);
  if (std::holds_alternative<bool>(value)) return fmt::format("boolean `{}`", node.Scalar());
  if (std::holds_alternative<PlainInteger>(value)) return fmt::format("integer `{}`", node.Scalar());
  if (std::holds_alternative<double>(value)) return fmt::format("floating point `{}`", node.Scalar());
  return fmt::format("string \"{}\"", node.Scalar());
}

Error invalid_type(const YAML::Node& node, std::string_view key, std::string_view expected) {
  return fail("{}: invalid type: {}, expected {}{}", key, describe(node), expected, where(node));
}

Result<float> decode_f32(const YAML::Node& node, std::string_view key) {
  if (node.IsScalar()) {
    const ScalarValue value = classify(node);
    if (const auto* integer = std::get_if<PlainInteger>(&value)) {
      // Large integers round when converted to float; for example, 16777217 becomes 16777216.
      const auto magnitude = static_cast<float>(integer->magnitude);
      return integer->negative ? -magnitude : magnitude;
    }
    if (const auto* real = std::get_if<double>(&value)) {
      return static_cast<float>(*real);
    }
  }
  return invalid_type(node, key, "f32");
}

Result<std::uint32_t> decode_u32(const YAML::Node& node, std::string_view key) {
  if (node.IsScalar()) {
    const ScalarValue value = classify(node);
    if (const auto* integer = std::get_if<PlainInteger>(&value)) {
      // "-0" is accepted as zero; any other negative integer, or one above 4294967295, is an
      // invalid value rather than an invalid type.
      if (integer->negative && integer->magnitude != 0) {
        return fail("{}: invalid value: integer `{}`, expected u32{}", key, node.Scalar(), where(node));
      }
      if (integer->magnitude > std::numeric_limits<std::uint32_t>::max()) {
        return fail("{}: invalid value: integer `{}`, expected u32{}", key, node.Scalar(), where(node));
      }
      return static_cast<std::uint32_t>(integer->magnitude);
    }
  }
  return invalid_type(node, key, "u32");
}

Result<std::string> decode_text(const YAML::Node& node, std::string_view key) {
  // Any scalar is accepted as its raw text, so "name: 42" yields "42".
  if (node.IsScalar()) return node.Scalar();
  return invalid_type(node, key, "a string");
}

template <typename T>
using Decoder = Result<T> (*)(const YAML::Node&, std::string_view);

template <typename T>
Result<void> decode_into(const YAML::Node& node, std::string_view key, T& out, Decoder<T> decode) {
  // On failure, out keeps its earlier value.
  auto value = decode(node, key);
  if (!value) return std::move(value.error());
  out = std::move(*value);
  return {};
}

// An optional key given as null stays absent.
template <typename T>
Result<void> decode_optional(const YAML::Node& node, std::string_view key, std::optional<T>& out,
                             Decoder<T> decode) {
  // A null value such as "~" or an empty entry resets the field, whatever the default held.
  if (node.IsNull()) {
    out.reset();
    return {};
  }
  T value{};
  auto decoded = decode_into(node, key, value, decode);
  if (!decoded) return decoded;
  out = std::move(value);
  return {};
}

Result<void> decode_float_map(const YAML::Node& node, std::string_view key, std::map<std::string, float>& out) {
  if (!node.IsMap()) return invalid_type(node, key, "a map");
  std::map<std::string, float> decoded;
  // Entry errors carry a dotted key such as "speed_table.motorway". A repeated name is caught only
  // after both its key and its value decode.
  for (const auto& entry : node) {
    auto name = decode_text(entry.first, key);
    if (!name) return std::move(name.error());
    auto factor = decode_f32(entry.second, fmt::format("{}.{}", key, *name));
    if (!factor) return std::move(factor.error());
    if (!decoded.emplace(*name, *factor).second) {
      return fail("{}: duplicate entry with key \"{}\"{}", key, *name, where(entry.first));
    }
  }
  // The decoded map replaces the default map whole, rather than merging with it, and only once
  // every entry has succeeded.
  out = std::move(decoded);
  return {};
}

Result<void> decode_text_list(const YAML::Node& node, std::string_view key, std::vector<std::string>& out) {
  if (!node.IsSequence()) return invalid_type(node, key, "a sequence");
  std::vector<std::string> decoded;
  for (const auto& item : node) {
    auto text = decode_text(item, key);
    if (!text) return std::move(text.error());
    decoded.push_back(std::move(*text));
  }
  // As with maps, the list replaces the default list only once every item has decoded.
  out = std::move(decoded);
  return {};
}

Result<void> decode_field(const std::string& key, const YAML::Node& value, EvConfig& config) {
  if (key == "name") return decode_optional(value, key, config.name, decode_text);
  if (key == "vehicle_mass_kg") return decode_into(value, key, config.vehicle_mass_kg, decode_f32);
  if (key == "battery_capacity_kwh") return decode_into(value, key, config.battery_capacity_kwh, decode_f32);
  if (key == "base_consumption_wh_per_km")
    return decode_into(value, key, config.base_consumption_wh_per_km, decode_f32);
  if (key == "regen_efficiency") return decode_into(value, key, config.regen_efficiency, decode_f32);
  if (key == "motor_efficiency") return decode_into(value, key, config.motor_efficiency, decode_f32);
  if (key == "aero_factor") return decode_into(value, key, config.aero_factor, decode_f32);
  if (key == "time_weight") return decode_optional(value, key, config.time_weight, decode_f32);
  if (key == "road_class_factors") return decode_float_map(value, key, config.road_class_factors);
  if (key == "speed_table") return decode_float_map(value, key, config.speed_table);
  if (key == "initial_charge_kwh") return decode_optional(value, key, config.initial_charge_kwh, decode_f32);
  if (key == "min_charge_kwh") return decode_optional(value, key, config.min_charge_kwh, decode_f32);
  if (key == "charge_target_pct") return decode_into(value, key, config.charge_target_pct, decode_f32);
  if (key == "max_charge_power_kw") return decode_optional(value, key, config.max_charge_power_kw, decode_f32);
  if (key == "plug_types") return decode_text_list(value, key, config.plug_types);
  if (key == "forecast_drive_speed_factor")
    return decode_optional(value, key, config.forecast_drive_speed_factor, decode_f32);
  if (key == "forecast_intersection_delay_s")
    return decode_optional(value, key, config.forecast_intersection_delay_s, decode_f32);
  if (key == "forecast_intersection_min_out_degree")
    return decode_optional(value, key, config.forecast_intersection_min_out_degree, decode_u32);
  // Unknown keys pass silently, but they still count toward the duplicate check in
  // decode_document.
  return {};  // unknown keys are skipped with their values
}

Result<EvConfig> decode_document(const YAML::Node& document) {
  if (!document.IsMap()) {
    return fail("invalid type: {}, expected struct EvConfig{}", describe(document), where(document));
  }
  EvConfig config;
  std::set<std::string> seen;
  for (const auto& entry : document) {
    // Skipped non-scalar keys are left out of the duplicate check.
    if (!entry.first.IsScalar()) continue;  // a complex key is never one of ours
    const std::string& key = entry.first.Scalar();
    // Duplicates are checked before decoding, so a repeated unknown key is also an error.
    if (!seen.insert(key).second) {
      return fail("duplicate field `{}`{}", key, where(entry.first));
    }
    auto decoded = decode_field(key, entry.second, config);
    if (!decoded) return std::move(decoded.error());
  }
  return config;
}

}  // namespace

Result<EvConfig> decode_ev_config_yaml(std::string_view text) {
  std::vector<YAML::Node> documents;
  // yaml-cpp reports syntax errors by throwing, and these become failures carrying its message.
  try {
    documents = YAML::LoadAll(std::string(text));
    // Text that is empty or holds only comments produces no document.
    if (documents.empty()) {
      return fail("EOF while parsing a value: the document is empty");
    }
    if (documents.size() > 1) {
      return fail("deserializing from YAML containing more than one document is not supported (found {})",
                  documents.size());
    }
    return decode_document(documents.front());
  } catch (const YAML::Exception& error) {
    return fail("{}", error.what());
  }
}

Result<EvConfig> load_ev_config_yaml(const std::filesystem::path& path) {
  auto text = keplo_support::read_utf8_file(path);
  if (!text) {
    // Read failures are wrapped with the file path, and so are parse failures below.
    return std::move(text.error()).context("read vehicle YAML {}", path.string());
  }
  auto config = decode_ev_config_yaml(*text);
  if (!config) {
    return std::move(config.error()).context("parse vehicle YAML {}", path.string());
  }
  return config;
}

// The file is looked up as config_dir/vehicles/<name>.yaml; for example, "van" reads
// config_dir/vehicles/van.yaml.
Result<EvConfig> load_ev_config_named(const std::filesystem::path& config_dir, std::string_view vehicle_name) {
  std::string file_name(vehicle_name);
  file_name += ".yaml";
  return load_ev_config_yaml(config_dir / "vehicles" / file_name);
}

}  // namespace keplo_router

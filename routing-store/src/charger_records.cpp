/*
 * Turns charger overlay JSON into `ChargerOverlayRecord` values, failing with one message that
 * says where and why. `load_charger_overlay_records` reads the file as UTF-8 text and hands it to
 * `parse_charger_overlay_records`. That function parses the text with duplicate keys rejected,
 * requires a top-level array and decodes each element with `decode_record`. `Fields` lets a record
 * or offer be an object keyed by name or an array in `kOfferKeys`/`kRecordKeys` order. The `as_*`
 * helpers throw `DecodeError`; each enclosing level catches it, prepends its key, offer index or
 * record index, and the public function returns it as an `Error`.
 */
#include <routing_store/charger_records.hpp>

#include <array>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include <keplo_support/file.hpp>

namespace routing_store {
namespace {

using keplo_support::Error;
using keplo_support::fail;
using keplo_support::Result;
using Json = nlohmann::json;

// A decoding failure: where it happened (record and key) and what was wrong.
struct DecodeError {
  // Built from the inside out, e.g. "record 0: `connector_offers`: offer 0: `count`: invalid
  // value: integer `-1`, expected u32".
  std::string message;
};

// Scalars are quoted with their text (a JSON string goes through `dump`, so "fast" shows with its
// quotes); arrays and objects are named only by kind.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

[[noreturn]] void wrong_type(const Json& value, std::string_view expected) {
  throw DecodeError{fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

// nlohmann reports non-negative integers as unsigned and `is_number_integer` is true for both
// kinds, so the first test excludes unsigned. A float such as 1.5 reaches `wrong_type` as
// "floating point `1.5`, expected i64".
std::int64_t as_i64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw DecodeError{fmt::format("invalid value: integer `{}`, expected i64", unsigned_value)};
    }
    return static_cast<std::int64_t>(unsigned_value);
  }
  wrong_type(value, "i64");
}

// A negative integer is a value error, not a type error: -1 gives "invalid value: integer `-1`,
// expected u32", and so does 4294967296, one past the u32 maximum.
std::uint32_t as_u32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > std::numeric_limits<std::uint32_t>::max()) {
      throw DecodeError{fmt::format("invalid value: integer `{}`, expected u32", unsigned_value)};
    }
    return static_cast<std::uint32_t>(unsigned_value);
  }
  if (value.is_number_integer()) {
    throw DecodeError{fmt::format("invalid value: integer `{}`, expected u32", value.get<std::int64_t>())};
  }
  wrong_type(value, "u32");
}

double as_f64(const Json& value) {
  if (!value.is_number()) wrong_type(value, "f64");
  return value.get<double>();
}

// Integers are accepted too and narrowed through double, so 22 becomes 22.0f.
float as_f32(const Json& value) {
  if (!value.is_number()) wrong_type(value, "f32");
  return static_cast<float>(value.get<double>());
}

bool as_bool(const Json& value) {
  if (!value.is_boolean()) wrong_type(value, "a boolean");
  return value.get<bool>();
}

std::string as_string(const Json& value) {
  if (!value.is_string()) wrong_type(value, "a string");
  return value.get<std::string>();
}

// Only null gives none; any other value goes to `decode`, whose errors propagate.
template <typename T, typename Decode>
std::optional<T> optional_of(const Json& value, Decode decode) {
  if (value.is_null()) return std::nullopt;
  return decode(value);
}

// The fields of one record, from an object by key or from an array by position.
template <std::size_t N>
class Fields {
 public:
  // Keeps references to `record` and `keys`, so both must outlive this object; the key arrays are
  // namespace constants. The array form must have exactly N elements, e.g. a 4-element record
  // fails with "invalid length 4, expected struct ChargerOverlayRecord with 17 elements".
  Fields(const Json& record, const std::array<std::string_view, N>& keys, std::string_view type_name)
      : record_(record), keys_(keys) {
    if (record.is_array()) {
      if (record.size() != N) {
        throw DecodeError{fmt::format("invalid length {}, expected {} with {} elements", record.size(), type_name, N)};
      }
    } else if (!record.is_object()) {
      wrong_type(record, type_name);
    }
  }

  // The value of `key`, or null when an object lacks it.
  const Json* find(std::string_view key) const {
    // A key's position in `keys_` is its index in the array form.
    if (record_.is_array()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (keys_[i] == key) return &record_[i];
      }
      return nullptr;
    }
    // Keys outside `keys_` are never looked up, so unknown object keys are ignored.
    const auto found = record_.find(key);
    return found == record_.end() ? nullptr : &*found;
  }

  const Json& required(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) throw DecodeError{fmt::format("missing field `{}`", key)};
    return *value;
  }

  template <typename Decode>
  auto get(std::string_view key, Decode decode) const {
    try {
      return decode(required(key));
    } catch (const DecodeError& error) {
      // A bare "missing field" from `required` is rethrown unprefixed, since it already names the
      // key.
      if (error.message.starts_with("missing field")) throw;
      throw DecodeError{fmt::format("`{}`: {}", key, error.message)};
    }
  }

  // Absent or null: none.
  template <typename T, typename Decode>
  std::optional<T> get_optional(std::string_view key, Decode decode) const {
    // Absent returns none without decoding; null is handled by `optional_of`; a wrong type gets
    // the key prefix.
    const Json* value = find(key);
    if (value == nullptr) return std::nullopt;
    try {
      return optional_of<T>(*value, decode);
    } catch (const DecodeError& error) {
      throw DecodeError{fmt::format("`{}`: {}", key, error.message)};
    }
  }

 private:
  const Json& record_;
  const std::array<std::string_view, N>& keys_;
};

// The order of these keys is the element order of the array form of an offer or record.
constexpr std::array<std::string_view, 3> kOfferKeys = {"plug", "count", "power_kw"};
constexpr std::array<std::string_view, 17> kRecordKeys = {
    "id",       "source",       "lat",          "lon",          "power_kw",          "connector_offers",
    "type2_max_kw", "type2_cable_max_kw", "operator", "network", "plug_types",       "is_fast_ac",
    "is_fast_dc", "nearest_node_id", "nearest_edge_from_node", "nearest_edge_to_node", "edge_offset_m"};

ConnectorOffer decode_offer(const Json& json) {
  const Fields fields(json, kOfferKeys, "struct ConnectorOffer");
  return {fields.get("plug", as_string), fields.get("count", as_u32), fields.get("power_kw", as_f32)};
}

std::vector<ConnectorOffer> decode_offers(const Json& json) {
  // null is rejected here too, as "invalid type: null, expected a sequence".
  if (!json.is_array()) wrong_type(json, "a sequence");
  std::vector<ConnectorOffer> offers;
  for (std::size_t i = 0; i < json.size(); ++i) {
    try {
      offers.push_back(decode_offer(json[i]));
    } catch (const DecodeError& error) {
      throw DecodeError{fmt::format("offer {}: {}", i, error.message)};
    }
  }
  return offers;
}

ChargerOverlayRecord decode_record(const Json& json) {
  // Field order matters: each `get` throws, so the first bad key in this order is the one
  // reported.
  const Fields fields(json, kRecordKeys, "struct ChargerOverlayRecord");
  ChargerOverlayRecord record;
  record.id = fields.get("id", as_i64);
  record.source = fields.get("source", as_string);
  record.lat = fields.get("lat", as_f64);
  record.lon = fields.get("lon", as_f64);
  record.power_kw = fields.get_optional<float>("power_kw", as_f32);
  // Absent means no offers; null is not a list.
  if (fields.find("connector_offers") != nullptr) record.connector_offers = fields.get("connector_offers", decode_offers);
  record.type2_max_kw = fields.get_optional<float>("type2_max_kw", as_f32);
  record.type2_cable_max_kw = fields.get_optional<float>("type2_cable_max_kw", as_f32);
  record.operator_name = fields.get_optional<std::string>("operator", as_string);
  record.network = fields.get_optional<std::string>("network", as_string);
  record.plug_types = fields.get_optional<std::string>("plug_types", as_string);
  // Both flags are required, unlike the other non-identity keys.
  record.is_fast_ac = fields.get("is_fast_ac", as_bool);
  record.is_fast_dc = fields.get("is_fast_dc", as_bool);
  record.nearest_node_id = fields.get_optional<std::int64_t>("nearest_node_id", as_i64);
  record.nearest_edge_from_node = fields.get_optional<std::int64_t>("nearest_edge_from_node", as_i64);
  record.nearest_edge_to_node = fields.get_optional<std::int64_t>("nearest_edge_to_node", as_i64);
  record.edge_offset_m = fields.get_optional<float>("edge_offset_m", as_f32);
  return record;
}

// The parser keeps the last of two equal keys; the file format forbids them.
Result<Json> parse_rejecting_duplicate_keys(std::string_view text) {
  // One key set per object still open, so an offer's `power_kw` does not collide with its record's
  // `power_kw`.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  const Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& value) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end: open_objects.pop_back(); break;
      case Json::parse_event_t::key:
        // Only the first duplicate is kept, and parsing runs to the end because the callback
        // returns true.
        if (!open_objects.back().insert(value.get<std::string>()).second && duplicate.empty()) {
          duplicate = value.get<std::string>();
        }
        break;
      default: break;
    }
    return true;
  };
  try {
    Json parsed = Json::parse(text.begin(), text.end(), callback);
    // Checked after parsing, so a syntax error, which throws, is reported ahead of a duplicate.
    if (!duplicate.empty()) return fail("duplicate field `{}`", duplicate);
    return parsed;
  } catch (const Json::exception& error) {
    // nlohmann syntax errors carry "parse error" in their text.
    return fail("{}", error.what());
  }
}

}  // namespace

// Moves strings and vectors, copies scalars, and drops `source`, `is_fast_ac` and the nearest-node
// and edge fields; `record` is left moved-from.
ChargerRecord ChargerRecord::from_overlay_record(ChargerOverlayRecord&& record) {
  return {std::move(record.connector_offers), std::move(record.operator_name), std::move(record.network),
          std::move(record.plug_types), record.power_kw, record.type2_max_kw, record.type2_cable_max_kw,
          record.id, record.lat, record.lon, record.is_fast_dc};
}

Result<std::vector<ChargerOverlayRecord>> parse_charger_overlay_records(std::string_view text) {
  auto parsed = parse_rejecting_duplicate_keys(text);
  // Duplicate keys and syntax errors come back without a record prefix.
  if (!parsed) return std::move(parsed.error());
  // A top-level object fails as "invalid type: map, expected a sequence".
  if (!parsed->is_array()) return fail("invalid type: {}, expected a sequence", describe(*parsed));
  std::vector<ChargerOverlayRecord> records;
  records.reserve(parsed->size());
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    try {
      records.push_back(decode_record((*parsed)[i]));
    } catch (const DecodeError& error) {
      // Stops at the first bad record; records decoded before it are discarded.
      return fail("record {}: {}", i, error.message);
    }
  }
  return records;
}

Result<std::vector<ChargerOverlayRecord>> load_charger_overlay_records(const std::filesystem::path& path) {
  auto text = keplo_support::read_utf8_file(path);
  // The context becomes the outermost message, so it renders as "Failed to read charger overlay
  // records: {path}: {cause}".
  if (!text) return std::move(text.error()).context("Failed to read charger overlay records: {}", path.string());
  auto records = parse_charger_overlay_records(*text);
  if (!records) return std::move(records.error()).context("Failed to parse charger overlay records: {}", path.string());
  return records;
}

}  // namespace routing_store

/*
 * Builds the EV and car routing profiles from their speed and road-class tables. Each profile
 * fills per-slot arrays of class speed and factor, so per-edge code such as compute_energy_inline
 * indexes by slot instead of looking up names. It also estimates an edge's energy and hashes
 * cost-relevant fields into a fingerprint. Each profile turns its country toll-avoidance map into
 * a bit mask through TollAvoidMask. The slot arrays are derived from the tables, so from_config or
 * set_tables must run before any per-edge cost is read.
 */
#include <tolvane_routing/profile.hpp>

#include <algorithm>
#include <bit>

namespace tolvane_routing {
namespace {

// Speed used for a class slot whose name the speed table lacks; car_short, with empty tables, gets
// it for every slot.
constexpr float kDefaultClassSpeedKmh = 30.0f;

const NamedTable kDefaultSpeedTable = {
    {"motorway", 120.0f},     {"motorway_link", 80.0f}, {"trunk", 100.0f},         {"trunk_link", 60.0f},
    {"primary", 80.0f},       {"primary_link", 50.0f},  {"secondary", 70.0f},      {"secondary_link", 40.0f},
    {"tertiary", 60.0f},      {"tertiary_link", 30.0f}, {"unclassified", 40.0f},   {"residential", 30.0f},
    {"service", 20.0f},       {"living_street", 10.0f},
};

const NamedTable kDefaultClassFactors = {
    {"motorway", 1.0f},       {"motorway_link", 1.0f},  {"trunk", 1.0f},           {"trunk_link", 1.0f},
    {"primary", 1.05f},       {"primary_link", 1.06f},  {"secondary", 1.12f},      {"secondary_link", 1.14f},
    {"tertiary", 1.22f},      {"tertiary_link", 1.24f}, {"unclassified", 1.15f},   {"road", 1.15f},
    {"residential", 1.45f},   {"living_street", 1.55f}, {"service", 1.5f},         {"track", 1.6f},
};

// Factors for classes a profile's own table lacks.
float fallback_class_factor(std::string_view road_class) {
  const auto found = kDefaultClassFactors.find(road_class);
  return found == kDefaultClassFactors.end() ? 1.18f : found->second;
}

std::string_view slot_name(std::size_t slot) {
  // Slots at or beyond kRoadClassCount read the tables under the unclassified name.
  return slot < kRoadClassCount ? kRoadClassNames[slot] : std::string_view("unclassified");
}

float table_value(const NamedTable& table, std::string_view key, float absent) {
  const auto found = table.find(key);
  return found == table.end() ? absent : found->second;
}

}  // namespace

void TollAvoidMask::assign(const TollAvoidance& countries) {
  bits_ = 0;
  // Only entries whose value is true set a bit, and each lands one place above the code's bit: a
  // code mapped to bit 2 sets bit 3 (value 8), so bit 0 is never set here.
  for (const auto& [code, avoid] : countries) {
    // Keys are compared exactly, as the file's codes are: "at" matches nothing.
    if (const auto bit = country_code_to_bit(code); bit && avoid) bits_ |= std::uint64_t{1} << (*bit + 1);
  }
}

// ---- EvProfile ----

EvProfile EvProfile::from_config(const EvConfig& config) {
  EvProfile profile;
  profile.name = "ev-default";
  profile.speed_table_ = kDefaultSpeedTable;
  // Config entries override or add to the defaults key by key; classes the config omits keep their
  // default speed.
  for (const auto& [road_class, kmh] : config.speed_table) profile.speed_table_[road_class] = kmh;
  profile.road_class_factors_ = kDefaultClassFactors;
  for (const auto& [road_class, factor] : config.road_class_factors) {
    // Configured factors below 1 are raised to 1, so 0.8 becomes 1.0.
    profile.road_class_factors_[road_class] = std::max(factor, 1.0f);
  }
  profile.max_speed_kmh = 30.0f;
  // The highest speed in the merged table, but never below 30 km/h.
  for (const auto& [road_class, kmh] : profile.speed_table_) profile.max_speed_kmh = std::max(profile.max_speed_kmh, kmh);
  // Defaults to 0.88 and is kept within 0.3 to 1.0, so a configured 1.2 becomes 1.0.
  profile.forecast_drive_speed_factor = std::clamp(config.forecast_drive_speed_factor.value_or(0.88f), 0.3f, 1.0f);
  profile.forecast_intersection_delay_s = std::max(config.forecast_intersection_delay_s.value_or(3.0f), 0.0f);
  // Defaults to 3 and is never below 2.
  profile.forecast_intersection_min_out_degree =
      std::max(config.forecast_intersection_min_out_degree.value_or(3u), 2u);
  profile.time_weight = config.time_weight.value_or(4.5f);
  profile.vehicle_mass_kg = config.vehicle_mass_kg;
  profile.battery_capacity_kwh = config.battery_capacity_kwh;
  profile.base_consumption_wh_per_km = config.base_consumption_wh_per_km;
  profile.regen_efficiency = config.regen_efficiency;
  profile.motor_efficiency = config.motor_efficiency;
  profile.aero_factor = config.aero_factor;
  // Slot arrays are filled last, from the merged tables, so per-edge code sees the final values.
  for (std::size_t slot = 0; slot < kClassSlots; ++slot) {
    profile.class_speed_[slot] = table_value(profile.speed_table_, slot_name(slot), kDefaultClassSpeedKmh);
    profile.class_factor_[slot] = profile.road_class_factor(slot_name(slot));
  }
  return profile;
}

void EvProfile::set_toll_avoid_countries(TollAvoidance countries) {
  toll_avoid_countries_ = std::move(countries);
  toll_avoid_.assign(toll_avoid_countries_);
}

// Looks in the profile's own table, then in the defaults, then falls back to 1.18, and never
// returns less than 1. If "residential" is missing from the own table, the result is 1.45; a name
// found in neither table gives 1.18.
float EvProfile::road_class_factor(std::string_view road_class) const {
  if (!road_class_factors_.empty()) {
    if (const auto found = road_class_factors_.find(road_class); found != road_class_factors_.end()) {
      return std::max(found->second, 1.0f);
    }
  }
  return std::max(fallback_class_factor(road_class), 1.0f);
}

float EvProfile::compute_energy_inline(const EdgeRecord& edge) const {
  const float elev = elevation_wh(edge, true);
  const float class_speed = class_speed_[slot(edge.road_class_code)];
  // A nonzero edge maxspeed can only lower the class speed, and a positive speed cap lowers it
  // further; 0 in either means no limit.
  float v_kmh =
      edge.maxspeed_kmh != 0 ? std::min(static_cast<float>(edge.maxspeed_kmh), class_speed) : class_speed;
  if (speed_cap_kmh && *speed_cap_kmh > 0.0f) v_kmh = std::min(v_kmh, *speed_cap_kmh);
  const float v = v_kmh / 3.6f;
  const float length = edge.length_m;
  // Base use per km, plus elevation energy, plus a term growing with the square of speed in m/s.
  // For example, 1000 m at 150 Wh/km with no climb, 36 km/h (10 m/s) and aero_factor 0.1 gives 150
  // + 1000·10·1/3600 ≈ 152.8.
  const float e = length / 1000.0f * base_consumption_wh_per_km + elev + length * (v * (aero_factor * v)) / 3600.0f;
  // Floored at 0.1 both before and after scaling by energy_scale, so even a downhill edge keeps a
  // positive cost.
  return std::max(std::max(e, 0.1f) * static_cast<float>(energy_scale), 0.1f);
}

// ---- CarProfile ----

CarProfile CarProfile::car_short() {
  CarProfile profile;
  profile.name = "car-short";
  profile.shortest = true;
  // Empty tables give every slot 30 km/h and factor 1.0.
  profile.set_tables({}, {});
  return profile;
}

void CarProfile::set_tables(NamedTable speed_table, NamedTable road_class_factors) {
  speed_table_ = std::move(speed_table);
  road_class_factors_ = std::move(road_class_factors);
  // Unlike in EvProfile, an absent factor is 1.0 with no default table behind it, and values are
  // not raised to 1.
  for (std::size_t s = 0; s < kClassSlots; ++s) {
    class_speed_[s] = table_value(speed_table_, slot_name(s), kDefaultClassSpeedKmh);
    class_factor_[s] = table_value(road_class_factors_, slot_name(s), 1.0f);
  }
}

void CarProfile::set_toll_avoid_countries(TollAvoidance countries) {
  toll_avoid_countries_ = std::move(countries);
  toll_avoid_.assign(toll_avoid_countries_);
}

double CarProfile::max_speed_ms() const {
  // Never below 30 km/h: a table topping out at 120 km/h gives about 33.3 m/s, and an empty one
  // about 8.33.
  float fastest = 30.0f;
  for (const auto& [road_class, kmh] : speed_table_) fastest = std::max(fastest, kmh);
  return static_cast<double>(fastest) / 3.6;
}

namespace {

// FNV-1a over the bit patterns of the values, in the order given.
class CostHash {
 public:
  CostHash& add(std::uint64_t value) {
    // Feeds the eight bytes, lowest first.
    for (int byte = 0; byte < 8; ++byte) {
      hash_ = (hash_ ^ ((value >> (8 * byte)) & 0xffu)) * 0x100000001b3ull;
    }
    return *this;
  }
  // A float enters as its bit pattern widened to 64 bits, so 0.0 and -0.0 hash differently.
  CostHash& add(float value) { return add(std::uint64_t{std::bit_cast<std::uint32_t>(value)}); }
  template <std::size_t N>
  CostHash& add(const std::array<float, N>& values) {
    for (const float value : values) add(value);
    return *this;
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

}  // namespace

std::uint64_t EvProfile::cost_fingerprint() const {
  // The leading 1 here and the 2 in CarProfile make the hash input differ by profile kind even
  // when the later values match.
  return CostHash()
      .add(std::uint64_t{1})
      .add(class_speed_)
      .add(class_factor_)
      .add(max_speed_kmh)
      .add(vehicle_mass_kg)
      .add(motor_efficiency)
      .add(regen_efficiency)
      .add(base_consumption_wh_per_km)
      .add(aero_factor)
      .add(time_weight)
      .value();
}

std::uint64_t CarProfile::cost_fingerprint() const {
  return CostHash()
      .add(std::uint64_t{2})
      .add(std::uint64_t{shortest})
      .add(class_speed_)
      .add(class_factor_)
      .value();
}

}  // namespace tolvane_routing

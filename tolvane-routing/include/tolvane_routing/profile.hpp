#pragma once

// Routing profiles: what one edge costs the route search, the matching A*
// heuristic, and (for the electric car) the energy an edge takes. Costs are
// computed in 32-bit floats in a fixed order so results are reproducible to
// the last bit. Per-edge lookups go through arrays indexed by road class and
// country code, built once from the named tables.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include <tolvane_routing/config.hpp>
#include <tolvane_routing/graph.hpp>

namespace tolvane_routing {

// The cost of an edge that must not be used.
inline constexpr float kImpassableCost = std::numeric_limits<float>::max();

// Road class lookups: codes 0 to 13, and one slot for edges without a class,
// which are looked up as "unclassified".
inline constexpr std::size_t kClassSlots = kRoadClassCount + 1;
inline constexpr std::size_t kNoClassSlot = kRoadClassCount;

using NamedTable = std::map<std::string, float, std::less<>>;
using TollAvoidance = std::map<std::string, bool, std::less<>>;

// Countries (by file code) whose toll roads are impassable.
class TollAvoidMask {
 public:
  void assign(const TollAvoidance& countries);
  bool avoids(std::uint8_t country_code) const { return country_code < 64 && ((bits_ >> country_code) & 1u) != 0; }
  bool empty() const { return bits_ == 0; }
  friend bool operator==(const TollAvoidMask&, const TollAvoidMask&) = default;

 private:
  std::uint64_t bits_ = 0;
};

class EvProfile {
 public:
  static EvProfile from_config(const EvConfig& config);

  std::string name;
  std::optional<float> speed_cap_kmh;
  double energy_scale = 1.0;
  double uphill_energy_factor = 1.0;
  double downhill_energy_factor = 1.0;
  float vehicle_mass_kg = 0.0f;
  float battery_capacity_kwh = 0.0f;
  float base_consumption_wh_per_km = 0.0f;
  float regen_efficiency = 0.0f;
  float motor_efficiency = 0.0f;
  float aero_factor = 0.0f;
  float time_weight = 4.5f;
  float max_speed_kmh = 30.0f;
  float forecast_drive_speed_factor = 0.88f;
  float forecast_intersection_delay_s = 3.0f;
  std::uint32_t forecast_intersection_min_out_degree = 3;

  const NamedTable& speed_table() const { return speed_table_; }
  const NamedTable& road_class_factors() const { return road_class_factors_; }
  const TollAvoidance& toll_avoid_countries() const { return toll_avoid_countries_; }
  void set_toll_avoid_countries(TollAvoidance countries);

  // The class factor, at least 1.0; tables without the class fall back to built-in factors.
  float road_class_factor(std::string_view road_class) const;

  // Defined below, in the header: the route search calls it for every edge it relaxes.
  float compute_cost_inline(const EdgeRecord& edge) const { return cost_of(edge); }
  float compute_cost_inline(const SearchEdge& edge) const { return cost_of(edge); }
  float compute_energy_inline(const EdgeRecord& edge) const;
  double heuristic(double distance_m) const {
    return distance_m * (static_cast<double>(base_consumption_wh_per_km) * 0.08) / 1000.0 +
           distance_m * static_cast<double>(time_weight) / (static_cast<double>(max_speed_kmh) / 3.6);
  }

  // Speed of a class in km/h, 30 when the table lacks it.
  float class_speed_kmh(std::uint8_t road_class_code) const { return class_speed_[slot(road_class_code)]; }

  // A hash of everything an edge's cost depends on except toll avoidance:
  // profiles with equal fingerprints cost every edge alike wherever they
  // avoid no tolls. The energy-only fields are left out.
  std::uint64_t cost_fingerprint() const;

  // Equal profiles give every edge the same cost and energy.
  friend bool operator==(const EvProfile&, const EvProfile&) = default;

 private:
  static std::size_t slot(std::uint8_t code) { return code < kRoadClassCount ? code : kNoClassSlot; }
  template <typename Edge>
  float cost_of(const Edge& edge) const;
  template <typename Edge>
  float elevation_wh(const Edge& edge, bool with_learned_factors) const;

  NamedTable speed_table_;
  NamedTable road_class_factors_;
  TollAvoidance toll_avoid_countries_;
  std::array<float, kClassSlots> class_speed_{};
  std::array<float, kClassSlots> class_factor_{};
  TollAvoidMask toll_avoid_;
};

class CarProfile {
 public:
  // Shortest distance: costs are lengths in metres.
  static CarProfile car_short();

  std::string name;
  bool shortest = false;

  const NamedTable& speed_table() const { return speed_table_; }
  const NamedTable& road_class_factors() const { return road_class_factors_; }
  const TollAvoidance& toll_avoid_countries() const { return toll_avoid_countries_; }
  void set_toll_avoid_countries(TollAvoidance countries);
  void set_tables(NamedTable speed_table, NamedTable road_class_factors);

  float compute_cost_inline(const EdgeRecord& edge) const { return cost_of(edge); }
  float compute_cost_inline(const SearchEdge& edge) const { return cost_of(edge); }
  // The largest table speed, at least 30 km/h, in m/s.
  double max_speed_ms() const;
  double heuristic(double distance_m) const { return shortest ? distance_m : distance_m / max_speed_ms(); }

  // Speed of a class in km/h, 30 when the table lacks it.
  float class_speed_kmh(std::uint8_t road_class_code) const { return class_speed_[slot(road_class_code)]; }

  // As EvProfile::cost_fingerprint.
  std::uint64_t cost_fingerprint() const;

  friend bool operator==(const CarProfile&, const CarProfile&) = default;

 private:
  static std::size_t slot(std::uint8_t code) { return code < kRoadClassCount ? code : kNoClassSlot; }
  template <typename Edge>
  float cost_of(const Edge& edge) const;

  NamedTable speed_table_;
  NamedTable road_class_factors_;
  TollAvoidance toll_avoid_countries_;
  std::array<float, kClassSlots> class_speed_{};
  std::array<float, kClassSlots> class_factor_{};
  TollAvoidMask toll_avoid_;
};

using RoutingProfile = std::variant<EvProfile, CarProfile>;

inline std::uint64_t cost_fingerprint(const RoutingProfile& profile) {
  return std::visit([](const auto& concrete) { return concrete.cost_fingerprint(); }, profile);
}

// ---- Edge costs, in the 32-bit order the results are reproduced in ----

namespace profile_detail {
// The toll check both profiles make first. Only codes 1 to 46 name a
// country, and only those can be in the mask.
template <typename Edge>
bool toll_blocked(const TollAvoidMask& avoid, const Edge& edge) {
  return edge.toll && avoid.avoids(edge.country_code);
}
}  // namespace profile_detail

template <typename Edge>
float EvProfile::elevation_wh(const Edge& edge, bool with_learned_factors) const {
  if (!edge.has_elevation) return 0.0f;
  const float dh = edge.elev_to_m - edge.elev_from_m;
  float elev = dh * (vehicle_mass_kg * 9.81f);
  if (dh > 0.0f) {
    elev = elev / (motor_efficiency * 3600.0f);
    if (with_learned_factors) elev *= static_cast<float>(uphill_energy_factor);
  } else {
    elev = elev * regen_efficiency / 3600.0f;
    if (with_learned_factors) elev *= static_cast<float>(downhill_energy_factor);
  }
  return elev;
}

template <typename Edge>
float EvProfile::cost_of(const Edge& edge) const {
  if (profile_detail::toll_blocked(toll_avoid_, edge)) return kImpassableCost;
  const float elev = elevation_wh(edge, false);
  const std::size_t s = slot(edge.road_class_code);
  const float class_speed = class_speed_[s];
  // The cost assumes the road's usual speed even where the posted limit is lower.
  const float posted_or_class =
      edge.maxspeed_kmh != 0 ? std::max(static_cast<float>(edge.maxspeed_kmh), class_speed) : class_speed;
  const float v = std::min(posted_or_class, max_speed_kmh) / 3.6f;
  const float length = edge.length_m;
  const float base = length / 1000.0f * base_consumption_wh_per_km;
  const float aero = length * (v * (aero_factor * v)) / 3600.0f;
  const float time = time_weight > 0.0f ? length * time_weight / v : 0.0f;
  return std::max((base + elev + aero + time) * class_factor_[s], 0.1f);
}

template <typename Edge>
float CarProfile::cost_of(const Edge& edge) const {
  if (profile_detail::toll_blocked(toll_avoid_, edge)) return kImpassableCost;
  if (shortest) return edge.length_m;
  const std::size_t s = slot(edge.road_class_code);
  const float class_speed = class_speed_[s];
  const float v_kmh =
      edge.maxspeed_kmh != 0 ? std::min(static_cast<float>(edge.maxspeed_kmh), class_speed) : class_speed;
  const float seconds = edge.length_m / 1000.0f / v_kmh * 3600.0f;
  return seconds * class_factor_[s];
}

}  // namespace tolvane_routing

#pragma once

// Routing profiles: what one edge costs the route search, the matching A*
// heuristic, and (for the electric car) the energy an edge takes. Costs are
// computed in 32-bit floats in a fixed order so results are reproducible to
// the last bit. Per-edge lookups go through arrays indexed by road class and
// country code, built once from the named tables.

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

  float compute_cost_inline(const EdgeRecord& edge) const;
  float compute_energy_inline(const EdgeRecord& edge) const;
  double heuristic(double distance_m) const {
    return distance_m * (static_cast<double>(base_consumption_wh_per_km) * 0.08) / 1000.0 +
           distance_m * static_cast<double>(time_weight) / (static_cast<double>(max_speed_kmh) / 3.6);
  }

  // Speed of a class in km/h, 30 when the table lacks it.
  float class_speed_kmh(std::uint8_t road_class_code) const { return class_speed_[slot(road_class_code)]; }

 private:
  static std::size_t slot(std::uint8_t code) { return code < kRoadClassCount ? code : kNoClassSlot; }
  float elevation_wh(const EdgeRecord& edge, bool with_learned_factors) const;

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

  float compute_cost_inline(const EdgeRecord& edge) const;
  // The largest table speed, at least 30 km/h, in m/s.
  double max_speed_ms() const;
  double heuristic(double distance_m) const { return shortest ? distance_m : distance_m / max_speed_ms(); }

  // Speed of a class in km/h, 30 when the table lacks it.
  float class_speed_kmh(std::uint8_t road_class_code) const { return class_speed_[slot(road_class_code)]; }

 private:
  static std::size_t slot(std::uint8_t code) { return code < kRoadClassCount ? code : kNoClassSlot; }

  NamedTable speed_table_;
  NamedTable road_class_factors_;
  TollAvoidance toll_avoid_countries_;
  std::array<float, kClassSlots> class_speed_{};
  std::array<float, kClassSlots> class_factor_{};
  TollAvoidMask toll_avoid_;
};

using RoutingProfile = std::variant<EvProfile, CarProfile>;

}  // namespace tolvane_routing

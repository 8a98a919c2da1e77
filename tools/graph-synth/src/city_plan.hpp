#pragma once

// Where the towns and cities are, how big, and the shape of their street
// grids. A town is a grid of blocks clipped to an ellipse, turned by a random
// angle; every street crossing is a node.

#include <cstdint>
#include <string>
#include <vector>

#include <graph_synth/synth.hpp>
#include <keplo_support/error.hpp>

#include "countries.hpp"
#include "plane.hpp"

namespace graph_synth {

// Driveways and parking lots: short dead-end service roads per grid node.
inline constexpr double kSpurShare = 0.015;
inline constexpr std::uint32_t kNodesPerSpur = 2;
inline constexpr double kMinTownNodes = 30.0;

struct CityPlan {
  Point centre;
  double share = 0.0;  // of the nodes that go to towns
  double block_km = 0.1;
  double rotation_rad = 0.0;
  double width_ratio = 1.0;  // columns over rows
  // Ellipse half-axes in blocks, and the grid's half size they give.
  double semi_cols = 1.0;
  double semi_rows = 1.0;
  std::uint32_t half_cols = 1;
  std::uint32_t half_rows = 1;
  // Every main_period-th row and column is a main street.
  std::uint32_t main_period = 6;
  std::uint32_t grid_nodes = 0;
  std::uint32_t spur_count = 0;
  std::uint8_t region = 0;
  std::string name;

  std::uint32_t node_count() const { return grid_nodes + kNodesPerSpur * spur_count; }
  // Half the number of crossings in the row dr rows off the centre row, which
  // spans columns half_cols - h to half_cols + h. Never grows away from the centre.
  std::uint32_t row_half_width(std::int64_t dr) const;
  // Centre to edge of the built-up area in the given direction.
  double radius_towards_km(double angle_rad) const;
  double max_radius_km() const;
  // Shapes the grid to hold about `nodes` nodes, spurs included.
  void size_for(double nodes);
};

// Shares and shapes of the towns, largest first, placed apart from each
// other, sized for 90% of the target; resize_cities sets the final sizes.
keplo_support::Result<std::vector<CityPlan>> plan_cities(const SynthOptions& options,
                                                         const CountryMap& countries);

// Gives each town its share of `node_budget` (never fewer than kMinTownNodes).
void resize_cities(std::vector<CityPlan>& cities, double node_budget);

std::uint64_t total_city_nodes(const std::vector<CityPlan>& cities);

}  // namespace graph_synth

/*
 * Plans the towns of the synthetic network. plan_cities gives each town a Pareto-distributed share
 * of 90% of the node target and sizes its elliptical street grid from that share. If towns would
 * cover more than 30% of the square, it shrinks every block, failing when blocks would drop below
 * 0.4 of their drawn size. It then places towns largest first and gives each a region and a name.
 * All randomness comes from Rng streams keyed by the seed and a salt, so equal options give an
 * equal plan.
 */
#include "city_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "names.hpp"
#include "random.hpp"

namespace graph_synth {

using keplo_support::fail;

namespace {

// Cities cover at most this share of the square; denser requests shrink the blocks.
constexpr double kMaxBuiltUpShare = 0.3;
// A block shrink factor below this makes plan_cities fail instead of squeezing towns further.
constexpr double kMinBlockScale = 0.4;
// Room kept free between two towns for the roads that leave them.
constexpr double kTownGapKm = 1.0;

// Clips a grid row to an ellipse: v is the row's relative height, and the row's half-width is
// semi_cols × sqrt(1 − v²), rounded to nearest and capped at half_cols. With semi_cols 3 and
// semi_rows 2, row 0 gives 3.5→3 and row ±2 gives v 0.8, 3 × 0.6 + 0.5 = 2.3→2.
std::uint32_t half_width(double semi_cols, double semi_rows, std::uint32_t half_cols, std::int64_t dr) {
  const double v = static_cast<double>(dr) / (semi_rows + 0.5);
  const double w = semi_cols * std::sqrt(std::max(0.0, 1.0 - v * v)) + 0.5;
  return std::min(half_cols, static_cast<std::uint32_t>(w));
}

// Exact crossing count of the clipped grid: each row contributes 2 × half-width + 1. With
// semi_cols 3 and semi_rows 2 the rows give 5, 7, 7, 7, 5, which is 31.
std::uint64_t grid_node_count(double semi_cols, double semi_rows) {
  const auto half_cols = static_cast<std::uint32_t>(semi_cols);
  const auto half_rows = static_cast<std::int64_t>(semi_rows);
  std::uint64_t count = 0;
  for (std::int64_t dr = -half_rows; dr <= half_rows; ++dr) {
    count += 2 * std::uint64_t{half_width(semi_cols, semi_rows, half_cols, dr)} + 1;
  }
  return count;
}

// Buckets of towns by position, to find the neighbours of a candidate place.
class PlacementGrid {
 public:
  // Square grid of cells covering −extent/2 to +extent/2 on both axes, with one spare cell per
  // side. Each cell lists the indices of towns registered in it.
  PlacementGrid(double extent_km, double cell_km)
      : half_(extent_km / 2.0),
        cell_(cell_km),
        side_(static_cast<std::uint32_t>(std::ceil(extent_km / cell_km)) + 1),
        cells_(std::size_t{side_} * side_) {}

  template <typename Visit>
  void for_each_cell(Point centre, double reach_km, Visit&& visit) {
    // cell_of clamps, so reaches beyond the square land in border cells and r0 ≤ r1, c0 ≤ c1
    // always hold.
    const auto [r0, c0] = cell_of({centre.x_km - reach_km, centre.y_km - reach_km});
    const auto [r1, c1] = cell_of({centre.x_km + reach_km, centre.y_km + reach_km});
    for (std::uint32_t r = r0; r <= r1; ++r) {
      for (std::uint32_t c = c0; c <= c1; ++c) visit(cells_[std::size_t{r} * side_ + c]);
    }
  }

  double cell_km() const { return cell_; }

 private:
  std::pair<std::uint32_t, std::uint32_t> cell_of(Point p) const {
    const auto clamp_index = [&](double v) {
      return static_cast<std::uint32_t>(
          std::clamp(std::floor((v + half_) / cell_), 0.0, static_cast<double>(side_ - 1)));
    };
    return {clamp_index(p.y_km), clamp_index(p.x_km)};
  }

  double half_;
  double cell_;
  std::uint32_t side_;
  std::vector<std::vector<std::uint32_t>> cells_;
};

// Places towns in index order, which plan_cities has sorted from largest share down. Each town
// takes the candidate with the largest clearance, where clearance is the smallest gap to nearby
// placed towns after both radii and kTownGapKm are subtracted. It starts at one cell width, so a
// candidate with no neighbours in reach scores exactly that.
void place_cities(std::vector<CityPlan>& cities, double extent_km, std::uint64_t seed) {
  Rng rng(hash_key({seed, salt(Salt::city_places)}));
  const double half = extent_km / 2.0;
  // Cell side roughly matches the average town spacing: 400 km with 100 towns gives 40 km cells,
  // never under 1 km.
  const double spacing_km = extent_km / std::sqrt(static_cast<double>(cities.size()));
  PlacementGrid grid(extent_km, std::max(spacing_km, 1.0));
  const double reach_extra = grid.cell_km() / 2.0;
  // The first tenth of towns, at least one, get 24 candidates instead of 10, since big towns are
  // hardest to fit.
  const std::size_t big = std::max<std::size_t>(1, cities.size() / 10);
  for (std::uint32_t i = 0; i < cities.size(); ++i) {
    CityPlan& city = cities[i];
    const double radius = city.max_radius_km();
    // Keeps the whole town inside the square when it fits in 90% of the half-extent; otherwise its
    // centre is confined to the central tenth.
    const double room = radius < half * 0.9 ? half - radius : half * 0.1;
    // Best of several candidates: the one furthest from every town placed so far.
    Point best{};
    double best_clearance = -std::numeric_limits<double>::infinity();
    const int attempts = i < big ? 24 : 10;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      const Point candidate{rng.uniform(-room, room), rng.uniform(-room, room)};
      double clearance = grid.cell_km();
      grid.for_each_cell(candidate, radius + reach_extra, [&](const std::vector<std::uint32_t>& cell) {
        for (const std::uint32_t j : cell) {
          const double gap =
              distance_km(candidate, cities[j].centre) - radius - cities[j].max_radius_km() - kTownGapKm;
          clearance = std::min(clearance, gap);
        }
      });
      if (clearance > best_clearance) {
        best_clearance = clearance;
        best = candidate;
      }
    }
    city.centre = best;
    // Registers the placed town in every cell within its radius plus half a cell, matching the
    // reach of later searches, so nearby candidates see it.
    grid.for_each_cell(best, radius + reach_extra,
                       [&](std::vector<std::uint32_t>& cell) { cell.push_back(i); });
  }
}

}  // namespace

// Shares half_width with grid_node_count, so the rows built and the nodes counted agree.
std::uint32_t CityPlan::row_half_width(std::int64_t dr) const {
  return half_width(semi_cols, semi_rows, half_cols, dr);
}

// Polar form of an ellipse with semi-axes (semi + 0.5) × block_km, measured in the town's own
// rotated frame. At a local angle of 0 the result is a, and at π/2 it is b.
double CityPlan::radius_towards_km(double angle_rad) const {
  const double local = angle_rad - rotation_rad;
  const double a = (semi_cols + 0.5) * block_km;
  const double b = (semi_rows + 0.5) * block_km;
  const double c = std::cos(local) / a;
  const double s = std::sin(local) / b;
  return 1.0 / std::sqrt(c * c + s * s);
}

// A bounding radius slightly beyond the ellipse's (semi + 0.5) × block edge, used for spacing
// towns.
double CityPlan::max_radius_km() const { return (std::max(semi_cols, semi_rows) + 0.7) * block_km; }

// Removes the spur share from the target first, then picks semi-axes so that π·a·b matches it with
// a/b = width_ratio. Four rounds rescale both axes by sqrt(target / exact count) to correct for
// row clipping. Each axis is never below 1, and targets below kMinTownNodes are raised to it.
void CityPlan::size_for(double nodes) {
  const double grid_target = std::max(kMinTownNodes, nodes) / (1.0 + kNodesPerSpur * kSpurShare);
  semi_cols = std::max(1.0, std::sqrt(grid_target * width_ratio / std::numbers::pi));
  semi_rows = std::max(1.0, std::sqrt(grid_target / (width_ratio * std::numbers::pi)));
  // The clipped grid holds roughly pi * a * b crossings; a few rounds of
  // correction bring the exact count close to the target.
  for (int round = 0; round < 4; ++round) {
    const auto count = static_cast<double>(grid_node_count(semi_cols, semi_rows));
    const double scale = std::sqrt(grid_target / count);
    semi_cols = std::max(1.0, semi_cols * scale);
    semi_rows = std::max(1.0, semi_rows * scale);
  }
  half_cols = static_cast<std::uint32_t>(semi_cols);
  half_rows = static_cast<std::uint32_t>(semi_rows);
  grid_nodes = static_cast<std::uint32_t>(grid_node_count(semi_cols, semi_rows));
  spur_count = static_cast<std::uint32_t>(static_cast<double>(grid_nodes) * kSpurShare);
}

// Finds a common scale for all shares. Towns whose share × scale falls under kMinTownNodes are
// charged the floor, and the remaining budget is spread over the others in proportion to their
// shares. Four rounds let towns that newly fall under the floor move across.
void resize_cities(std::vector<CityPlan>& cities, double node_budget) {
  // Towns at the floor take their floor; the rest share what is left in proportion.
  std::vector<double> nodes(cities.size());
  double scale = node_budget;
  for (int round = 0; round < 4; ++round) {
    double floored = 0.0;
    double shared = 0.0;
    for (std::size_t i = 0; i < cities.size(); ++i) {
      nodes[i] = cities[i].share * scale;
      if (nodes[i] < kMinTownNodes) {
        floored += kMinTownNodes;
      } else {
        shared += cities[i].share;
      }
    }
    // If every town is at the floor, the previous scale stays; size_for then lifts each town to
    // the floor anyway.
    if (shared <= 0.0) break;
    scale = std::max(0.0, node_budget - floored) / shared;
  }
  for (std::size_t i = 0; i < cities.size(); ++i) cities[i].size_for(cities[i].share * scale);
}

std::uint64_t total_city_nodes(const std::vector<CityPlan>& cities) {
  std::uint64_t total = 0;
  for (const CityPlan& city : cities) total += city.node_count();
  return total;
}

keplo_support::Result<std::vector<CityPlan>> plan_cities(const SynthOptions& options,
                                                         const CountryMap& countries) {
  // One town per 1,500 target nodes, kept between 4 and 20,000: 200,000 nodes give 133 towns.
  const auto count =
      static_cast<std::size_t>(std::clamp(static_cast<double>(options.target_nodes) / 1500.0, 4.0, 20000.0));
  Rng rng(hash_key({options.seed, salt(Salt::city_sizes)}));
  std::vector<double> weights(count);
  // Town sizes follow a Pareto law: a few cities, many small towns.
  for (double& weight : weights) weight = std::min(60.0, std::pow(1.0 - rng.unit(), -1.0 / 1.2));
  // Descending order puts the largest towns first, which place_cities relies on for its extra
  // attempts.
  std::ranges::sort(weights, std::greater<>());
  double weight_sum = 0.0;
  for (const double weight : weights) weight_sum += weight;

  std::vector<CityPlan> cities(count);
  for (std::size_t i = 0; i < count; ++i) {
    CityPlan& city = cities[i];
    city.share = weights[i] / weight_sum;
    city.block_km = rng.uniform(0.085, 0.13);
    city.width_ratio = rng.uniform(0.7, 1.4);
    city.rotation_rad = rng.uniform(-0.6, 0.6);
    city.main_period = 5 + static_cast<std::uint32_t>(rng.below(3));
  }
  // Only 90% of the node target goes to towns here.
  resize_cities(cities, 0.9 * static_cast<double>(options.target_nodes));

  double built_up_km2 = 0.0;
  for (const CityPlan& city : cities) {
    // Ellipse area π × (semi_cols + 0.5) × (semi_rows + 0.5) × block², the same outline
    // radius_towards_km uses.
    built_up_km2 +=
        std::numbers::pi * (city.semi_cols + 0.5) * (city.semi_rows + 0.5) * city.block_km * city.block_km;
  }
  const double room_km2 = kMaxBuiltUpShare * options.extent_km * options.extent_km;
  if (built_up_km2 > room_km2) {
    // Area scales with the square of block size, hence the square root: built-up area four times
    // the room gives 0.5, while nine times gives about 0.33, below the 0.4 floor.
    const double block_scale = std::sqrt(room_km2 / built_up_km2);
    if (block_scale < kMinBlockScale) {
      // The extent at which the shrink would sit exactly at the floor: 100 km with a scale of 0.2
      // asks for 200 km.
      const double needed_km = options.extent_km * kMinBlockScale / block_scale;
      return fail("an extent of {} km is too small for {} nodes; use at least {:.0f} km", options.extent_km,
                  options.target_nodes, std::ceil(needed_km));
    }
    for (CityPlan& city : cities) city.block_km *= block_scale;
  }

  place_cities(cities, options.extent_km, options.seed);
  for (std::size_t i = 0; i < count; ++i) {
    CityPlan& city = cities[i];
    // Region and name depend on the centre, so they are set only after placement. The name is
    // drawn from the region's language and a hash of the seed and the town's index.
    city.region = countries.region_at(city.centre);
    city.name = city_name(countries.region(city.region).traits->language, hash_key({options.seed, i}));
  }
  return cities;
}

}  // namespace graph_synth

/*
 * Builds the country layer: a fixed table of road conventions and a CountryMap whose regions take
 * entries from that table in order. generate places between 3 and 12 sites using a seeded
 * generator. region_at gives any point to the region with the smallest distance divided by weight,
 * so heavier regions reach further.
 */
#include "countries.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <tolvane_routing/graph_writer.hpp>

#include "random.hpp"

namespace graph_synth {

namespace {

// Alpine neighbours first, since the default centre sits where AT, CH, DE and LI meet.
constexpr std::array<CountryTraits, 15> kCountries{{
    {"AT", Language::german, true, 130, "A", "S", "B", "L", 1.0},
    {"CH", Language::german, false, 120, "A", "H", "H", "", 1.0},
    {"DE", Language::german, false, 130, "A", "B", "B", "L", 1.2},
    {"IT", Language::italian, true, 130, "A", "SS", "SS", "SP", 1.1},
    {"FR", Language::french, true, 130, "A", "N", "N", "D", 1.2},
    {"LI", Language::german, false, 120, "", "", "", "", 0.3},
    {"SI", Language::slavic, true, 130, "A", "H", "G", "R", 0.8},
    {"CZ", Language::slavic, false, 130, "D", "R", "I/", "II/", 1.0},
    {"HR", Language::slavic, true, 130, "A", "D", "D", "Ž", 0.9},
    {"SK", Language::slavic, false, 130, "D", "R", "I/", "II/", 0.9},
    {"HU", Language::hungarian, false, 130, "M", "", "", "", 1.0},
    {"BE", Language::french, false, 120, "A", "N", "N", "N", 0.9},
    {"NL", Language::dutch, false, 130, "A", "N", "N", "N", 0.9},
    {"LU", Language::french, false, 130, "A", "B", "N", "CR", 0.35},
    {"DK", Language::danish, false, 130, "E", "", "", "", 0.9},
}};

}  // namespace

std::span<const CountryTraits> country_table() { return kCountries; }

CountryMap CountryMap::generate(std::uint64_t seed, double extent_km) {
  // The site count is 2 + extent/150, clamped. The default 400 km gives 2 + 2.67 = 4.67, which
  // truncates to 4 regions; 1500 km or more reaches the cap of 12, which stays within the 15-entry
  // table.
  const auto count = static_cast<std::size_t>(std::clamp(2.0 + extent_km / 150.0, 3.0, 12.0));
  Rng rng(hash_key({seed, salt(Salt::countries)}));
  CountryMap map;
  const double half = extent_km / 2.0;
  for (std::size_t i = 0; i < count; ++i) {
    // Best of a few candidates: sites spread out, so every country gets land.
    Point best{};
    double best_clearance = -1.0;
    // Keeps the candidate farthest from every site placed so far. For the first site no other site
    // exists, so every clearance is infinite and the first candidate wins; it lies within 10% of
    // the half-extent of the centre.
    for (int attempt = 0; attempt < 12; ++attempt) {
      const Point candidate = i == 0 ? Point{rng.uniform(-0.1, 0.1) * half, rng.uniform(-0.1, 0.1) * half}
                                     : Point{rng.uniform(-half, half), rng.uniform(-half, half)};
      double clearance = std::numeric_limits<double>::infinity();
      for (const Region& placed : map.regions_)
        clearance = std::min(clearance, distance_km(candidate, placed.site));
      if (clearance > best_clearance) {
        best_clearance = clearance;
        best = candidate;
      }
    }
    const CountryTraits& traits = kCountries[i];
    // The weight is the table weight jittered by up to 15% either way.
    map.regions_.push_back({best, traits.weight * rng.uniform(0.85, 1.15), &traits,
                            tolvane_routing::country_file_code(traits.code)});
  }
  return map;
}

// Only a strictly smaller score replaces the best, so ties keep the lower index. For example, a
// point 30 km from a site of weight 1.0 and 20 km from one of weight 0.5 scores 30 against 40, so
// it goes to the first site.
std::uint8_t CountryMap::region_at(Point p) const {
  std::uint8_t best = 0;
  double best_score = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    const double score = distance_km(p, regions_[i].site) / regions_[i].weight;
    if (score < best_score) {
      best_score = score;
      best = static_cast<std::uint8_t>(i);
    }
  }
  return best;
}

}  // namespace graph_synth

#pragma once

// The countries the network crosses: regions of a weighted Voronoi diagram
// over a few sites, each carrying a real country's road conventions (motorway
// tolls and speed, road number prefixes, street-name language).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "plane.hpp"

namespace graph_synth {

enum class Language { german, french, italian, slavic, hungarian, dutch, danish };

struct CountryTraits {
  std::string_view code;
  Language language;
  bool toll_motorways;
  std::uint8_t motorway_kmh;
  // Road number prefixes; an empty prefix means such roads carry no number.
  std::string_view motorway_prefix;
  std::string_view trunk_prefix;
  std::string_view primary_prefix;
  std::string_view secondary_prefix;
  // Relative size of the region: small states get small regions.
  double weight;
};

// The countries in the order regions are handed out.
std::span<const CountryTraits> country_table();

class CountryMap {
 public:
  struct Region {
    Point site;
    double weight;
    const CountryTraits* traits;
    std::uint8_t file_code;
  };

  // Between 3 and 12 regions, more for larger extents, sites spread over the square.
  static CountryMap generate(std::uint64_t seed, double extent_km);

  std::uint8_t region_at(Point p) const;
  const Region& region(std::uint8_t index) const { return regions_[index]; }
  std::size_t size() const { return regions_.size(); }

 private:
  std::vector<Region> regions_;
};

}  // namespace graph_synth

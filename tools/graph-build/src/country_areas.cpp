/*
 * Collects national boundary polygons as osmium hands over assembled areas, then answers which of
 * them holds a point. area() keeps each admin_level 2 area that has a usable ISO code as a
 * bounding box plus all its rings. country_at() tests the boxes first and then counts ray
 * crossings over every ring. Countries are tried in the order they were added, so where two
 * boundaries overlap the earlier one wins.
 */
#include "country_areas.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>

#include <tolvane_routing/graph_writer.hpp>

namespace graph_build {

void CountryAreas::area(const osmium::Area& area) {
  const auto& tags = area.tags();
  const char* level = tags["admin_level"];
  if (level == nullptr || std::string_view(level) != "2") return;
  const char* iso = tags["ISO3166-1:alpha2"];
  if (iso == nullptr) iso = tags["ISO3166-1"];
  if (iso == nullptr) return;
  std::string code(iso);
  std::ranges::transform(code, code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Codes the graph file cannot encode come back as 0, and the boundary is dropped.
  const std::uint8_t file_code = tolvane_routing::country_file_code(code);
  if (file_code == 0) return;

  // The box starts inverted (min at the largest double, max at the lowest), so the first valid
  // point sets every bound.
  Country country{file_code, std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                  std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(), {}};
  const auto add_ring = [&](const auto& ring) {
    std::vector<Point> points;
    for (const auto& node_ref : ring) {
      if (!node_ref.location().valid()) continue;
      const Point point{node_ref.location().lon(), node_ref.location().lat()};
      country.min_lat = std::min(country.min_lat, point.lat);
      country.max_lat = std::max(country.max_lat, point.lat);
      country.min_lon = std::min(country.min_lon, point.lon);
      country.max_lon = std::max(country.max_lon, point.lon);
      points.push_back(point);
    }
    if (points.size() >= 3) country.rings.push_back(std::move(points));
  };
  for (const auto& outer : area.outer_rings()) {
    add_ring(outer);
    // Holes go into the same ring list; under the even-odd test, a point in a hole crosses one
    // more edge and ends up outside.
    for (const auto& inner : area.inner_rings(outer)) add_ring(inner);
  }
  if (!country.rings.empty()) countries_.push_back(std::move(country));
}

std::uint8_t CountryAreas::country_at(double lat, double lon) const {
  for (const Country& country : countries_) {
    if (lat < country.min_lat || lat > country.max_lat || lon < country.min_lon || lon > country.max_lon) continue;
    bool inside = false;
    for (const auto& ring : country.rings) {
      for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const Point& a = ring[i];
        const Point& b = ring[j];
        // Counts edges crossed by a ray running east from the point. The first test makes a.lat
        // and b.lat differ, so the division never sees zero. Example: an edge from (lat 0, lon 2)
        // to (lat 2, lon 4) meets lat 1 at lon 3.
        if ((a.lat > lat) != (b.lat > lat) && lon < (b.lon - a.lon) * (lat - a.lat) / (b.lat - a.lat) + a.lon) {
          inside = !inside;
        }
      }
    }
    if (inside) return country.code;
  }
  return 0;
}

}  // namespace graph_build

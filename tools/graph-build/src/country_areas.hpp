#pragma once

// Country polygons from the extract's national boundaries (boundary=
// administrative, admin_level=2, ISO3166-1 code), for extracts imported
// without a --country code.

#include <cstdint>
#include <vector>

#include <osmium/handler.hpp>
#include <osmium/osm/area.hpp>

namespace graph_build {

class CountryAreas : public osmium::handler::Handler {
 public:
  void area(const osmium::Area& area);

  // File country code (1 to 46) of the boundary that contains the point, 0 if none.
  std::uint8_t country_at(double lat, double lon) const;

  std::size_t size() const { return countries_.size(); }

 private:
  struct Point {
    double lon;
    double lat;
  };
  struct Country {
    std::uint8_t code;
    double min_lat, max_lat, min_lon, max_lon;
    std::vector<std::vector<Point>> rings;  // outer and inner alike: even-odd rule
  };

  std::vector<Country> countries_;
};

}  // namespace graph_build

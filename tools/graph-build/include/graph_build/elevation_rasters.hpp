#pragma once

// Ground elevation from digital elevation model rasters (GeoTIFF, SRTM .hgt
// and anything else GDAL opens), sampled at WGS84 latitude/longitude points.
//
// Sampling rules:
// - Band 1 of each raster, its nodata value, scale and offset applied; a band
//   in feet is converted to metres. Heights are used as the raster gives them
//   (SRTM and Copernicus DEM: metres above the geoid, i.e. about sea level).
// - A point has a value in a raster when it lies inside the raster's extent
//   and the pixel it falls in is not nodata. The value is the bilinear
//   interpolation between the four surrounding pixel centres; neighbours that
//   are nodata or beyond the raster's edge are left out and the weights of the
//   others scaled up, so the value never mixes in nodata and a point in the
//   outer half pixel takes the edge pixels' values.
// - Rasters in another geographic or a projected coordinate system get the
//   points reprojected into it; a raster without one is read as WGS84
//   longitude/latitude if its extent fits within ±180° / ±90°, and refused
//   otherwise. Rotated or sheared rasters are refused.
// - With several rasters, the first one in the given order that has a value
//   at a point gives it, so a finer raster listed first wins where they
//   overlap and the others fill in around it and under its nodata.

#include <cstddef>
#include <filesystem>
#include <graph_build/osm_import.hpp>
#include <keplo_support/error.hpp>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace graph_build {

struct GeoPoint {
  double lat = 0.0;
  double lon = 0.0;
};

class ElevationRasters {
 public:
  // Opens every raster at once, so that a file that cannot be used fails
  // before a long import starts.
  static keplo_support::Result<ElevationRasters> open(std::span<const std::filesystem::path> files,
                                                      const ProgressReporter& progress = {});

  ElevationRasters(ElevationRasters&&) noexcept;
  ElevationRasters& operator=(ElevationRasters&&) noexcept;
  ~ElevationRasters();

  // Elevation in metres at each point, nullopt where no raster has a value.
  // Points close together on the map should be close in the span: pixels are
  // read in tiles and a bounded number of tiles is kept.
  keplo_support::Result<std::vector<std::optional<float>>> elevations_m(
      std::span<const GeoPoint> points, const ProgressReporter& progress = {});

  std::size_t size() const { return rasters_.size(); }

 private:
  class Raster;
  explicit ElevationRasters(std::vector<std::unique_ptr<Raster>> rasters);

  std::vector<std::unique_ptr<Raster>> rasters_;
};

}  // namespace graph_build

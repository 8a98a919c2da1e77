#pragma once

// Small elevation rasters written with GDAL for the tests, and a scratch folder
// to put them in.

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace graph_build::test_support {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "graph-build-dem-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct RasterDescription {
  int width = 0;
  int height = 0;
  // GDAL's order: x origin, pixel width, row rotation, y origin, column rotation, pixel height.
  std::array<double, 6> geotransform{};
  std::string crs;  // e.g. "EPSG:4326"; empty for none
  // The elevation in metres at a pixel centre, given in the raster's own coordinates.
  std::function<double(double x, double y)> elevation_m;
  GDALDataType type = GDT_Float32;
  // Pixels store (elevation / metres_per_unit - offset) / scale.
  double scale = 1.0;
  double offset = 0.0;
  std::string unit;
  double metres_per_unit = 1.0;
  std::optional<double> nodata;
  std::vector<std::pair<int, int>> nodata_pixels;  // column, row
};

inline void write_raster(const std::filesystem::path& path, const RasterDescription& raster) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (driver == nullptr) throw std::runtime_error("GDAL has no GTiff driver");
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), raster.width, raster.height, 1, raster.type, nullptr));
  if (!dataset) throw std::runtime_error("cannot create " + path.string());
  std::array<double, 6> geotransform = raster.geotransform;
  dataset->SetGeoTransform(geotransform.data());
  if (!raster.crs.empty()) {
    OGRSpatialReference crs;
    if (crs.SetFromUserInput(raster.crs.c_str()) != OGRERR_NONE)
      throw std::runtime_error("bad CRS " + raster.crs);
    dataset->SetSpatialRef(&crs);
  }
  GDALRasterBand* band = dataset->GetRasterBand(1);
  if (raster.nodata) band->SetNoDataValue(*raster.nodata);
  if (raster.scale != 1.0) band->SetScale(raster.scale);
  if (raster.offset != 0.0) band->SetOffset(raster.offset);
  if (!raster.unit.empty()) band->SetUnitType(raster.unit.c_str());

  std::vector<double> pixels(static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height));
  const auto& g = raster.geotransform;
  for (int row = 0; row < raster.height; ++row) {
    for (int column = 0; column < raster.width; ++column) {
      const double x = g[0] + (column + 0.5) * g[1] + (row + 0.5) * g[2];
      const double y = g[3] + (column + 0.5) * g[4] + (row + 0.5) * g[5];
      double stored = (raster.elevation_m(x, y) / raster.metres_per_unit - raster.offset) / raster.scale;
      if (raster.type != GDT_Float32 && raster.type != GDT_Float64) stored = std::round(stored);
      pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(raster.width) +
             static_cast<std::size_t>(column)] = stored;
    }
  }
  for (const auto& [column, row] : raster.nodata_pixels) {
    pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(raster.width) +
           static_cast<std::size_t>(column)] = *raster.nodata;
  }
  if (band->RasterIO(GF_Write, 0, 0, raster.width, raster.height, pixels.data(), raster.width, raster.height,
                     GDT_Float64, 0, 0, nullptr) != CE_None) {
    throw std::runtime_error("cannot write pixels of " + path.string());
  }
}

// A plane tilted up to the north and a little to the east, in metres over WGS84 degrees.
inline double tilted_plane_m(double lon, double lat) {
  return 500.0 + 2000.0 * (lon - 9.5) + 10000.0 * (lat - 47.1);
}

// 40 x 40 pixels of 0.0005° around (47.1, 9.5): longitude 9.49 to 9.51, latitude 47.09 to 47.11.
inline RasterDescription plane_around_vaduz(std::string crs = "EPSG:4326") {
  RasterDescription raster;
  raster.width = 40;
  raster.height = 40;
  raster.geotransform = {9.49, 0.0005, 0.0, 47.11, 0.0, -0.0005};
  raster.crs = std::move(crs);
  raster.elevation_m = tilted_plane_m;
  return raster;
}

}  // namespace graph_build::test_support

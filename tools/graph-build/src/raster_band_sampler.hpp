#pragma once

// Bilinear sampling of one raster band at fractional pixel positions. Pixels
// are read in square tiles through RasterIO and kept in a bounded cache, so a
// run of nearby positions reads each tile once instead of asking GDAL per pixel.

#include <cstdint>
#include <keplo_support/error.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

class GDALRasterBand;

namespace graph_build {

struct BandValueRules {
  std::optional<double> nodata;
  bool nodata_is_float32 = false;  // compare as 32-bit floats, the way a Float32 band stores it
  double scale = 1.0;
  double offset = 0.0;
  double to_metres = 1.0;
};

class RasterBandSampler {
 public:
  RasterBandSampler(GDALRasterBand& band, BandValueRules rules);

  // `column` and `row` in pixel units from the raster's top-left corner (pixel
  // centres at n + 0.5). No value outside the raster or on a nodata pixel.
  keplo_support::Result<std::optional<float>> sample(double column, double row);

  // Drops the cached tiles.
  void release();

 private:
  static constexpr int kTileSize = 256;
  // 256 tiles of 256 x 256 floats: 64 MiB.
  static constexpr std::size_t kMaxCachedTiles = 256;

  keplo_support::Result<float> pixel(int column, int row);
  keplo_support::Result<const std::vector<float>*> tile(int tile_column, int tile_row);

  GDALRasterBand& band_;
  BandValueRules rules_;
  int width_;
  int height_;
  int tiles_across_;
  std::unordered_map<std::int64_t, std::vector<float>> tiles_;
  std::int64_t last_key_ = -1;
  const std::vector<float>* last_tile_ = nullptr;
};

}  // namespace graph_build

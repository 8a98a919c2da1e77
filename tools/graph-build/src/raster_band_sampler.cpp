/*
 * Samples one GDAL raster band bilinearly at fractional pixel positions, reading the band in
 * square tiles held in a bounded cache. sample finds the pixel holding the position and its
 * neighbours through pixel, which asks tile for the block. tile reads a block with RasterIO, turns
 * nodata into NaN and converts the rest to metres with the band's scale, offset and unit factor.
 * NaN marks a missing value throughout, so such pixels drop out of the weighting.
 */
#include "raster_band_sampler.hpp"

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "gdal_errors.hpp"

namespace graph_build {

using keplo_support::fail;
using keplo_support::Result;

// The tile count across is rounded up, so a narrower last column of tiles still has its own key.
RasterBandSampler::RasterBandSampler(GDALRasterBand& band, BandValueRules rules)
    : band_(band),
      rules_(rules),
      width_(band.GetXSize()),
      height_(band.GetYSize()),
      tiles_across_((width_ + kTileSize - 1) / kTileSize) {}

// Clears the cache and also the one-entry shortcut, which points into it.
void RasterBandSampler::release() {
  tiles_.clear();
  last_key_ = -1;
  last_tile_ = nullptr;
}

Result<std::optional<float>> RasterBandSampler::sample(double column, double row) {
  // The far edges, column == width_ and row == height_, are accepted. The negated test also
  // rejects NaN.
  if (!(column >= 0.0 && column <= width_ && row >= 0.0 && row <= height_)) return std::nullopt;
  // The pixel the position falls in; the far edges belong to the last pixel.
  const int inside_column = std::min(static_cast<int>(column), width_ - 1);
  const int inside_row = std::min(static_cast<int>(row), height_ - 1);
  auto inside = pixel(inside_column, inside_row);
  if (!inside) return std::move(inside.error());
  // A position on a nodata pixel has no value, even when its neighbours have one.
  if (std::isnan(*inside)) return std::nullopt;

  // The four pixel centres around the position; the one it falls in always
  // weighs at least a quarter, so the weights never all drop out.
  const double x = column - 0.5;
  const double y = row - 0.5;
  const int left = static_cast<int>(std::floor(x));
  const int top = static_cast<int>(std::floor(y));
  const double right_share = x - left;
  const double bottom_share = y - top;
  double weighted = 0.0;
  double weights = 0.0;
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const int c = left + dx;
      const int r = top + dy;
      const double weight =
          (dx == 1 ? right_share : 1.0 - right_share) * (dy == 1 ? bottom_share : 1.0 - bottom_share);
      // Neighbours outside the raster or with zero weight are skipped. Dividing by the summed
      // weights renormalises what remains.
      if (weight == 0.0 || c < 0 || r < 0 || c >= width_ || r >= height_) continue;
      auto value = pixel(c, r);
      if (!value) return std::move(value.error());
      if (std::isnan(*value)) continue;
      weighted += weight * *value;
      weights += weight;
    }
  }
  return static_cast<float>(weighted / weights);
}

Result<float> RasterBandSampler::pixel(int column, int row) {
  auto values = tile(column / kTileSize, row / kTileSize);
  if (!values) return std::move(values.error());
  // Tiles at the right edge are narrower, so the row stride is that tile's real width.
  const int tile_width = std::min(kTileSize, width_ - column / kTileSize * kTileSize);
  return (**values)[static_cast<std::size_t>(row % kTileSize) * static_cast<std::size_t>(tile_width) +
                    static_cast<std::size_t>(column % kTileSize)];
}

Result<const std::vector<float>*> RasterBandSampler::tile(int tile_column, int tile_row) {
  const std::int64_t key = static_cast<std::int64_t>(tile_row) * tiles_across_ + tile_column;
  // last_key_ is -1 after release, which no tile key equals.
  if (key == last_key_) return last_tile_;
  if (const auto found = tiles_.find(key); found != tiles_.end()) {
    last_key_ = key;
    last_tile_ = &found->second;
    return last_tile_;
  }
  // The caller visits points in map order, so the tiles in use are few and
  // recent; starting afresh when the cache is full costs a handful of re-reads.
  if (tiles_.size() >= kMaxCachedTiles) release();

  const int x0 = tile_column * kTileSize;
  const int y0 = tile_row * kTileSize;
  const int width = std::min(kTileSize, width_ - x0);
  const int height = std::min(kTileSize, height_ - y0);
  std::vector<double> raw(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  {
    // Scoped to this read, so a GDAL failure is collected for the error message instead of being
    // printed.
    const QuietGdalErrors quiet;
    if (band_.RasterIO(GF_Read, x0, y0, width, height, raw.data(), width, height, GDT_Float64, 0, 0,
                       nullptr) != CE_None) {
      return fail("{}", last_gdal_error("GDAL gave no reason"))
          .context("read pixels {}..{} x {}..{}", x0, x0 + width - 1, y0, y0 + height - 1);
    }
  }
  std::vector<float> values(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const double r = raw[i];
    bool missing = std::isnan(r);
    if (rules_.nodata) {
      // For float32 bands, both sides are compared as float, so a nodata value held as a double
      // matches the stored pixel.
      missing =
          missing || (rules_.nodata_is_float32 ? static_cast<float>(r) == static_cast<float>(*rules_.nodata)
                                               : r == *rules_.nodata);
    }
    // For example, raw 1000 with scale 0.1, offset 0 and to_metres 1 gives 100 m.
    values[i] = missing ? std::numeric_limits<float>::quiet_NaN()
                        : static_cast<float>((r * rules_.scale + rules_.offset) * rules_.to_metres);
  }
  const auto inserted = tiles_.emplace(key, std::move(values)).first;
  last_key_ = key;
  last_tile_ = &inserted->second;
  return last_tile_;
}

}  // namespace graph_build

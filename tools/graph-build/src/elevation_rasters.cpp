/*
 * Samples ground elevations at WGS84 points from a list of GDAL rasters, trying them in order.
 * Raster::open checks each file's georeferencing, decides whether points need reprojecting, and
 * gathers the band's nodata, scale, offset and unit into BandValueRules for the sampler.
 * ElevationRasters::open opens every file before any sampling. elevations_m then passes one result
 * vector through each raster's fill, which looks only at entries still empty, turns their
 * longitude and latitude into pixel column and row, and stores what the sampler returns.
 */
#include <graph_build/elevation_rasters.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "gdal_errors.hpp"
#include "raster_band_sampler.hpp"

namespace graph_build {
namespace {

using keplo_support::fail;
using keplo_support::Result;

// Transforms made by OGRCreateCoordinateTransformation are freed through DestroyCT rather than
// delete.
struct CoordinateTransformDeleter {
  void operator()(OGRCoordinateTransformation* transform) const {
    OGRCoordinateTransformation::DestroyCT(transform);
  }
};
using CoordinateTransform = std::unique_ptr<OGRCoordinateTransformation, CoordinateTransformDeleter>;

// Metres per unit of a band's elevation unit; empty and unknown units are taken as metres.
double metres_per_unit(std::string_view unit) {
  if (unit == "ft" || unit == "foot" || unit == "feet" || unit == "international foot") return 0.3048;
  // The US survey foot is 1200/3937 m, about 0.3048006 m, slightly longer than the international
  // foot.
  if (unit == "US survey foot" || unit == "us-ft" || unit == "ftUS") return 1200.0 / 3937.0;
  return 1.0;
}

OGRSpatialReference wgs84_lon_lat() {
  OGRSpatialReference wgs84;
  wgs84.SetWellKnownGeogCS("WGS84");
  // Traditional GIS order puts longitude first, matching fill(), which passes longitudes as x and
  // latitudes as y.
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return wgs84;
}

}  // namespace

class ElevationRasters::Raster {
 public:
  static Result<std::unique_ptr<Raster>> open(const std::filesystem::path& file,
                                              const ProgressReporter& progress);

  const std::string& name() const { return name_; }

  // Fills the still empty entries of `elevations` with this raster's values.
  Result<std::uint64_t> fill(std::span<const GeoPoint> points, std::vector<std::optional<float>>& elevations);

 private:
  Raster(std::string name, GDALDatasetUniquePtr dataset, GDALRasterBand& band, BandValueRules rules,
         std::array<double, 6> geotransform, CoordinateTransform to_raster)
      : name_(std::move(name)),
        dataset_(std::move(dataset)),
        sampler_(band, rules),
        geotransform_(geotransform),
        to_raster_(std::move(to_raster)) {}

  std::string name_;
  // Owns the dataset that the sampler's band belongs to; it is declared before sampler_, so it is
  // built first and destroyed last.
  GDALDatasetUniquePtr dataset_;
  RasterBandSampler sampler_;
  // GDAL affine terms: [0] and [3] are the outer corner, [1] and [5] the pixel width and height
  // ([5] negative for north-up), and [2] and [4] the rotation, which open requires to be zero.
  std::array<double, 6> geotransform_;
  CoordinateTransform to_raster_;  // empty when the raster is in WGS84 longitude/latitude
};

Result<std::unique_ptr<ElevationRasters::Raster>> ElevationRasters::Raster::open(
    const std::filesystem::path& file, const ProgressReporter& progress) {
  const std::string name = file.string();
  const auto report = [&](const std::string& line) {
    if (progress) progress(line);
  };
  register_gdal_drivers();
  // Keeps GDAL from printing its own errors while the file is opened; failures reach the caller
  // through last_gdal_error instead.
  const QuietGdalErrors quiet;
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(GDALOpenEx(
      name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr)));
  if (!dataset) return fail("{}", last_gdal_error("GDAL cannot read it as a raster"));
  if (dataset->GetRasterCount() < 1) return fail("it holds no raster band");
  // Only band 1 is ever sampled; any further bands appear only in the progress line.
  GDALRasterBand& band = *dataset->GetRasterBand(1);
  const int width = band.GetXSize();
  const int height = band.GetYSize();

  std::array<double, 6> geotransform{};
  if (dataset->GetGeoTransform(geotransform.data()) != CE_None) {
    return fail("it has no georeferencing (no geotransform)");
  }
  if (geotransform[2] != 0.0 || geotransform[4] != 0.0) {
    return fail(
        "it is rotated or sheared (geotransform terms {} and {}); warp it north-up first, e.g. with gdalwarp",
        geotransform[2], geotransform[4]);
  }
  if (geotransform[1] == 0.0 || geotransform[5] == 0.0) return fail("its pixel size is zero");
  const double x_first = geotransform[0];
  // Extent edges in raster units. Example: origin 10.0, pixel width 0.001 and 1000 columns give x
  // from 10.0 to 11.0. With a negative [5], y_last lies below y_first.
  const double x_last = geotransform[0] + width * geotransform[1];
  const double y_first = geotransform[3];
  const double y_last = geotransform[3] + height * geotransform[5];

  CoordinateTransform to_raster;
  std::string crs_name;
  const OGRSpatialReference* crs = dataset->GetSpatialRef();
  if (crs == nullptr || crs->IsEmpty()) {
    const auto within = [](double v, double limit) { return v >= -limit && v <= limit; };
    if (!(within(x_first, 180.0) && within(x_last, 180.0) && within(y_first, 90.0) && within(y_last, 90.0))) {
      return fail(
          "it has no coordinate reference system and its extent ({}..{}, {}..{}) is not longitude/latitude; "
          "assign one, e.g. with gdal_edit.py -a_srs",
          x_first, x_last, y_first, y_last);
    }
    report(fmt::format(
        "{} has no coordinate reference system; its extent fits longitude/latitude, so it is read "
        "as WGS84 degrees",
        name));
    crs_name = "WGS84 (assumed)";
  } else {
    // Copied because the axis order and the vertical part are changed below.
    OGRSpatialReference raster_crs(*crs);
    raster_crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // Only the horizontal part places a point; heights are taken as the raster gives them.
    if (raster_crs.IsCompound()) raster_crs.StripVertical();
    const OGRSpatialReference wgs84 = wgs84_lon_lat();
    crs_name = raster_crs.GetName() != nullptr ? raster_crs.GetName() : "unnamed coordinate system";
    // A geographic system on the WGS84 datum needs no transform and leaves to_raster empty. Any
    // other system, including a geographic one on another datum, gets a WGS84-to-raster transform.
    if (!(raster_crs.IsGeographic() && raster_crs.IsSameGeogCS(&wgs84))) {
      to_raster.reset(OGRCreateCoordinateTransformation(&wgs84, &raster_crs));
      if (!to_raster) {
        return fail("{}", last_gdal_error("no transformation found"))
            .context("reproject WGS84 longitude/latitude into its coordinate system ({})", crs_name);
      }
      crs_name += ", node positions reprojected into it";
    }
  }

  // Each optional band attribute is set only when GDAL reports that the band has it; otherwise the
  // rules keep their defaults.
  BandValueRules rules;
  int has_value = 0;
  const double nodata = band.GetNoDataValue(&has_value);
  if (has_value) rules.nodata = nodata;
  rules.nodata_is_float32 = band.GetRasterDataType() == GDT_Float32;
  const double scale = band.GetScale(&has_value);
  if (has_value) rules.scale = scale;
  const double offset = band.GetOffset(&has_value);
  if (has_value) rules.offset = offset;
  const char* unit = band.GetUnitType();
  rules.to_metres = metres_per_unit(unit == nullptr ? "" : unit);

  report(fmt::format("elevation raster {}: {}x{} pixels, {}{}{}", name, width, height, crs_name,
                     rules.nodata ? fmt::format(", nodata {}", *rules.nodata) : std::string(),
                     dataset->GetRasterCount() > 1 ? fmt::format(", band 1 of {}", dataset->GetRasterCount())
                                                   : std::string()));
  // Built with new because the constructor is private.
  return std::unique_ptr<Raster>(
      new Raster(name, std::move(dataset), band, rules, geotransform, std::move(to_raster)));
}

Result<std::uint64_t> ElevationRasters::Raster::fill(std::span<const GeoPoint> points,
                                                     std::vector<std::optional<float>>& elevations) {
  // The points this raster is asked about, as x (longitude, easting) and y.
  std::vector<std::size_t> open_points;
  std::vector<double> xs;
  std::vector<double> ys;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Entries filled by an earlier raster are skipped; this is what gives earlier rasters
    // priority.
    if (elevations[i]) continue;
    open_points.push_back(i);
    xs.push_back(points[i].lon);
    ys.push_back(points[i].lat);
  }
  // Every point counts as transformed unless Transform clears its flag, so with no transform all
  // points are tried.
  std::vector<int> transformed(open_points.size(), TRUE);
  if (to_raster_ && !open_points.empty()) {
    const QuietGdalErrors quiet;
    // Points outside the projection's domain fail one by one and are simply not covered.
    constexpr std::size_t kBatch = 1 << 20;
    for (std::size_t first = 0; first < open_points.size(); first += kBatch) {
      const std::size_t count = std::min(kBatch, open_points.size() - first);
      // Converts xs and ys in place, so from here on they hold raster coordinates.
      to_raster_->Transform(static_cast<int>(count), xs.data() + first, ys.data() + first, nullptr,
                            transformed.data() + first);
    }
  }

  std::uint64_t filled = 0;
  for (std::size_t k = 0; k < open_points.size(); ++k) {
    if (!transformed[k] || !std::isfinite(xs[k]) || !std::isfinite(ys[k])) continue;
    const double column = (xs[k] - geotransform_[0]) / geotransform_[1];
    // Pixel coordinates with 0 at the raster's outer edge. Example: origin y 60.0, pixel height
    // -0.001 and latitude 59.9995 give row 0.5, the centre of the first row.
    const double row = (ys[k] - geotransform_[3]) / geotransform_[5];
    auto value = sampler_.sample(column, row);
    // A read error stops the whole sampling, not just this point.
    if (!value) return std::move(value.error()).context("read elevation raster {}", name_);
    // An empty value leaves the entry open for the rasters that follow.
    if (*value) {
      elevations[open_points[k]] = *value;
      ++filled;
    }
  }
  sampler_.release();
  return filled;
}

ElevationRasters::ElevationRasters(std::vector<std::unique_ptr<Raster>> rasters)
    : rasters_(std::move(rasters)) {}
ElevationRasters::ElevationRasters(ElevationRasters&&) noexcept = default;
ElevationRasters& ElevationRasters::operator=(ElevationRasters&&) noexcept = default;
ElevationRasters::~ElevationRasters() = default;

Result<ElevationRasters> ElevationRasters::open(std::span<const std::filesystem::path> files,
                                                const ProgressReporter& progress) {
  std::vector<std::unique_ptr<Raster>> rasters;
  for (const auto& file : files) {
    // Files open in the given order, and the first one that fails stops the rest, with its path
    // added to the error.
    auto raster = Raster::open(file, progress);
    if (!raster) return std::move(raster.error()).context("open elevation raster {}", file.string());
    rasters.push_back(std::move(*raster));
  }
  // The order is kept, and it decides which raster wins where they overlap.
  return ElevationRasters(std::move(rasters));
}

Result<std::vector<std::optional<float>>> ElevationRasters::elevations_m(std::span<const GeoPoint> points,
                                                                         const ProgressReporter& progress) {
  std::vector<std::optional<float>> elevations(points.size());
  std::uint64_t missing = points.size();
  for (const auto& raster : rasters_) {
    auto filled = raster->fill(points, elevations);
    if (!filled) return std::move(filled.error());
    // Each count covers only newly filled entries, so after the subtraction missing is exactly the
    // number still empty.
    missing -= *filled;
    if (progress) {
      progress(
          fmt::format("elevations from {}: {} points ({} still without)", raster->name(), *filled, missing));
    }
  }
  return elevations;
}

}  // namespace graph_build

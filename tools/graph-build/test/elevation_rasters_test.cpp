/*
 * Tests opening and sampling elevation rasters through ElevationRasters, using GeoTIFFs written by
 * write_raster from a RasterDescription, mostly the tilted plane around Vaduz. Each test writes
 * into a fresh scratch directory, opens the files in a given order, asks elevations_m for a batch
 * of latitude/longitude points, and compares the results with tilted_plane_m or a fixed value.
 * Bilinear interpolation reproduces a plane, so exact expectations are possible inside; the other
 * tests vary the extent edges, value encodings, nodata holes, overlap order, coordinate systems
 * and refused files.
 */
#include <graph_build/elevation_rasters.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "raster_fixtures.hpp"

namespace graph_build {
namespace {

using test_support::plane_around_vaduz;
using test_support::RasterDescription;
using test_support::ScratchDir;
using test_support::tilted_plane_m;
using test_support::write_raster;

// Opens the rasters in the listed order and collects each progress line only when a vector is
// given; throws on failure so the test ends with the error text.
ElevationRasters open_rasters(const std::vector<std::filesystem::path>& files,
                              std::vector<std::string>* progress_lines = nullptr) {
  auto rasters = ElevationRasters::open(files, [&](std::string_view line) {
    if (progress_lines != nullptr) progress_lines->emplace_back(line);
  });
  if (!rasters) throw std::runtime_error(rasters.error().to_string());
  return std::move(*rasters);
}

// Returns one optional height per point, in the same order as the points.
std::vector<std::optional<float>> sample(ElevationRasters& rasters, const std::vector<GeoPoint>& points) {
  auto elevations = rasters.elevations_m(points);
  if (!elevations) throw std::runtime_error(elevations.error().to_string());
  return std::move(*elevations);
}

// One pixel of the plane raster is 0.0005°; its centres sit at 9.49025, 9.49075, ... and 47.10975, ...
constexpr double kPixelDeg = 0.0005;

// A plane is linear along each axis, so weighting four corner centres reproduces it to rounding;
// the 1e-3 m tolerance allows for float storage.
TEST(ElevationRasters, BilinearInterpolationOfATiltedPlaneIsExactInside) {
  const ScratchDir dir;
  write_raster(dir.file("plane.tif"), plane_around_vaduz());
  ElevationRasters rasters = open_rasters({dir.file("plane.tif")});
  const std::vector<GeoPoint> points = {
      {47.1, 9.5},              // a pixel corner: four centres equally weighted
      {47.10975, 9.49025},      // a pixel centre
      {47.1012345, 9.5054321},  // anywhere between centres
      {47.09030, 9.50970},      // just inside the last centres, south-east
      {47.10960, 9.49040},      // just inside the first centres, north-west
  };
  const auto elevations = sample(rasters, points);
  for (std::size_t i = 0; i < points.size(); ++i) {
    ASSERT_TRUE(elevations[i].has_value()) << i;
    EXPECT_NEAR(*elevations[i], tilted_plane_m(points[i].lon, points[i].lat), 1e-3) << i;
  }
}

// Between a pixel centre and the extent edge there is no second centre to interpolate towards, so
// the edge pixel's value holds along that axis.
TEST(ElevationRasters, TheOuterHalfPixelTakesTheEdgePixelsAndBeyondIsUncovered) {
  const ScratchDir dir;
  write_raster(dir.file("plane.tif"), plane_around_vaduz());
  ElevationRasters rasters = open_rasters({dir.file("plane.tif")});
  const double first_lon = 9.49 + kPixelDeg / 2;   // centre of the westmost column
  const double first_lat = 47.11 - kPixelDeg / 2;  // centre of the northmost row
  struct Case {
    GeoPoint point;
    std::optional<double> expected_m;
  };
  const Case cases[] = {
      // West of the first column's centres: the row interpolates north-south only.
      {{47.1003, 9.4901}, tilted_plane_m(first_lon, 47.1003)},
      // The north-west corner of the extent: the corner pixel's value.
      {{47.11, 9.49}, tilted_plane_m(first_lon, first_lat)},
      // The south-east corner belongs to the last pixel.
      {{47.09, 9.51}, tilted_plane_m(9.51 - kPixelDeg / 2, 47.09 + kPixelDeg / 2)},
      {{47.1003, 9.4899}, std::nullopt},  // just west of the raster
      {{47.1101, 9.5}, std::nullopt},     // just north of it
      {{-47.1, -170.0}, std::nullopt},
  };
  std::vector<GeoPoint> points;
  for (const auto& c : cases) points.push_back(c.point);
  const auto elevations = sample(rasters, points);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(elevations[i].has_value(), cases[i].expected_m.has_value()) << i;
    if (cases[i].expected_m) {
      EXPECT_NEAR(*elevations[i], *cases[i].expected_m, 1e-3) << i;
    }
  }
}

TEST(ElevationRasters, ValueEncodingsOfTheBandAreUndone) {
  struct Case {
    std::string label;
    GDALDataType type;
    double scale;
    double offset;
    std::string unit;
    double metres_per_unit;
    double tolerance_m;  // integer pixels are rounded to whole steps
  };
  // Int16 with scale 0.1 and offset 400 stores (height - 400) / 0.1, so rounding to a whole step
  // is off by up to 0.05 m; UInt16 whole metres are off by up to 0.5 m. Feet are multiplied by
  // 0.3048, and an empty unit with factor 1 is expected to come back as metres.
  const Case cases[] = {
      {"decimetres above 400 m in Int16", GDT_Int16, 0.1, 400.0, "m", 1.0, 0.05 + 1e-3},
      {"feet in Float32", GDT_Float32, 1.0, 0.0, "ft", 0.3048, 1e-3},
      {"whole metres in UInt16", GDT_UInt16, 1.0, 0.0, "", 1.0, 0.5 + 1e-3},
  };
  const ScratchDir dir;
  for (const auto& c : cases) {
    RasterDescription raster = plane_around_vaduz();
    raster.type = c.type;
    raster.scale = c.scale;
    raster.offset = c.offset;
    raster.unit = c.unit;
    raster.metres_per_unit = c.metres_per_unit;
    write_raster(dir.file("encoded.tif"), raster);
    ElevationRasters rasters = open_rasters({dir.file("encoded.tif")});
    const GeoPoint point{47.1012345, 9.5054321};
    const auto elevation = sample(rasters, {point})[0];
    ASSERT_TRUE(elevation.has_value()) << c.label;
    EXPECT_NEAR(*elevation, tilted_plane_m(point.lon, point.lat), c.tolerance_m) << c.label;
  }
}

TEST(ElevationRasters, NodataPixelsGiveNoValueAndDropOutOfTheirNeighbours) {
  const ScratchDir dir;
  RasterDescription raster = plane_around_vaduz();
  // Pixel column 10, row 10 holds the nodata value -9999.
  raster.nodata = -9999.0;
  raster.nodata_pixels = {{10, 10}};
  write_raster(dir.file("holes.tif"), raster);
  ElevationRasters rasters = open_rasters({dir.file("holes.tif")});
  const auto centre_lon = [](int column) { return 9.49 + (column + 0.5) * kPixelDeg; };
  const auto centre_lat = [](int row) { return 47.11 - (row + 0.5) * kPixelDeg; };
  const std::vector<GeoPoint> points = {
      {centre_lat(10), centre_lon(10)},                     // on the nodata pixel
      {centre_lat(10), centre_lon(10) + 0.45 * kPixelDeg},  // still inside it, near its east side
      // In pixel (11, 10), 30 % of the way back towards the hole's centre: the
      // hole would weigh 0.3, so the value is the remaining centre's alone.
      {centre_lat(10), centre_lon(11) - 0.3 * kPixelDeg},
      {centre_lat(12), centre_lon(12)},  // two pixels away: untouched
  };
  const auto elevations = sample(rasters, points);
  // A position inside a nodata pixel has no value, even though valid neighbours are near.
  EXPECT_FALSE(elevations[0].has_value());
  EXPECT_FALSE(elevations[1].has_value());
  ASSERT_TRUE(elevations[2].has_value());
  EXPECT_NEAR(*elevations[2], tilted_plane_m(centre_lon(11), centre_lat(10)), 1e-3);
  ASSERT_TRUE(elevations[3].has_value());
  EXPECT_NEAR(*elevations[3], tilted_plane_m(points[3].lon, points[3].lat), 1e-3);
}

// West raster: longitude 9.49 to 9.50 at 100 m, with one nodata pixel.
// East raster: longitude 9.495 to 9.51 at 200 m. They overlap from 9.495 to 9.50.
TEST(ElevationRasters, TheFirstRasterListedWinsWhereTheyOverlapAndOthersFillItsGaps) {
  const ScratchDir dir;
  RasterDescription west = plane_around_vaduz();
  // Width 20 at 0.0005° covers 9.49 to 9.50; the east raster's 30 pixels cover 9.495 to 9.51.
  west.width = 20;
  west.elevation_m = [](double, double) { return 100.0; };
  west.nodata = -1.0;
  west.nodata_pixels = {{15, 20}};  // centre 9.49775, 47.09975
  write_raster(dir.file("west.tif"), west);
  RasterDescription east = plane_around_vaduz();
  east.width = 30;
  east.geotransform[0] = 9.495;
  east.elevation_m = [](double, double) { return 200.0; };
  write_raster(dir.file("east.tif"), east);

  const std::vector<GeoPoint> points = {
      {47.1, 9.492},        // west only
      {47.1, 9.4975},       // both
      {47.1, 9.505},        // east only
      {47.09975, 9.49775},  // both, on the west raster's nodata pixel
      {47.2, 9.5},          // neither
  };
  ElevationRasters west_first = open_rasters({dir.file("west.tif"), dir.file("east.tif")});
  // With west first, the overlap point gives 100 m, while the west nodata pixel falls through to
  // the east raster's 200 m.
  EXPECT_THAT(sample(west_first, points),
              testing::ElementsAre(std::optional<float>(100.0f), std::optional<float>(100.0f),
                                   std::optional<float>(200.0f), std::optional<float>(200.0f), std::nullopt));
  ElevationRasters east_first = open_rasters({dir.file("east.tif"), dir.file("west.tif")});
  // With east first, only the point the east raster does not cover gives 100 m; the nodata point
  // is 200 m in both orders.
  EXPECT_THAT(sample(east_first, points),
              testing::ElementsAre(std::optional<float>(100.0f), std::optional<float>(200.0f),
                                   std::optional<float>(200.0f), std::optional<float>(200.0f), std::nullopt));
}

// Lets shared_ptr release transformations through OGRCoordinateTransformation::DestroyCT.
struct CoordinateTransformDeleter {
  void operator()(OGRCoordinateTransformation* transform) const {
    OGRCoordinateTransformation::DestroyCT(transform);
  }
};

// The plane of plane_around_vaduz() resampled onto a 30 m grid in UTM zone 32
// north: each pixel holds the plane's value at its centre's longitude/latitude.
RasterDescription plane_in_utm() {
  OGRSpatialReference wgs84;
  wgs84.SetWellKnownGeogCS("WGS84");
  // Traditional GIS order makes Transform take longitude as x and latitude as y, in both
  // directions.
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRSpatialReference utm;
  utm.importFromEPSG(32632);
  utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  auto to_utm = std::shared_ptr<OGRCoordinateTransformation>(OGRCreateCoordinateTransformation(&wgs84, &utm),
                                                             CoordinateTransformDeleter{});
  auto to_wgs84 = std::shared_ptr<OGRCoordinateTransformation>(
      OGRCreateCoordinateTransformation(&utm, &wgs84), CoordinateTransformDeleter{});
  // Becomes the UTM easting and northing of 9.5, 47.1 after Transform.
  double easting = 9.5;
  double northing = 47.1;
  if (!to_utm || !to_wgs84 || !to_utm->Transform(1, &easting, &northing)) throw std::runtime_error("no UTM");
  RasterDescription raster;
  raster.width = 100;
  raster.height = 100;
  // 100 pixels of 30 m, north-up with a negative row step, span ±1500 m around the rounded
  // projected point.
  raster.geotransform = {std::round(easting) - 1500.0, 30.0, 0.0, std::round(northing) + 1500.0, 0.0, -30.0};
  raster.crs = "EPSG:32632";
  // The copied shared_ptr keeps the reverse transform alive as long as the description.
  raster.elevation_m = [to_wgs84](double x, double y) {
    double lon = x;
    double lat = y;
    if (!to_wgs84->Transform(1, &lon, &lat)) throw std::runtime_error("UTM point not transformable");
    return tilted_plane_m(lon, lat);
  };
  return raster;
}

TEST(ElevationRasters, RastersInOtherCoordinateSystemsGiveTheSameElevations) {
  const ScratchDir dir;
  struct Case {
    std::string label;
    RasterDescription raster;
    double tolerance_m;
  };
  // Over a 30 m pixel the UTM grid is as good as affine in degrees, so
  // bilinear interpolation of the resampled plane stays within millimetres.
  const Case cases[] = {
      {"WGS84 degrees", plane_around_vaduz("EPSG:4326"), 1e-3},
      {"ETRS89 degrees", plane_around_vaduz("EPSG:4258"), 0.05},
      {"UTM zone 32N metres", plane_in_utm(), 0.01},
      {"WGS84 with EGM96 heights", plane_around_vaduz("EPSG:4326+5773"), 1e-3},
  };
  const std::vector<GeoPoint> points = {
      {47.1, 9.5}, {47.1012345, 9.5054321}, {47.092, 9.491}, {47.108, 9.508}};
  for (const auto& c : cases) {
    write_raster(dir.file("crs.tif"), c.raster);
    ElevationRasters rasters = open_rasters({dir.file("crs.tif")});
    const auto elevations = sample(rasters, points);
    for (std::size_t i = 0; i < points.size(); ++i) {
      ASSERT_TRUE(elevations[i].has_value()) << c.label << " point " << i;
      EXPECT_NEAR(*elevations[i], tilted_plane_m(points[i].lon, points[i].lat), c.tolerance_m)
          << c.label << " point " << i;
    }
  }
}

TEST(ElevationRasters, ARasterWithoutCoordinateSystemIsReadAsDegreesWhenItsExtentAllows) {
  const ScratchDir dir;
  write_raster(dir.file("bare.tif"), plane_around_vaduz(""));
  std::vector<std::string> progress;
  ElevationRasters rasters = open_rasters({dir.file("bare.tif")}, &progress);
  EXPECT_THAT(progress, testing::Contains(testing::AllOf(testing::HasSubstr(dir.file("bare.tif").string()),
                                                         testing::HasSubstr("read as WGS84 degrees"))));
  const auto elevation = sample(rasters, {{47.1, 9.5}})[0];
  ASSERT_TRUE(elevation.has_value());
  // 500 m is the plane's height at 47.1, 9.5, which is also node 1 of the DEM climb.
  EXPECT_NEAR(*elevation, 500.0, 1e-3);
}

TEST(ElevationRasters, UnusableRastersAreRefusedNamingTheFile) {
  const ScratchDir dir;
  RasterDescription rotated = plane_around_vaduz();
  // A non-zero rotation term in the geotransform.
  rotated.geotransform[2] = 0.0001;
  write_raster(dir.file("rotated.tif"), rotated);
  RasterDescription metres_without_crs = plane_in_utm();
  metres_without_crs.crs = "";
  write_raster(dir.file("bare-metres.tif"), metres_without_crs);
  std::ofstream(dir.file("garbage.tif")) << "not a raster at all";

  struct Case {
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {"missing.tif", "No such file"},
      {"garbage.tif", "not recognized as a supported file format"},
      {"rotated.tif", "rotated or sheared"},
      {"bare-metres.tif", "no coordinate reference system and its extent"},
  };
  for (const auto& c : cases) {
    const std::vector<std::filesystem::path> files = {dir.file(c.file)};
    auto rasters = ElevationRasters::open(files);
    ASSERT_FALSE(rasters) << c.file;
    // Every refusal starts with the same prefix naming the file, followed by the reason.
    EXPECT_THAT(rasters.error().to_string(),
                testing::StartsWith("open elevation raster " + dir.file(c.file).string() + ": "))
        << c.file;
    EXPECT_THAT(rasters.error().to_string(), testing::HasSubstr(c.reason)) << c.file;
  }
}

}  // namespace
}  // namespace graph_build

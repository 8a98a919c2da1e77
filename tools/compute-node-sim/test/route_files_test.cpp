// Routes read from GPX and JSON files written by the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <compute_node_sim/route_files.hpp>
#include <filesystem>
#include <fstream>

namespace compute_node_sim {
namespace {

using testing::HasSubstr;

// Each test gets its own fresh temporary directory for the files it writes, removed with all its
// contents afterwards.
class RouteFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of a std::string
    // rather than a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "compute-node-sim-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, const std::string& text) const {
    const auto path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the reader opens the file.
    std::ofstream(path) << text;
    return path;
  }

  std::filesystem::path dir_;
};

// Exact equality is expected because each value is parsed from the same decimal text as the
// literal. ASSERT on the size keeps the indexing below in range.
void expect_positions(const std::vector<LatLon>& positions, const std::vector<LatLon>& expected) {
  ASSERT_EQ(positions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(positions[i].lat, expected[i].lat) << i;
    EXPECT_EQ(positions[i].lon, expected[i].lon) << i;
  }
}

TEST_F(RouteFiles, GpxTrackPointsInOrder) {
  // Both quote styles, attributes in any order, self-closing points, and
  // waypoints (<wpt>) and <trkptExtension> tags that are not track points.
  const auto path = write("drive.gpx", R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test">
  <wpt lat="1.0" lon="1.0"><name>home</name></wpt>
  <trk><name>to work</name><trkseg>
    <trkpt lat="47.1400" lon="9.5200"><ele>455</ele><time>2024-05-01T08:00:00Z</time></trkpt>
    <trkpt lon='9.5210' lat='47.1410'/>
    <trkptExtension lat="0" lon="0"/>
    <trkpt
       lat = "47.1420"  lon="9.5230" ></trkpt>
  </trkseg></trk>
</gpx>
)");
  // Only <trkpt> elements count, in file order: the waypoint and the <trkptExtension> tag are
  // skipped, and spaces around '=' are allowed.
  const auto positions = read_gpx_route(path);
  ASSERT_TRUE(positions) << positions.error().to_string();
  expect_positions(*positions, {{47.14, 9.52}, {47.141, 9.521}, {47.142, 9.523}});
}

TEST_F(RouteFiles, MalformedGpxIsRejectedNamingTheFile) {
  // An unquoted attribute value counts as a missing lat/lon, and a truncated tag is reported as
  // not closed.
  const std::pair<const char*, const char*> cases[] = {
      {R"(<kml><trkpt lat="1" lon="2"/></kml>)", "no <gpx> element"},
      {R"(<gpx><trk><trkseg></trkseg></trk></gpx>)", "no track points"},
      {R"(<gpx><trkpt lat="47.1"/></gpx>)", "track point 1 has no lat and lon"},
      {R"(<gpx><trkpt lat="47.1" lon="9.5"/><trkpt lat="forty" lon="9.5"/></gpx>)", "track point 2"},
      {R"(<gpx><trkpt lat="95.0" lon="9.5"/></gpx>)", "not degrees"},
      {R"(<gpx><trkpt lat="47.1" lon=9.5/></gpx>)", "has no lat and lon"},
      {R"(<gpx><trkpt lat="47.1" lon="9.5")", "not closed"},
  };
  // The counter gives each case its own file name, so the check that the error names the file
  // cannot match an earlier case's file.
  int n = 0;
  for (const auto& [text, message] : cases) {
    const auto path = write("bad" + std::to_string(++n) + ".gpx", text);
    const auto positions = read_gpx_route(path);
    ASSERT_FALSE(positions) << text;
    EXPECT_THAT(positions.error().to_string(), HasSubstr(path.string())) << text;
    EXPECT_THAT(positions.error().to_string(), HasSubstr(message)) << text;
  }
}

// Entries may mix [lat, lon] pairs and objects with lat/lon keys; extra keys such as "name" are
// ignored and integers are accepted.
TEST_F(RouteFiles, JsonPairsAndObjects) {
  const auto path =
      write("drive.json", R"([[47.14, 9.52], {"lat": 47.141, "lon": 9.521, "name": "x"}, [47, 9]])");
  const auto positions = read_json_route(path);
  ASSERT_TRUE(positions) << positions.error().to_string();
  expect_positions(*positions, {{47.14, 9.52}, {47.141, 9.521}, {47.0, 9.0}});
}

TEST_F(RouteFiles, MalformedJsonIsRejectedNamingTheFile) {
  // Positions with three numbers, string values or other key names are all rejected. An
  // out-of-range value is quoted back in the message, with 190.0 printed as 190.
  const std::pair<const char*, const char*> cases[] = {
      {R"([[47.14, 9.52],)", "parse error"},
      {R"({"lat": 47.14, "lon": 9.52})", "expected an array"},
      {R"([])", "no positions"},
      {R"([[47.14, 9.52], [47.15]])", "position 2"},
      {R"([[47.14, 9.52, 3]])", "position 1"},
      {R"([{"lat": "47.14", "lon": 9.52}])", "position 1"},
      {R"([{"latitude": 47.14, "longitude": 9.52}])", "position 1"},
      {R"([[47.14, 9.52], [47.15, 190.0]])", "position 2 (47.15, 190)"},
  };
  int n = 0;
  for (const auto& [text, message] : cases) {
    const auto path = write("bad" + std::to_string(++n) + ".json", text);
    const auto positions = read_json_route(path);
    ASSERT_FALSE(positions) << text;
    EXPECT_THAT(positions.error().to_string(), HasSubstr(path.string())) << text;
    EXPECT_THAT(positions.error().to_string(), HasSubstr(message)) << text;
  }
}

// A missing file's error carries the system's reason text; a directory, which the JSON reader
// cannot read as a file, also fails and names the path.
TEST_F(RouteFiles, UnreadableFilesNameTheFileAndTheReason) {
  const auto missing = dir_ / "missing.gpx";
  const auto gpx = read_gpx_route(missing);
  ASSERT_FALSE(gpx);
  EXPECT_THAT(gpx.error().to_string(), HasSubstr(missing.string()));
  EXPECT_THAT(gpx.error().to_string(), HasSubstr("No such file"));
  const auto json = read_json_route(dir_);  // a directory
  ASSERT_FALSE(json);
  EXPECT_THAT(json.error().to_string(), HasSubstr(dir_.string()));
}

}  // namespace
}  // namespace compute_node_sim

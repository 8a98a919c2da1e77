/*
 * Checks how raster heights reach the routing graph, from the in-memory merge of node heights with
 * edge tags up to the graph-build executable's exit status and summary. apply_node_elevations is
 * driven directly with hand-made nodes and edges. The other tests share build_climb, which writes
 * a small OSM road and the plane raster, imports, applies the rasters, writes the binary graph and
 * maps it back, so assertions see stored values. The energy test recomputes each edge's
 * consumption from the EvProfile fields, and the last two tests run the built binary through a
 * shell and read its stderr.
 */
#include <graph_build/dem_elevation.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>
#include <tolvane_routing/router.hpp>

#include "raster_fixtures.hpp"

namespace graph_build {
namespace {

using test_support::plane_around_vaduz;
using test_support::ScratchDir;
using test_support::write_raster;
using tolvane_routing::EdgeRecord;
using tolvane_routing::GraphDescription;
using tolvane_routing::MappedGraph;

using Elevations = std::optional<std::pair<float, float>>;

TEST(DemElevation, RasterValuesWinAndNoEdgeMixesTheTwoSources) {
  GraphDescription graph;
  // Five nodes whose indices match the positions in the per-node height vector passed to
  // apply_node_elevations below.
  graph.nodes.resize(5);
  // Builds one edge carrying its tagged elevations (from, to), or none; all other edge fields keep
  // their defaults.
  const auto edge = [](std::uint32_t from, std::uint32_t to, Elevations tagged) {
    tolvane_routing::GraphEdge e;
    e.from = from;
    e.to = to;
    e.elevation_m = tagged;
    return e;
  };
  graph.edges = {
      edge(0, 1, {{1.0f, 2.0f}}),  // both ends in a raster: the tags are overwritten
      edge(1, 2, {{3.0f, 4.0f}}),  // one end only: no elevation rather than a mixed one
      edge(2, 3, {{5.0f, 6.0f}}),  // no raster at either end: the tags stay
      edge(3, 2, std::nullopt),    // ... and no tags stay no elevation
      edge(0, 4, std::nullopt),    // raster values, the head above the storable range
      edge(1, 0, std::nullopt),    // the reverse direction, tail first
  };
  // Node 0 has 100 m, node 1 has -5 m (below sea level), nodes 2 and 3 have no raster value, and
  // node 4 has 7000 m, which is above the highest storable height.
  const std::vector<std::optional<float>> nodes = {100.0f, -5.0f, std::nullopt, std::nullopt, 7000.0f};

  // The edges are changed in place; the returned stats count nodes and edges, not individual
  // values.
  const DemElevationStats stats = apply_node_elevations(graph, nodes);

  EXPECT_EQ(graph.edges[0].elevation_m, Elevations({100.0f, 0.0f}));  // below sea level is stored as 0 m
  EXPECT_EQ(graph.edges[1].elevation_m, std::nullopt);
  EXPECT_EQ(graph.edges[2].elevation_m, Elevations({5.0f, 6.0f}));
  EXPECT_EQ(graph.edges[3].elevation_m, std::nullopt);
  // 7000 m is clamped to kHighestStoredElevationM, just as node 1's -5 m becomes 0 m.
  EXPECT_EQ(graph.edges[4].elevation_m, Elevations({100.0f, kHighestStoredElevationM}));
  EXPECT_EQ(graph.edges[5].elevation_m, Elevations({0.0f, 100.0f}));
  // Nodes 0, 1 and 4 have values and nodes 2 and 3 do not; nodes 1 and 4 were clamped.
  EXPECT_EQ(stats.nodes_with_elevation, 3u);
  EXPECT_EQ(stats.nodes_without_elevation, 2u);
  EXPECT_EQ(stats.nodes_clamped, 2u);
  // Raster elevations went to 0→1, 0→4 and 1→0, and only 2→3 kept its tags; 1→2 and 3→2 are
  // counted in neither total.
  EXPECT_EQ(stats.edges_with_raster_elevation, 3u);
  EXPECT_EQ(stats.edges_with_tag_elevation, 1u);
}

// A secondary road climbing north over the plane raster (longitude 9.49 to
// 9.51, latitude 47.09 to 47.11), and one more road far outside it:
//
//   8 ── 9     47.300   outside, tagged ele=300 and ele=320
//   5          47.200   outside
//   │
//   4          47.103   532 m
//   3          47.102   522 m  (at 9.501, 2 m higher for the step east)
//   2          47.101   510 m  tagged ele=999, which the raster overrides
//   1          47.100   500 m
constexpr const char* kClimb = R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="test">
  <node id="1" version="1" lat="47.100" lon="9.500"/>
  <node id="2" version="1" lat="47.101" lon="9.500"><tag k="ele" v="999"/></node>
  <node id="3" version="1" lat="47.102" lon="9.501"/>
  <node id="4" version="1" lat="47.103" lon="9.501"/>
  <node id="5" version="1" lat="47.200" lon="9.501"/>
  <node id="8" version="1" lat="47.300" lon="9.500"><tag k="ele" v="300"/></node>
  <node id="9" version="1" lat="47.300" lon="9.501"><tag k="ele" v="320"/></node>
  <way id="10" version="1">
    <nd ref="1"/><nd ref="2"/><nd ref="3"/><nd ref="4"/><nd ref="5"/>
    <tag k="highway" v="secondary"/>
  </way>
  <way id="11" version="1">
    <nd ref="8"/><nd ref="9"/>
    <tag k="highway" v="secondary"/>
  </way>
</osm>
)";

// Linear scan from an OSM node id to the mapped graph's node index; throws when no node has that
// id, so a missing node ends the test with its id.
std::uint32_t node_of(const MappedGraph& graph, std::int64_t osm_id) {
  for (std::uint32_t n = 0; n < graph.node_count(); ++n) {
    if (graph.osm_node_id(n) == osm_id) return n;
  }
  throw std::runtime_error("no node with OSM id " + std::to_string(osm_id));
}

// Returns the record of the first edge found from one OSM node to another, throwing when the two
// are not joined in that direction.
EdgeRecord edge_between(const MappedGraph& graph, std::int64_t from, std::int64_t to) {
  const auto edge = graph.first_edge_between(node_of(graph, from), node_of(graph, to));
  if (!edge) throw std::runtime_error("no edge " + std::to_string(from) + " → " + std::to_string(to));
  return graph.edge(*edge);
}

// Runs the whole build in order: the raster must open before its heights are applied to the
// imported graph, and the graph is written and reopened so tests read the stored values. Any
// failing step throws its error text. The apply stats go out through `stats` because the return
// value is the mapped graph.
MappedGraph build_climb(const ScratchDir& dir, DemElevationStats& stats) {
  std::ofstream(dir.file("climb.osm")) << kClimb;
  write_raster(dir.file("plane.tif"), plane_around_vaduz());
  const std::vector<std::filesystem::path> files = {dir.file("plane.tif")};
  auto rasters = ElevationRasters::open(files);
  if (!rasters) throw std::runtime_error(rasters.error().to_string());
  auto imported = import_osm(dir.file("climb.osm"), {"LI"});
  if (!imported) throw std::runtime_error(imported.error().to_string());
  auto applied = apply_dem_elevations(imported->graph, *rasters);
  if (!applied) throw std::runtime_error(applied.error().to_string());
  stats = *applied;
  if (auto written = tolvane_routing::write_graph(imported->graph, dir.file("climb.bin")); !written) {
    throw std::runtime_error(written.error().to_string());
  }
  auto graph = MappedGraph::open(dir.file("climb.bin"));
  if (!graph) throw std::runtime_error(graph.error().to_string());
  return std::move(*graph);
}

TEST(DemElevation, NodesTakeThePlanesHeightAndOutsideNodesAreCounted) {
  const ScratchDir dir;
  DemElevationStats stats;
  const MappedGraph graph = build_climb(dir, stats);

  // Nodes 1 to 4 lie on the plane; 5, 8 and 9 lie north of its 47.11 edge.
  EXPECT_EQ(stats.nodes_with_elevation, 4u);
  EXPECT_EQ(stats.nodes_without_elevation, 3u);  // 5, 8 and 9
  // Each road segment is stored in both directions: 1↔2, 2↔3 and 3↔4 make six raster edges, and
  // 8↔9 makes the two tag edges. 4↔5 gets neither, because node 5 has no raster value and the
  // heights are not mixed.
  EXPECT_EQ(stats.edges_with_raster_elevation, 6u);
  EXPECT_EQ(stats.edges_with_tag_elevation, 2u);

  struct Case {
    std::int64_t from;
    std::int64_t to;
    std::optional<std::pair<float, float>> elevation_m;
  };
  const Case cases[] = {
      {1, 2, {{500.0f, 510.0f}}}, {2, 1, {{510.0f, 500.0f}}}, {2, 3, {{510.0f, 522.0f}}},
      {3, 4, {{522.0f, 532.0f}}}, {4, 3, {{532.0f, 522.0f}}}, {4, 5, std::nullopt},
      {5, 4, std::nullopt},       {8, 9, {{300.0f, 320.0f}}}, {9, 8, {{320.0f, 300.0f}}},
  };
  for (const auto& c : cases) {
    const EdgeRecord edge = edge_between(graph, c.from, c.to);
    // Stops before reading elev_from_m and elev_to_m when the presence flag differs, since those
    // fields mean nothing without it.
    ASSERT_EQ(edge.has_elevation, c.elevation_m.has_value()) << c.from << " → " << c.to;
    if (c.elevation_m) {
      // The file keeps decimetres; the plane is exact to far better than that.
      EXPECT_FLOAT_EQ(edge.elev_from_m, c.elevation_m->first) << c.from << " → " << c.to;
      EXPECT_FLOAT_EQ(edge.elev_to_m, c.elevation_m->second) << c.from << " → " << c.to;
    }
  }
}

TEST(DemElevation, RouteEnergyFollowsTheProfileFormulaOverTheRasterHeights) {
  const ScratchDir dir;
  DemElevationStats stats;
  const MappedGraph graph = build_climb(dir, stats);
  const auto ev = tolvane_routing::EvProfile::from_config({});
  // The route search takes the profile variant, while the hand formula reads the EvProfile fields
  // directly.
  const tolvane_routing::RoutingProfile profile = ev;

  // By hand: base + climb or regeneration + air, at the secondary class speed (no posted limit).
  const float v = ev.class_speed_kmh(6) / 3.6f;
  // Mass times 9.81 gives newtons, so multiplying by metres gives joules, and dividing by 3600
  // gives Wh. A climb is divided by motor_efficiency and scaled by uphill_energy_factor; a descent
  // is multiplied by regen_efficiency and scaled by downhill_energy_factor, which makes the term
  // negative. Base consumption per km and the air term at speed v are then added, the total is
  // floored at 0.1 Wh and multiplied by energy_scale.
  const auto edge_energy_wh = [&](float length_m, float rise_m) {
    const float weight_wh_per_m = ev.vehicle_mass_kg * 9.81f;
    const float elevation_wh = rise_m > 0.0f ? rise_m * weight_wh_per_m / (ev.motor_efficiency * 3600.0f) *
                                                   static_cast<float>(ev.uphill_energy_factor)
                                             : rise_m * weight_wh_per_m * ev.regen_efficiency / 3600.0f *
                                                   static_cast<float>(ev.downhill_energy_factor);
    const float energy = length_m / 1000.0f * ev.base_consumption_wh_per_km + elevation_wh +
                         length_m * (v * (ev.aero_factor * v)) / 3600.0f;
    return std::max(energy, 0.1f) * static_cast<float>(ev.energy_scale);
  };

  struct Case {
    std::int64_t from;
    std::int64_t to;
    std::vector<std::int64_t> path;
    std::vector<float> rises_m;
  };
  // Rises follow the climb's heights: 500→510→522→532 gives 10, 12 and 10 m, and the reverse route
  // gives the negatives.
  const Case cases[] = {
      {1, 4, {1, 2, 3, 4}, {10.0f, 12.0f, 10.0f}},
      {4, 1, {4, 3, 2, 1}, {-10.0f, -12.0f, -10.0f}},
  };
  for (const auto& c : cases) {
    const auto route = tolvane_routing::find_route_with_approach(
        graph, node_of(graph, c.from), node_of(graph, c.to), profile, 100000, std::nullopt);
    ASSERT_TRUE(route.has_value()) << c.from << " → " << c.to;
    std::vector<std::int64_t> path;
    for (const std::uint32_t node : route->nodes) path.push_back(graph.osm_node_id(node));
    // The path must match before its edges are paired with rises_m by index.
    ASSERT_EQ(path, c.path);

    double route_wh = 0.0;
    double expected_wh = 0.0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      const EdgeRecord edge = edge_between(graph, path[i], path[i + 1]);
      // Sums the profile's own per-edge energy, so the comparison is with the hand formula, not
      // with route cost.
      route_wh += ev.compute_energy_inline(edge);
      expected_wh += edge_energy_wh(edge.length_m, c.rises_m[i]);
    }
    EXPECT_NEAR(route_wh, expected_wh, 1e-3) << c.from << " → " << c.to;
  }
}

// ---- The graph-build executable ----

std::pair<int, std::string> run_graph_build(const std::string& arguments,
                                            const std::filesystem::path& stderr_file) {
  // GRAPH_BUILD_BINARY is the path to the built executable; stderr is redirected into a file
  // because std::system returns only the status.
  const std::string command =
      std::string(GRAPH_BUILD_BINARY) + " " + arguments + " 2>" + stderr_file.string();
  const int status = std::system(command.c_str());
  std::ifstream file(stderr_file);
  std::stringstream text;
  text << file.rdbuf();
  // The exit code when the process exited normally, and -1 when it was killed by a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

TEST(GraphBuildDem, SummaryCountsNodesWithoutElevation) {
  const ScratchDir dir;
  std::ofstream(dir.file("climb.osm")) << kClimb;
  write_raster(dir.file("plane.tif"), plane_around_vaduz());
  const auto output = dir.file("climb.bin");
  const auto [status, text] = run_graph_build(dir.file("climb.osm").string() + " --out " + output.string() +
                                                  " --country LI --dem " + dir.file("plane.tif").string(),
                                              dir.file("stderr.txt"));
  EXPECT_EQ(status, 0) << text;
  EXPECT_THAT(text, testing::HasSubstr("graph-build: elevation raster " + dir.file("plane.tif").string()));
  // These counts must agree with the stats that build_climb checks in-process: 4 and 3 nodes, and
  // 6 and 2 edges.
  EXPECT_THAT(text, testing::HasSubstr("1: 4 nodes with elevation, 3 outside every raster or on nodata"));
  EXPECT_THAT(text, testing::HasSubstr("6 from rasters, 2 from ele tags"));
  const auto graph = MappedGraph::open(output);
  ASSERT_TRUE(graph.has_value());
  // The written file carries the raster heights, not only the summary.
  EXPECT_TRUE(edge_between(*graph, 1, 2).has_elevation);
}

TEST(GraphBuildDem, UnusableRastersStopTheBuildBeforeAnyOutput) {
  const ScratchDir dir;
  std::ofstream(dir.file("climb.osm")) << kClimb;
  std::ofstream(dir.file("broken.tif")) << "II*\0 truncated";
  write_raster(dir.file("plane.tif"), plane_around_vaduz());
  const auto output = dir.file("climb.bin");
  struct Case {
    std::string dem_arguments;
    std::filesystem::path named;
  };
  // The second case lists a valid raster first and the missing one through the --dem= form, so one
  // bad file stops the build even after a good one has opened.
  const Case cases[] = {
      {"--dem " + dir.file("broken.tif").string(), dir.file("broken.tif")},
      {"--dem " + dir.file("plane.tif").string() + " --dem=" + dir.file("missing.hgt").string(),
       dir.file("missing.hgt")},
  };
  for (const auto& c : cases) {
    const auto [status, text] =
        run_graph_build(dir.file("climb.osm").string() + " --out " + output.string() + " " + c.dem_arguments,
                        dir.file("stderr.txt"));
    // Exit status 1 for a raster that fails to open, and no output file is created.
    EXPECT_EQ(status, 1) << text;
    EXPECT_THAT(text, testing::HasSubstr("Error: open elevation raster " + c.named.string() + ": ")) << text;
    EXPECT_FALSE(std::filesystem::exists(output)) << c.dem_arguments;
  }
  const auto [usage_status, usage_text] = run_graph_build(
      dir.file("climb.osm").string() + " --out " + output.string() + " --dem", dir.file("stderr.txt"));
  // A bare --dem at the end is a usage error with exit status 2, separate from the status 1 for a
  // raster that fails.
  EXPECT_EQ(usage_status, 2);
  EXPECT_THAT(usage_text, testing::HasSubstr("a value is required for --dem"));
}

}  // namespace
}  // namespace graph_build

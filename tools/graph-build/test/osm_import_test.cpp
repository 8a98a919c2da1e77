/*
 * Exercises the OpenStreetMap import from end to end. Each test writes or finds an OSM input, runs
 * import_osm on it, writes the graph to graph.bin in a temporary directory and maps it back as a
 * MappedGraph, then checks nodes, edges, tags, junctions and turn restrictions. A small hand-drawn
 * fixture pins exact counts and tag mappings. Parameterised cases over real extracts check broader
 * plausibility: size, connectivity, names and road distance against straight-line distance. Those
 * cases skip when the data directory lacks the files.
 */
#include <graph_build/osm_import.hpp>

#include <filesystem>
#include <fstream>
#include <queue>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tolvane_routing/graph.hpp>

namespace graph_build {
namespace {

using tolvane_routing::MappedGraph;

// Owns a fresh directory under the system temp path and deletes it with all its contents on
// destruction, so each test's graph.bin and fixture files never collide with another test's.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX inside this buffer in place, which is why a mutable
    // std::string is handed over through data().
    std::string pattern = (std::filesystem::temp_directory_path() / "graph-build-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs import, write and map in that order and throws runtime_error carrying the library's error
// text at the first step that fails, so a broken step fails the test with its reason. The country
// is the only import option passed; the boundary test leaves it empty and expects countries to
// come from boundaries instead.
MappedGraph import_and_open(const std::filesystem::path& input, const TempDir& dir, ImportResult* result = nullptr,
                            const std::string& country = "") {
  auto imported = import_osm(input, {country});
  if (!imported) throw std::runtime_error(imported.error().to_string());
  auto written = tolvane_routing::write_graph(imported->graph, dir.file("graph.bin"));
  if (!written) throw std::runtime_error(written.error().to_string());
  auto graph = MappedGraph::open(dir.file("graph.bin"));
  if (!graph) throw std::runtime_error(graph.error().to_string());
  // The move happens only after write_graph has already read imported->graph, so moving earlier
  // would write an empty or moved-from graph.
  if (result != nullptr) *result = std::move(*imported);
  return std::move(*graph);
}

// Linear scan over all nodes, fine for test-sized graphs. It throws rather than returning a
// sentinel, so asking for a node the import dropped (such as footway-only node 9) fails loudly.
std::uint32_t node_of(const MappedGraph& graph, std::int64_t osm_id) {
  for (std::uint32_t n = 0; n < graph.node_count(); ++n) {
    if (graph.osm_node_id(n) == osm_id) return n;
  }
  throw std::runtime_error("no node with OSM id " + std::to_string(osm_id));
}

// Edges are directed, so a nullopt here means no edge runs from `from` to `to`; the one-way checks
// rely on asking both directions.
std::optional<tolvane_routing::EdgeRecord> edge_between(const MappedGraph& graph, std::int64_t from, std::int64_t to) {
  const auto edge = graph.first_edge_between(node_of(graph, from), node_of(graph, to));
  if (!edge) return std::nullopt;
  return graph.edge(*edge);
}

//        6 ─(private service)─ 4
//                              │ one-way 2 → 4
//   1 ── 2 ── 3                 1-2 and 2-3 are two ways (no right turn 1-2 → 2-4)
//             ║ primary, oneway=-1 (5 → 3 only), 30 mph
//        7 ── 5 ── 8            roundabout 5 → 7 → 8 → 5; 7 is exit "12a"
//   9 ── 6 is a footway and stays out of the graph
constexpr const char* kFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="test">
  <node id="1" version="1" lat="47.1000" lon="9.5000"/>
  <node id="2" version="1" lat="47.1000" lon="9.5010"/>
  <node id="3" version="1" lat="47.1000" lon="9.5020"/>
  <node id="4" version="1" lat="47.1010" lon="9.5010"/>
  <node id="5" version="1" lat="47.0990" lon="9.5020"/>
  <node id="6" version="1" lat="47.1010" lon="9.5000"/>
  <node id="7" version="1" lat="47.0985" lon="9.5015">
    <tag k="highway" v="motorway_junction"/>
    <tag k="ref" v="12a"/>
  </node>
  <node id="8" version="1" lat="47.0985" lon="9.5025"/>
  <node id="9" version="1" lat="47.1020" lon="9.5000"/>
  <way id="10" version="1">
    <nd ref="1"/><nd ref="2"/>
    <tag k="highway" v="residential"/><tag k="name" v="Landstrasse"/><tag k="maxspeed" v="DE:urban"/>
  </way>
  <way id="11" version="1">
    <nd ref="2"/><nd ref="4"/>
    <tag k="highway" v="residential"/><tag k="oneway" v="yes"/>
  </way>
  <way id="12" version="1">
    <nd ref="3"/><nd ref="5"/>
    <tag k="highway" v="primary"/><tag k="oneway" v="-1"/><tag k="maxspeed" v="30 mph"/>
    <tag k="ref" v="28"/><tag k="toll" v="yes"/><tag k="lanes" v="2"/>
  </way>
  <way id="13" version="1">
    <nd ref="4"/><nd ref="6"/>
    <tag k="highway" v="service"/><tag k="access" v="private"/>
  </way>
  <way id="14" version="1">
    <nd ref="5"/><nd ref="7"/><nd ref="8"/><nd ref="5"/>
    <tag k="highway" v="tertiary"/><tag k="junction" v="roundabout"/>
  </way>
  <way id="15" version="1">
    <nd ref="9"/><nd ref="6"/>
    <tag k="highway" v="footway"/>
  </way>
  <way id="16" version="1">
    <nd ref="2"/><nd ref="3"/>
    <tag k="highway" v="residential"/><tag k="name" v="Landstrasse"/>
  </way>
  <relation id="100" version="1">
    <member type="way" ref="10" role="from"/>
    <member type="node" ref="2" role="via"/>
    <member type="way" ref="11" role="to"/>
    <tag k="type" v="restriction"/><tag k="restriction" v="no_right_turn"/>
  </relation>
  <relation id="101" version="1">
    <member type="way" ref="10" role="from"/>
    <member type="way" ref="11" role="via"/>
    <member type="way" ref="13" role="to"/>
    <tag k="type" v="restriction"/><tag k="restriction" v="no_left_turn"/>
  </relation>
</osm>
)";

TEST(OsmImport, TagMappingsOfASmallExtract) {
  const TempDir dir;
  std::ofstream(dir.file("fixture.osm")) << kFixture;
  ImportResult imported;
  const MappedGraph graph = import_and_open(dir.file("fixture.osm"), dir, &imported, "LI");

  EXPECT_EQ(graph.node_count(), 8u);  // the footway's far node is not a road node
  // 10 and 16: both ways; 11: one way; 12: reversed one way; 13: both ways; 14: 3 one-way segments.
  EXPECT_EQ(graph.edge_count(), 4u + 1u + 1u + 2u + 3u);

  // Way 11 is oneway=yes, so only 2→4 exists; way 12 is oneway=-1, so only 5→3 exists; the
  // roundabout follows its node order 5→7→8→5 and gets no reverse edges.
  EXPECT_TRUE(edge_between(graph, 2, 4).has_value());
  EXPECT_FALSE(edge_between(graph, 4, 2).has_value());
  EXPECT_TRUE(edge_between(graph, 5, 3).has_value());
  EXPECT_FALSE(edge_between(graph, 3, 5).has_value());
  EXPECT_TRUE(edge_between(graph, 5, 7).has_value());
  EXPECT_FALSE(edge_between(graph, 7, 5).has_value());

  const auto primary = *edge_between(graph, 5, 3);
  EXPECT_EQ(primary.road_class, "primary");
  // 30 mph × 1.609 ≈ 48.3 km/h, stored as 48.
  EXPECT_EQ(primary.maxspeed_kmh, 48);
  EXPECT_TRUE(primary.toll);
  EXPECT_EQ(primary.lanes, 2);
  EXPECT_EQ(graph.ref_label_utf8(primary.ref_idx), "28");
  EXPECT_EQ(primary.country, "LI");
  // Nodes 3 and 5 differ by 0.001° of latitude only, about 111.2 m on the Earth's surface.
  EXPECT_NEAR(primary.length_m, 111.2, 0.5);

  const auto street = *edge_between(graph, 1, 2);
  // DE:urban resolves to 50 km/h, and the edge from way 10 carries that way's name.
  EXPECT_EQ(street.maxspeed_kmh, 50);
  EXPECT_EQ(graph.name_label_utf8(street.name_idx), "Landstrasse");
  // access=private maps to access class 4, the same mapping osm_tags_test checks.
  EXPECT_EQ(edge_between(graph, 4, 6)->access, 4);

  // Every node on the roundabout way reports junction kind 1, while node 2, an ordinary crossing,
  // reports 0.
  for (const std::int64_t osm : {5, 7, 8}) EXPECT_EQ(graph.junction_kind(node_of(graph, osm)), 1) << osm;
  EXPECT_EQ(graph.junction_kind(node_of(graph, 2)), 0);
  // The exit label comes from the ref tag of the motorway_junction node 7, not from any way.
  EXPECT_EQ(graph.node_exit_ref_label_utf8(node_of(graph, 7)), "12a");

  // The via-node restriction becomes one forbidden pair; the via-way one cannot be written.
  const auto into_junction = graph.first_edge_between(node_of(graph, 1), node_of(graph, 2));
  const auto right_turn = graph.first_edge_between(node_of(graph, 2), node_of(graph, 4));
  const auto straight_on = graph.first_edge_between(node_of(graph, 2), node_of(graph, 3));
  // Relation 100 (from way 10, via node 2, to way 11, no_right_turn) becomes the single pair "edge
  // 1→2 then edge 2→4"; the other way out of node 2 stays allowed.
  EXPECT_TRUE(graph.is_forbidden_pair(*into_junction, *right_turn));
  EXPECT_FALSE(graph.is_forbidden_pair(*into_junction, *straight_on));
  EXPECT_EQ(graph.restriction_pairs().size(), 1u);
  // Both relations are counted as read, but relation 101 has a way as its via member and is
  // reported as skipped.
  EXPECT_EQ(imported.stats.restriction_relations, 2u);
  EXPECT_EQ(imported.stats.restrictions_used, 1u);
  EXPECT_EQ(imported.stats.restrictions_skipped, 1u);
}

// Turns the via-node restriction into only_straight_on towards way 16 (2–3). Every other edge
// leaving node 2 after arriving on 1→2 must then become a forbidden pair, including the U-turn
// back to 1.
TEST(OsmImport, OnlyTurnsForbidEveryOtherWayOn) {
  const TempDir dir;
  std::string fixture = kFixture;
  // The counts 13 and 39 are the exact lengths of "no_right_turn" and of the member element being
  // replaced; a wrong count would leave stray characters and break the XML.
  fixture.replace(fixture.find("no_right_turn"), 13, "only_straight_on");
  fixture.replace(fixture.find("<member type=\"way\" ref=\"11\" role=\"to\"/>"), 39,
                  "<member type=\"way\" ref=\"16\" role=\"to\"/>");
  std::ofstream(dir.file("fixture.osm")) << fixture;
  const MappedGraph graph = import_and_open(dir.file("fixture.osm"), dir);
  const auto into_junction = *graph.first_edge_between(node_of(graph, 1), node_of(graph, 2));
  EXPECT_TRUE(graph.is_forbidden_pair(into_junction, *graph.first_edge_between(node_of(graph, 2), node_of(graph, 4))));
  EXPECT_FALSE(graph.is_forbidden_pair(into_junction, *graph.first_edge_between(node_of(graph, 2), node_of(graph, 3))));
  // Turning back is not "straight on" either.
  EXPECT_TRUE(graph.is_forbidden_pair(into_junction, *graph.first_edge_between(node_of(graph, 2), node_of(graph, 1))));
  // The two pairs are 1→2 with 2→4 and 1→2 with 2→1. The via-way relation is still skipped, so it
  // adds none.
  EXPECT_EQ(graph.restriction_pairs().size(), 2u);
}

// Each failure mode must surface a readable reason: a missing file, truncated XML, a file holding
// a node but no ways, and a lowercase country code that is rejected although "LI" is accepted
// elsewhere.
TEST(OsmImport, UnreadableInputsFailWithTheirReason) {
  const TempDir dir;
  std::ofstream(dir.file("broken.osm")) << "<osm><node id=\"1\" lat=";
  std::ofstream(dir.file("paths.osm")) << R"(<osm version="0.6"><node id="1" lat="1" lon="1"/></osm>)";
  struct Case {
    std::filesystem::path input;
    std::string country;
    std::string fragment;
  };
  const Case cases[] = {
      {dir.file("missing.osm.pbf"), "", "is not a readable file"},
      {dir.file("broken.osm"), "", "read OpenStreetMap data from"},
      {dir.file("paths.osm"), "", "holds no roads"},
      {dir.file("paths.osm"), "li", "unknown country code \"li\""},
  };
  for (const auto& c : cases) {
    auto imported = import_osm(c.input, {c.country});
    // ASSERT rather than EXPECT, since calling error() on a successful result would be invalid.
    ASSERT_FALSE(imported) << c.input;
    EXPECT_THAT(imported.error().to_string(), testing::HasSubstr(c.fragment)) << c.input;
  }
}

// ---- Real extracts ----

const std::filesystem::path kOsmData = KEPLO_OSM_DATA_DIR;

// Shortest road distance by plain Dijkstra over drivable edges.
double road_distance_m(const MappedGraph& graph, std::uint32_t from, std::uint32_t to) {
  // Plain Dijkstra with lazy deletion: stale heap entries stay queued and are skipped when popped.
  std::vector<double> distance(graph.node_count(), std::numeric_limits<double>::infinity());
  using Entry = std::pair<double, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  distance[from] = 0.0;
  heap.push({0.0, from});
  while (!heap.empty()) {
    const auto [d, node] = heap.top();
    heap.pop();
    // The first pop of `to` carries its final distance, so the search stops there instead of
    // settling the whole graph.
    if (node == to) return d;
    // An entry whose distance is larger than the best recorded one is a stale duplicate left from
    // an earlier push.
    if (d > distance[node]) continue;
    for (const std::uint32_t e : graph.out_edges(node)) {
      const auto edge = graph.edge(e);
      // Access classes 5 (agricultural) and 6 (no) are treated as not drivable; classes 0 to 4,
      // including private, are kept.
      if (edge.access >= 5) continue;
      if (d + edge.length_m < distance[edge.target]) {
        distance[edge.target] = d + edge.length_m;
        heap.push({distance[edge.target], edge.target});
      }
    }
  }
  // An unreachable target yields infinity, which then fails the upper-bound check in the test.
  return std::numeric_limits<double>::infinity();
}

// One real extract: file under KEPLO_OSM_DATA_DIR, country passed to the import (empty for none),
// exact expected count of restriction relations, and two latitude/longitude points to route
// between.
struct Extract {
  std::string file;
  std::string country;
  std::uint64_t restriction_relations;
  std::pair<double, double> from;
  std::pair<double, double> to;
};
// gtest calls this to print a parameter in failure messages, so a failing case shows its file
// name.
void PrintTo(const Extract& extract, std::ostream* out) { *out << extract.file; }

class RealExtract : public testing::TestWithParam<Extract> {};

// Skips rather than fails when the extract is absent, so local runs without the data still pass.
TEST_P(RealExtract, ImportsIntoAPlausibleRoutableGraph) {
  const Extract& extract = GetParam();
  const auto input = kOsmData / extract.file;
  if (!std::filesystem::exists(input)) {
    GTEST_SKIP() << "OpenStreetMap extracts not found at " << kOsmData << " (only present in CI)";
  }
  const TempDir dir;
  ImportResult imported;
  const MappedGraph graph = import_and_open(input, dir, &imported, extract.country);

  EXPECT_GT(graph.node_count(), 1000u);
  // Integer arithmetic: with 10,000 nodes the main component must exceed 7,000.
  EXPECT_GT(graph.main_component_size(), graph.node_count() * 7 / 10) << "main component too small";
  EXPECT_EQ(imported.stats.restriction_relations, extract.restriction_relations);
  if (extract.restriction_relations > 0) {
    EXPECT_FALSE(graph.restriction_pairs().empty());
  }
  EXPECT_GT(imported.stats.roundabout_nodes, 0u);
  std::uint64_t named = 0;
  // Counts edges whose name index resolves to a label.
  for (std::uint32_t e = 0; e < graph.edge_count(); ++e) named += graph.name_label_utf8(graph.edge(e).name_idx) ? 1u : 0u;
  EXPECT_GT(named, graph.edge_count() / 4) << "most streets carry a name";

  const auto routable = [&](std::uint32_t n) { return graph.is_routable_snap_node(n); };
  // Both endpoints snap only to routable nodes within 500 m of the given coordinates.
  const auto from = graph.find_nearest(extract.from.first, extract.from.second, 500.0, routable);
  const auto to = graph.find_nearest(extract.to.first, extract.to.second, 500.0, routable);
  ASSERT_TRUE(from && to);
  const double straight = tolvane_routing::great_circle_distance_m(extract.from.first, extract.from.second,
                                                                  extract.to.first, extract.to.second);
  const double by_road = road_distance_m(graph, from->node, to->node);
  // The road route may be slightly shorter than the straight line because the snapped nodes can
  // lie up to 500 m from the requested points; more than 2.5 times longer suggests broken
  // connectivity or direction.
  EXPECT_GT(by_road, straight * 0.9);
  EXPECT_LT(by_road, straight * 2.5);
}

// Imports without a country option, so every edge's country must come from the boundary relations
// held in the extract.
TEST(OsmExtractCountries, RoadsTakeTheCountryOfTheBoundaryTheyLieIn) {
  const auto input = kOsmData / "liechtenstein.osm.pbf";
  if (!std::filesystem::exists(input)) {
    GTEST_SKIP() << "OpenStreetMap extracts not found at " << kOsmData << " (only present in CI)";
  }
  const TempDir dir;
  ImportResult imported;
  const MappedGraph graph = import_and_open(input, dir, &imported);
  EXPECT_GE(imported.stats.country_boundaries, 1u);
  std::uint64_t in_liechtenstein = 0;
  for (std::uint32_t e = 0; e < graph.edge_count(); ++e) in_liechtenstein += graph.edge(e).country == "LI" ? 1u : 0u;
  // The extract's box also reaches into Switzerland and Austria, whose boundaries it does not hold whole.
  EXPECT_GT(in_liechtenstein, graph.edge_count() / 2);
  EXPECT_LT(in_liechtenstein, graph.edge_count());
  // Snaps to any node near central Vaduz and checks that an edge leaving it is tagged "LI".
  const auto vaduz = graph.find_nearest(47.1410, 9.5209, 500.0, [](std::uint32_t) { return true; });
  ASSERT_TRUE(vaduz.has_value());
  EXPECT_EQ(graph.edge(*graph.out_edges(vaduz->node).begin()).country, "LI");
}

// The test names are the file names up to the first dot, for example "andorra" and "baltimore".
// Baltimore imports with no country code.
INSTANTIATE_TEST_SUITE_P(
    OsmExtracts, RealExtract,
    testing::Values(
        // Andorra la Vella to Encamp, up the valley.
        Extract{"andorra.osm.pbf", "AD", 0, {42.5063, 1.5218}, {42.5347, 1.5806}},
        // Vaduz to Schaan.
        Extract{"liechtenstein.osm.pbf", "LI", 3, {47.1410, 9.5209}, {47.1650, 9.5097}},
        // Inner Harbor to Patterson Park, across the one-way grid.
        Extract{"baltimore.osm.pbf", "", 3, {39.2858, -76.6131}, {39.2905, -76.5800}}),
    [](const testing::TestParamInfo<Extract>& param) { return param.param.file.substr(0, param.param.file.find('.')); });

}  // namespace
}  // namespace graph_build

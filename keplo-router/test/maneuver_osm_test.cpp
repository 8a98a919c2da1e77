// Guidance on real maps: the Liechtenstein and Baltimore extracts imported as
// the graph-build tool imports them, routed with the route search, turned into
// maneuvers. Every place and expectation below was read off the extract's own
// tags and coordinates (bearings in degrees, computed from the OSM node
// positions), so a reader can check them against the map.

#include <keplo_router/maneuver.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <graph_build/osm_import.hpp>
#include <gtest/gtest.h>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/graph_writer.hpp>
#include <tolvane_routing/profile.hpp>
#include <tolvane_routing/router.hpp>

namespace keplo_router {
namespace {

using tolvane_routing::MappedGraph;

const std::filesystem::path kOsmData = KEPLO_OSM_DATA_DIR;

// One imported extract, written to a private temporary file and opened.
class ImportedMap {
 public:
  static std::unique_ptr<ImportedMap> load(const std::string& extract) {
    auto map = std::unique_ptr<ImportedMap>(new ImportedMap());
    std::string pattern = (std::filesystem::temp_directory_path() / "maneuver-osm-XXXXXX").string();
    map->dir_ = ::mkdtemp(pattern.data());
    auto imported = graph_build::import_osm(kOsmData / extract, {});
    if (!imported) {
      ADD_FAILURE() << "import " << extract << ": " << imported.error().to_string();
      return nullptr;
    }
    const auto file = map->dir_ / "graph.bin";
    if (auto written = tolvane_routing::write_graph(imported->graph, file); !written) {
      ADD_FAILURE() << "write " << extract << ": " << written.error().to_string();
      return nullptr;
    }
    auto graph = MappedGraph::open(file);
    if (!graph) {
      ADD_FAILURE() << "open " << extract << ": " << graph.error().to_string();
      return nullptr;
    }
    map->graph_.emplace(std::move(*graph));
    return map;
  }

  ~ImportedMap() { std::filesystem::remove_all(dir_); }

  const MappedGraph& graph() const { return *graph_; }

  std::optional<std::uint32_t> node_of(std::int64_t osm_id) const {
    for (std::uint32_t n = 0; n < graph_->node_count(); ++n) {
      if (graph_->osm_node_id(n) == osm_id) return n;
    }
    return std::nullopt;
  }

  // The shortest route between two OSM nodes, as graph nodes.
  std::vector<std::uint32_t> route(std::int64_t from_osm, std::int64_t to_osm) const {
    const auto from = node_of(from_osm);
    const auto to = node_of(to_osm);
    if (!from || !to) {
      ADD_FAILURE() << "OSM node " << (from ? to_osm : from_osm) << " is not in the graph";
      return {};
    }
    const auto found = tolvane_routing::find_route_with_approach(
        *graph_, *from, *to, tolvane_routing::CarProfile::car_short(), 10'000'000, std::nullopt);
    if (!found) {
      ADD_FAILURE() << "no route from " << from_osm << " to " << to_osm << ": " << found.error().to_string();
      return {};
    }
    return found->nodes;
  }

  std::vector<std::int64_t> osm_ids(const std::vector<std::uint32_t>& path) const {
    std::vector<std::int64_t> ids;
    for (const std::uint32_t n : path) ids.push_back(graph_->osm_node_id(n));
    return ids;
  }

  // Distance along `path` to the first visit of `osm_id`, summed as the maneuvers sum it.
  std::optional<double> distance_to(const std::vector<std::uint32_t>& path, std::int64_t osm_id) const {
    double distance_m = 0.0;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (graph_->osm_node_id(path[i]) == osm_id) return distance_m;
      if (i + 1 == path.size()) break;
      const auto edge = graph_->first_edge_between(path[i], path[i + 1]);
      if (!edge) return std::nullopt;
      distance_m += static_cast<double>(graph_->edge(*edge).length_m);
    }
    return std::nullopt;
  }

 private:
  ImportedMap() = default;
  std::filesystem::path dir_;
  std::optional<MappedGraph> graph_;
};

// The maneuver announced at `osm_id` on `path`, if any.
const ManeuverInstruction* maneuver_at(const ImportedMap& map, const std::vector<std::uint32_t>& path,
                                       const std::vector<ManeuverInstruction>& maneuvers,
                                       std::int64_t osm_id) {
  const auto along_m = map.distance_to(path, osm_id);
  if (!along_m) return nullptr;
  const auto found = std::ranges::find_if(maneuvers, [&](const ManeuverInstruction& m) {
    return m.kind() != MANEUVER_ARRIVE && m.distance_along_route_m() == *along_m;
  });
  return found == maneuvers.end() ? nullptr : &*found;
}

std::vector<ManeuverKind> kinds_of(const std::vector<ManeuverInstruction>& maneuvers) {
  std::vector<ManeuverKind> kinds;
  for (const auto& m : maneuvers) kinds.push_back(m.kind());
  return kinds;
}

class ManeuverOnRealMaps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::is_directory(kOsmData)) return;
    liechtenstein_ = ImportedMap::load("liechtenstein.osm.pbf").release();
    baltimore_ = ImportedMap::load("baltimore.osm.pbf").release();
  }
  static void TearDownTestSuite() {
    delete liechtenstein_;
    delete baltimore_;
    liechtenstein_ = baltimore_ = nullptr;
  }
  void SetUp() override {
    if (!std::filesystem::is_directory(kOsmData)) {
      GTEST_SKIP() << "OpenStreetMap extracts not found at " << kOsmData << " (only present in CI)";
    }
    ASSERT_NE(liechtenstein_, nullptr);
    ASSERT_NE(baltimore_, nullptr);
  }

  static inline ImportedMap* liechtenstein_ = nullptr;
  static inline ImportedMap* baltimore_ = nullptr;
};

// Vaduz, the Aukreisel (way 6071232, highway=primary, junction=roundabout,
// one-way counter-clockwise). Zollstrasse (way 6071234, secondary) runs east
// into it at node 50003917; Austrasse (way 6071814, primary) leaves it south
// from node 50003920, five roundabout nodes further on.
TEST_F(ManeuverOnRealMaps, RouteThroughARoundaboutIsAnnouncedWhereItEnters) {
  constexpr std::int64_t kZollstrasseWest = 50003934;  // on Zollstrasse, about 80 m west of the roundabout
  constexpr std::int64_t kEntry = 50003917;            // Zollstrasse meets the Aukreisel
  constexpr std::int64_t kAustrasseSouth = 50010655;   // on Austrasse, about 210 m south of it
  const ImportedMap& map = *liechtenstein_;
  const auto path = map.route(kZollstrasseWest, kAustrasseSouth);
  ASSERT_FALSE(path.empty());
  const auto maneuvers = build_maneuvers(map.graph(), path);

  const ManeuverInstruction* entry = maneuver_at(map, path, maneuvers, kEntry);
  ASSERT_NE(entry, nullptr) << "the route does not enter the roundabout from Zollstrasse";
  EXPECT_EQ(entry->kind(), MANEUVER_ROUNDABOUT);
  EXPECT_EQ(entry->street_name(), "Aukreisel");
  EXPECT_EQ(maneuver_instruction(*entry), "Enter roundabout onto Aukreisel");
  // Nothing is announced on Zollstrasse before the roundabout, nor again on its ring.
  EXPECT_EQ(&maneuvers.front(), entry);
  EXPECT_EQ(std::ranges::count(maneuvers, MANEUVER_ROUNDABOUT, &ManeuverInstruction::kind), 1);
  EXPECT_EQ(maneuvers.back().kind(), MANEUVER_ARRIVE);
}

// Baltimore, Harbor Tunnel Thruway (way 49641300: highway=motorway, ref=I 895,
// one-way north, lanes=2). At node 49453962 (highway=motorway_junction,
// ref=11A, exit_to=Boston St) the link of way 6002571 (highway=motorway_link,
// no name, ref or destination tags) leaves it, bending gently east (3, 8, 12,
// 24, 34, 49, 58, 70, 83, 85, 93, 103: never 25 degrees between two
// segments) to node 49446806 on O'Donnell Street Cutoff (way 69489840:
// highway=primary, lanes=2, one-way, heading 115 then 119 there).
TEST_F(ManeuverOnRealMaps, LeavingTheMotorwayCarriesTheExitNumber) {
  constexpr std::int64_t kMotorwayBeforeExit = 631168059;  // on I 895, 46 m before the exit
  constexpr std::int64_t kExit11A = 49453962;              // the diverge, exit 11A
  constexpr std::int64_t kLinkEnd = 49446806;              // the link joins O'Donnell Street Cutoff
  constexpr std::int64_t kCutoffEast = 49459755;           // two nodes further east on the Cutoff
  const ImportedMap& map = *baltimore_;
  const auto path = map.route(kMotorwayBeforeExit, kCutoffEast);
  ASSERT_FALSE(path.empty());
  const std::vector<std::int64_t> expected_path{kMotorwayBeforeExit,
                                                kExit11A,
                                                49453960,
                                                49453958,
                                                49453956,
                                                49453954,
                                                49453952,
                                                49453949,
                                                49453947,
                                                49453945,
                                                49453943,
                                                49453940,
                                                49453938,
                                                kLinkEnd,
                                                966516494,
                                                kCutoffEast};
  ASSERT_EQ(map.osm_ids(path), expected_path);
  const auto maneuvers = build_maneuvers(map.graph(), path);

  // The importer marks the diverge as a fork (the motorway and its link both
  // go on), so the maneuver there is a keep rather than a ramp.
  ASSERT_EQ(kinds_of(maneuvers),
            (std::vector<ManeuverKind>{MANEUVER_KEEP_RIGHT, MANEUVER_RAMP_OFF, MANEUVER_ARRIVE}));
  const ManeuverInstruction* exit = maneuver_at(map, path, maneuvers, kExit11A);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->kind(), MANEUVER_KEEP_RIGHT);
  EXPECT_EQ(exit->exit_ref(), "11A");
  EXPECT_EQ(exit->street_name(), "");
  EXPECT_EQ(exit->road_ref(), "");
  EXPECT_EQ(exit->destination(), "");  // the link has no destination tag in this extract
  EXPECT_EQ(maneuver_instruction(*exit), "Keep right 11A");

  const ManeuverInstruction* link_end = maneuver_at(map, path, maneuvers, kLinkEnd);
  ASSERT_NE(link_end, nullptr);
  EXPECT_EQ(link_end->kind(), MANEUVER_RAMP_OFF);
  EXPECT_EQ(link_end->street_name(), "O'Donnell Street Cutoff");
  EXPECT_EQ(link_end->exit_ref(), "");
  EXPECT_EQ(link_end->lanes(), 2u);
  EXPECT_EQ(maneuver_instruction(*link_end), "Take exit onto O'Donnell Street Cutoff");
}

// Vaduz, Austrasse (way 6071814, highway=primary, two-way): from node
// 1338442289 south to node 300975913 it heads between 166 and 176 degrees at
// every segment, past side streets (Aubündt, Schwefelstrasse) and driveways.
TEST_F(ManeuverOnRealMaps, StraightRunAlongOneStreetIsOnlyTheArrival) {
  const std::vector<std::int64_t> austrasse{1338442289, 2877362384, 326058374, 2471466629,
                                            2877362376, 50010655,   571501669, 2877362370,
                                            1277512973, 1277512963, 300975913};
  const ImportedMap& map = *liechtenstein_;
  const auto path = map.route(austrasse.front(), austrasse.back());
  ASSERT_EQ(map.osm_ids(path), austrasse);
  const auto maneuvers = build_maneuvers(map.graph(), path);
  ASSERT_EQ(maneuvers.size(), 1u);
  EXPECT_EQ(maneuvers[0].kind(), MANEUVER_ARRIVE);
  EXPECT_EQ(maneuvers[0].id(), 1u);
  EXPECT_NEAR(maneuvers[0].distance_along_route_m(), 424.0,
              5.0);  // the segments measured from the coordinates
}

}  // namespace
}  // namespace keplo_router

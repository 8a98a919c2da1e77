// The landmark-steered route search against the reference searches on the
// imported extracts: random positions drawn uniformly in each extract's box,
// snapped as the server snaps them, with approaches and toll avoidance, for
// both profiles. Same cost, same path, same error.

#include <graph_build/osm_import.hpp>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/graph_writer.hpp>
#include <tolvane_routing/landmarks.hpp>
#include <tolvane_routing/router.hpp>

#include "path_cost.hpp"

namespace {

using tolvane_routing::MappedGraph;
using tolvane_routing::RoutingProfile;

// KEPLO_OSM_DATA_DIR comes from the build; extracts missing there make each case skip.
const std::filesystem::path kOsmData = KEPLO_OSM_DATA_DIR;
// The same search budget is given to both searches, so any failure must show up on both and be
// equal.
constexpr std::uint64_t kBudget = 10'000'000;
// 150 trips for each of the two profiles gives 300 comparisons per extract.
constexpr int kTripsPerProfile = 150;

struct Box {
  std::string file;
  std::string country;
  double south, north, west, east;
};
// Lets gtest name a failing case by its extract file.
void PrintTo(const Box& box, std::ostream* out) { *out << box.file; }

class SteeredSearchOnRealMaps : public testing::TestWithParam<Box> {};

TEST_P(SteeredSearchOnRealMaps, AnswersWhatTheReferenceSearchAnswers) {
  const Box& box = GetParam();
  const auto input = kOsmData / box.file;
  if (!std::filesystem::exists(input)) {
    GTEST_SKIP() << "OpenStreetMap extracts not found at " << kOsmData << " (only present in CI)";
  }
  // mkdtemp replaces the Xs in place, so the pattern must be a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "steered-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  auto imported = graph_build::import_osm(input, {box.country});
  ASSERT_TRUE(imported.has_value()) << imported.error().to_string();
  // As graph-build writes it.
  tolvane_routing::GraphWriteOptions options;
  options.main_component_edges = tolvane_routing::MainComponentEdges::open_to_cars;
  ASSERT_TRUE(tolvane_routing::write_graph(imported->graph, dir / "graph.bin", options).has_value());
  auto reference = MappedGraph::open(dir / "graph.bin");
  // Two mappings of one file: landmarks go only on `steered`, and `reference` searches without
  // them.
  auto steered = MappedGraph::open(dir / "graph.bin");
  ASSERT_TRUE(reference && steered);

  // A fixed seed makes every run draw the same trips.
  std::mt19937_64 random(17);
  const auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  const auto routable = [&](std::uint32_t n) { return reference->is_routable_snap_node(n); };
  int compared = 0;
  int routed = 0;
  std::uint64_t reference_steps = 0;
  std::uint64_t steered_steps = 0;
  int ties = 0;
  for (const RoutingProfile& profile :
       {RoutingProfile{tolvane_routing::EvProfile::from_config({})}, RoutingProfile{tolvane_routing::CarProfile::car_short()}}) {
    // The table is built for the profile of this loop pass and attached before any of its trips.
    tolvane_routing::attach_landmarks(
        *steered, std::make_shared<const tolvane_routing::LandmarkTable>(
                      tolvane_routing::LandmarkTable::build(*steered, profile, tolvane_routing::kDefaultLandmarks)));
    for (int trip = 0; trip < kTripsPerProfile; ++trip) {
      // Snaps within 5000 m to routable nodes; a trip with either end unsnapped is skipped and not
      // counted.
      const auto from = reference->find_nearest(uniform(box.south, box.north), uniform(box.west, box.east), 5000.0, routable);
      const auto to = reference->find_nearest(uniform(box.south, box.north), uniform(box.west, box.east), 5000.0, routable);
      if (!from || !to) continue;
      std::optional<std::int64_t> approach;
      // About half the trips whose start has incoming edges arrive from the source of the first
      // one.
      if (const auto in = reference->in_edges(from->node); !in.empty() && random() % 2 == 0) {
        approach = reference->osm_node_id((*in.begin()).source);
      }
      RoutingProfile trip_profile = profile;
      // One trip in four avoids tolls; an extract with no country code uses "AT".
      if (random() % 4 == 0) {
        std::visit([&](auto& p) { p.set_toll_avoid_countries({{box.country.empty() ? "AT" : box.country, true}}); }, trip_profile);
      }
      const auto expected = find_route_with_approach(*reference, from->node, to->node, trip_profile, kBudget, approach);
      const auto actual = find_route_with_approach(*steered, from->node, to->node, trip_profile, kBudget, approach);
      ++compared;
      routed += expected.has_value() ? 1 : 0;
      // Prints the error from whichever search failed.
      ASSERT_EQ(expected.has_value(), actual.has_value())
          << from->node << " → " << to->node << ": "
          << (expected ? actual.error().to_string() : expected.error().to_string());
      if (!expected) {
        EXPECT_EQ(expected.error(), actual.error()) << from->node << " → " << to->node;
        continue;
      }
      // Relative tolerance of 1e-9, with a floor of 1 so small costs still get an absolute margin.
      EXPECT_NEAR(actual->cost, expected->cost, 1e-9 * std::max(1.0, expected->cost))
          << from->node << " → " << to->node;
      if (actual->nodes != expected->nodes) {
        // Only a path that costs as much may differ: a tie, which the searches may break either way.
        const auto cost = tolvane_routing::testing_support::path_cost(*steered, trip_profile, actual->nodes, approach);
        ASSERT_TRUE(cost.has_value()) << from->node << " → " << to->node << ": the steered path cannot be driven";
        EXPECT_NEAR(*cost, expected->cost, 1e-9 * std::max(1.0, expected->cost)) << from->node << " → " << to->node;
        ++ties;
      }
      // Steps are summed only for routed trips.
      reference_steps += expected->steps;
      steered_steps += actual->steps;
    }
  }
  // More than 80 % of the compared trips must route, fewer than 10 % may tie, and the steered
  // search must take under a quarter of the reference steps.
  EXPECT_GT(routed, compared * 8 / 10) << "most random positions near roads are routed";
  EXPECT_LT(ties, compared / 10) << "ties are rare";
  EXPECT_LT(steered_steps * 4, reference_steps) << "the landmarks steer the search past most of what it would look at";
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(OsmExtracts, SteeredSearchOnRealMaps,
                         testing::Values(Box{"andorra.osm.pbf", "AD", 42.44, 42.63, 1.42, 1.73},
                                         Box{"liechtenstein.osm.pbf", "LI", 47.05, 47.24, 9.48, 9.60},
                                         Box{"baltimore.osm.pbf", "", 39.25, 39.31, -76.61, -76.52}));

}  // namespace

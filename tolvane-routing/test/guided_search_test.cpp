// The landmark-steered search against the reference searches, on random
// networks of each turn-rule kind with restricted roads, estates, tolls and
// approaches: same cost, same path, same error. Deliberately broken variants
// (a table that overestimates, a dropped turn restriction) show that the
// comparison catches what it must.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tolvane_routing/graph_writer.hpp>
#include <tolvane_routing/landmarks.hpp>
#include <tolvane_routing/router.hpp>

#include "graph_fixtures.hpp"
#include "path_cost.hpp"
#include "random_roads.hpp"

namespace tolvane_routing {
namespace {

using testing_support::random_roads;
using testing_support::TempDir;
using testing_support::TurnRules;

// Handed unchanged to every search on both graphs, so neither side runs under a tighter limit than
// the other.
constexpr std::uint64_t kBudget = 10'000'000;

// Writes the description under the given name and maps it back. ASSERT_* cannot be used in a
// function that returns a value, so failures are recorded with EXPECT_* instead.
MappedGraph open_graph(const TempDir& dir, const std::string& name, const GraphDescription& description) {
  const auto path = dir.path() / name;
  EXPECT_TRUE(write_graph(description, path).has_value());
  auto graph = MappedGraph::open(path);
  EXPECT_TRUE(graph.has_value()) << graph.error().to_string();
  return std::move(*graph);
}

// The profile is taken by value, so the caller's copy keeps its settings; std::visit reaches
// whichever kind the variant holds.
RoutingProfile with_tolls_avoided(RoutingProfile profile, bool avoid) {
  if (avoid) std::visit([](auto& p) { p.set_toll_avoid_countries({{"AT", true}}); }, profile);
  return profile;
}

// Gives the error text for a failed search, else the cost to nine decimals and the node count.
std::string describe(const std::expected<RouteResult, RouteFindError>& result) {
  if (!result) return result.error().to_string();
  return fmt::format("cost {:.9f} over {} nodes", result->cost, result->nodes.size());
}

// Random trips (including estates' houses, approaches that match an
// in-edge, approaches that match none, and toll avoidance) answered by both;
// what differs, one line per trip. Two paths of the same cost are a tie,
// which the searches may break either way.
std::vector<std::string> differences(const MappedGraph& reference, const MappedGraph& guided,
                                     const RoutingProfile& profile, std::uint64_t seed, int trips) {
  // Seeded, so a given seed replays the same trips against both graphs.
  std::mt19937_64 random(seed);
  std::vector<std::string> found;
  for (int trip = 0; trip < trips; ++trip) {
    const auto start = static_cast<std::uint32_t>(random() % reference.node_count());
    const auto end = static_cast<std::uint32_t>(random() % reference.node_count());
    std::optional<std::int64_t> approach;
    // There are three approach kinds. Case 0 has no approach. Case 1 uses the source of the first
    // edge into the start, when there is one. Case 2 uses a random node, which usually has no edge
    // into the start.
    switch (random() % 3) {
      case 0:
        break;
      case 1:
        if (const auto in = reference.in_edges(start); !in.empty()) {
          approach = reference.osm_node_id((*in.begin()).source);
        }
        break;
      default:
        approach = reference.osm_node_id(static_cast<std::uint32_t>(random() % reference.node_count()));
    }
    // One trip in four avoids tolls.
    const RoutingProfile trip_profile = with_tolls_avoided(profile, random() % 4 == 0);
    const auto expected = find_route_with_approach(reference, start, end, trip_profile, kBudget, approach);
    const auto actual = find_route_with_approach(guided, start, end, trip_profile, kBudget, approach);
    bool same = expected.has_value() == actual.has_value();
    if (same && expected) {
      // The tolerance is relative to the reference cost, with a floor of 1e-9 for costs below 1; a
      // cost of 5000 allows 5e-6.
      const auto close = [&](double cost) { return std::fabs(expected->cost - cost) <= 1e-9 * std::max(1.0, expected->cost); };
      // Another path is right only when it costs as much: a tie.
      const auto other_path = testing_support::path_cost(guided, trip_profile, actual->nodes, approach);
      // The guided path is recomputed independently. If it cannot be driven, path_cost returns
      // nullopt and the trip counts as different even at equal cost.
      same = close(actual->cost) && (expected->nodes == actual->nodes || (other_path && close(*other_path)));
    } else if (same) {
      // Both searches failed, so their errors must match.
      same = expected.error() == actual.error();
    }
    if (!same) {
      found.push_back(fmt::format("{} → {} (approach {}): reference {}, guided {}", start, end,
                                  approach ? std::to_string(*approach) : "none", describe(expected),
                                  describe(actual)));
    }
  }
  return found;
}

// The seed drives both the random network and the trips asked of it.
struct Case {
  TurnRules rules;
  std::uint64_t seed;
};

class GuidedSearch : public ::testing::TestWithParam<Case> {};

TEST_P(GuidedSearch, AnswersWhatTheReferenceSearchAnswers) {
  const TempDir dir;
  // A 22 by 22 grid gives 484 road nodes, plus estate houses.
  const GraphDescription description = random_roads(GetParam().seed, 22, GetParam().rules);
  const MappedGraph reference = open_graph(dir, "reference.graph", description);
  for (const RoutingProfile& profile : {RoutingProfile{EvProfile::from_config({})}, RoutingProfile{CarProfile::car_short()}}) {
    // Each profile gets a freshly mapped graph with its own table, since an EV table does not
    // serve the car profile.
    MappedGraph guided = open_graph(dir, "guided.graph", description);
    attach_landmarks(guided, std::make_shared<const LandmarkTable>(LandmarkTable::build(guided, profile, 6)));
    const auto found = differences(reference, guided, profile, GetParam().seed, 400);
    // gtest evaluates the streamed message only on failure, so front() is reached only when found
    // is non-empty.
    EXPECT_TRUE(found.empty()) << found.size() << " trips differ, first: " << found.front();
  }
}

// Two seeds per turn-rule kind, all different, so every case has its own network.
INSTANTIATE_TEST_SUITE_P(TurnRuleKinds, GuidedSearch,
                         ::testing::Values(Case{TurnRules::none, 1}, Case{TurnRules::none, 2},
                                           Case{TurnRules::pairs, 3}, Case{TurnRules::pairs, 4},
                                           Case{TurnRules::triples, 5}, Case{TurnRules::triples, 6}));

TEST(GuidedSearchComparison, CatchesATableThatOverestimates) {
  // Landmarks measured with a costlier profile, passed off as this one's.
  const TempDir dir;
  const GraphDescription description = random_roads(7, 22, TurnRules::pairs);
  const MappedGraph reference = open_graph(dir, "reference.graph", description);
  MappedGraph guided = open_graph(dir, "guided.graph", description);
  // A time weight of 40 against the default 4.5 inflates every landmark distance.
  EvConfig costlier;
  costlier.time_weight = 40.0f;
  const RoutingProfile profile = EvProfile::from_config({});
  const LandmarkTable inflated = LandmarkTable::build(guided, EvProfile::from_config(costlier), 6);
  ASSERT_TRUE(inflated.write(dir.path() / "inflated.landmarks").has_value());
  std::string bytes;
  {
    std::ifstream in(dir.path() / "inflated.landmarks", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Overwrites the fingerprint stored at byte 24 with the real profile's, so open accepts the
  // inflated table.
  testing_support::patch(bytes, 24, cost_fingerprint(profile));
  const auto forged = dir.write("forged.landmarks", bytes);
  auto table = LandmarkTable::open(forged, guided, profile);
  ASSERT_TRUE(table.has_value()) << table.error().to_string();
  attach_landmarks(guided, std::make_shared<const LandmarkTable>(std::move(*table)));
  // Bounds above the true cost can make the guided search settle on costlier routes, and 400 trips
  // must expose at least one.
  EXPECT_FALSE(differences(reference, guided, profile, 7, 400).empty());
}

TEST(GuidedSearchComparison, CatchesADroppedTurnRestriction) {
  const TempDir dir;
  GraphDescription description = random_roads(8, 22, TurnRules::pairs);
  const MappedGraph reference = open_graph(dir, "reference.graph", description);
  // Only the guided graph loses half its pairs; triples stay. Its table is built on that graph, so
  // it can take turns the reference forbids and find cheaper routes.
  description.restriction_pairs.resize(description.restriction_pairs.size() / 2);
  MappedGraph guided = open_graph(dir, "guided.graph", description);
  const RoutingProfile profile = EvProfile::from_config({});
  attach_landmarks(guided, std::make_shared<const LandmarkTable>(LandmarkTable::build(guided, profile, 6)));
  EXPECT_FALSE(differences(reference, guided, profile, 8, 400).empty());
}

}  // namespace
}  // namespace tolvane_routing

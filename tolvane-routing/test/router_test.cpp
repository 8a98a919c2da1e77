/*
 * Tests find_route_with_approach on small hand-built graphs and on generated 30 x 30 lattices,
 * across the three search forms that a graph's restriction lists select. Each test builds a
 * GraphDescription, encodes it into a temporary directory and opens it as a MappedGraph. It then
 * queries routes and compares node lists, costs, step counts and error values. The hand-built
 * cases pin down access classes, tolls, turn restrictions, U-turn penalties, step budgets and
 * cancellation. The generated cases check costs against two reference Dijkstra searches defined
 * below, and check arcs from prepare_route_search against searches over the plain edge records; a
 * seeded Unit makes each network and query list repeat exactly.
 */
#include <tolvane_routing/router.hpp>
#include <tolvane_routing/search_adjacency.hpp>

#include <atomic>
#include <cmath>
#include <map>
#include <queue>
#include <stop_token>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include "graph_fixtures.hpp"

namespace tolvane_routing {
namespace {

using namespace testing_support;
using testing::ElementsAre;

// The tests read this profile's costs as metres: a 100 m open road costs 100, so each expected
// cost below is a sum of edge lengths.
const RoutingProfile kShortest = CarProfile::car_short();
// Far more steps than any small graph here needs, so only the tests that pass a small budget on
// purpose see step_budget errors.
constexpr std::uint64_t kBudget = 1'000'000;

// Encodes the description and maps it from dir; a failed open throws with the error text, ending
// the calling test instead of letting it continue without a graph.
MappedGraph open_ok(const TempDir& dir, const GraphDescription& graph) {
  auto opened = open_bytes(dir, encode(graph));
  if (!opened) throw std::runtime_error(opened.error().to_string());
  return std::move(*opened);
}

// Nodes on a line of latitude 47, 0.001° (about 76 m) apart, so the
// straight-line heuristic stays below every path's length.
GraphDescription nodes_in_a_row(std::uint32_t count) {
  GraphDescription graph;
  for (std::uint32_t i = 0; i < count; ++i) {
    // OSM ids start at 500, so node i has id 500 + i; the triple restrictions and approaches below
    // name nodes by these ids, such as 501 for node 1.
    graph.nodes.push_back({47.0, 9.0 + 0.001 * i, static_cast<std::int64_t>(500 + i)});
  }
  return graph;
}

// Access 0 is the default and behaves as an open road in every test; the classes passed elsewhere
// (1 to 6) behave as the AccessClasses cases list.
GraphEdge metres(std::uint32_t from, std::uint32_t to, double length_m, std::uint8_t access = 0) {
  GraphEdge edge = road(from, to, length_m);
  edge.access = access;
  return edge;
}

// Adds a → b and then b → a as two separate one-way edges, so edge indices grow by two per call.
void both_ways(GraphDescription& graph, std::uint32_t a, std::uint32_t b, double length_m, std::uint8_t access = 0) {
  graph.edges.push_back(metres(a, b, length_m, access));
  graph.edges.push_back(metres(b, a, length_m, access));
}

// Which of the three search forms a graph selects.
enum class Mode { bidirectional, edge_state, node_pair };

GraphDescription in_mode(GraphDescription graph, Mode mode) {
  // A restriction on nodes or edges no query here touches only switches the form.
  const std::uint32_t spare = static_cast<std::uint32_t>(graph.nodes.size());
  graph.nodes.push_back({47.5, 9.5, 99'000});
  graph.nodes.push_back({47.5, 9.501, 99'001});
  // The spare edges land at indices size - 2 and size - 1, which the edge-state pair below names.
  graph.edges.push_back(metres(spare, spare + 1, 80.0));
  graph.edges.push_back(metres(spare + 1, spare, 80.0));
  if (mode == Mode::edge_state) {
    // Forbids 99'000 → 99'001 followed by the edge straight back; both edges touch only spare
    // nodes, so routes on the row are unaffected while the non-empty pair list switches the form.
    graph.restriction_pairs.push_back({static_cast<std::uint32_t>(graph.edges.size() - 2),
                                       static_cast<std::uint32_t>(graph.edges.size() - 1)});
  } else if (mode == Mode::node_pair) {
    // The same U-turn as a triple of OSM ids, with no pairs; bidirectional adds neither, yet still
    // keeps the spare nodes so all three forms see the same node indices for the row.
    graph.restriction_triples.push_back({99'000, 99'001, 99'000});
  }
  return graph;
}

// The nodes of a route that must exist.
std::vector<std::uint32_t> path_of(const std::expected<RouteResult, RouteFindError>& route) {
  // ADD_FAILURE records the error without stopping the test, and the empty vector then also fails
  // any ElementsAre check, so both the reason and the mismatch are shown.
  if (!route) {
    ADD_FAILURE() << route.error().to_string();
    return {};
  }
  return route->nodes;
}

// Each TEST_P runs once per Mode in the instantiation below, and each run gets a fresh temporary
// directory in dir_.
class EveryMode : public testing::TestWithParam<Mode> {
 protected:
  TempDir dir_;
};

//   0 ⇄ 1 ⇄ 2 ⇄ 3 (100 m each) and a 250 m shortcut 0 → 2
TEST_P(EveryMode, FindsTheCheapestPathAndItsCost) {
  // Forward, the one-way 150 m edge 0 → 2 plus 2 → 3 costs 150 + 100 = 250, beating the row's 300;
  // back, that edge points the wrong way, so 3 → 2 → 1 → 0 costs 3 × 100 = 300.
  GraphDescription graph = nodes_in_a_row(4);
  both_ways(graph, 0, 1, 100.0);
  both_ways(graph, 1, 2, 100.0);
  both_ways(graph, 2, 3, 100.0);
  graph.edges.push_back(metres(0, 2, 150.0));
  const MappedGraph g = open_ok(dir_, in_mode(graph, GetParam()));
  const auto route = find_route_with_approach(g, 0, 3, kShortest, kBudget, std::nullopt);
  ASSERT_TRUE(route) << route.error().to_string();
  EXPECT_THAT(route->nodes, ElementsAre(0u, 2u, 3u));
  EXPECT_EQ(route->cost, 250.0);
  // steps is the count that the budget limits, so any search that expands something reports at
  // least one.
  EXPECT_GT(route->steps, 0u);

  const auto back = find_route_with_approach(g, 3, 0, kShortest, kBudget, std::nullopt);
  ASSERT_TRUE(back);
  EXPECT_THAT(back->nodes, ElementsAre(3u, 2u, 1u, 0u));
  EXPECT_EQ(back->cost, 300.0);
}

TEST_P(EveryMode, StartEqualsEndAndTheZeroBudget) {
  GraphDescription graph = nodes_in_a_row(2);
  both_ways(graph, 0, 1, 100.0);
  const MappedGraph g = open_ok(dir_, in_mode(graph, GetParam()));

  // Start equal to end with a budget of 1 yields the single node at cost 0 in every form.
  const auto same = find_route_with_approach(g, 1, 1, kShortest, 1, std::nullopt);
  ASSERT_TRUE(same);
  EXPECT_THAT(same->nodes, ElementsAre(1u));
  EXPECT_EQ(same->cost, 0.0);

  const auto same_no_budget = find_route_with_approach(g, 1, 1, kShortest, 0, std::nullopt);
  if (GetParam() == Mode::bidirectional) {
    // The forward side already holds the end at cost 0.
    ASSERT_TRUE(same_no_budget);
    EXPECT_THAT(same_no_budget->nodes, ElementsAre(1u));
  } else {
    ASSERT_FALSE(same_no_budget);
    EXPECT_EQ(same_no_budget.error(), RouteFindError::step_budget(0));
  }

  // With distinct ends a zero budget fails in all three forms, and the message carries the
  // budget's value.
  const auto apart_no_budget = find_route_with_approach(g, 0, 1, kShortest, 0, std::nullopt);
  ASSERT_FALSE(apart_no_budget);
  EXPECT_EQ(apart_no_budget.error(), RouteFindError::step_budget(0));
  EXPECT_EQ(apart_no_budget.error().to_string(),
            "Route search hit the step budget (0). The trip may be too long for this limit—try increasing MaxSteps "
            "or splitting into shorter legs.");
}

//   0 → 1 → 2 → 3 where 1 → 2 has the given access class; 4 ⇄ 5 elsewhere.
TEST_P(EveryMode, AccessClasses) {
  // One query per case: the middle edge 1 → 2 gets the access class, and cost holds the expected
  // total, or nullopt when no_route is expected.
  struct Case {
    std::uint8_t access;
    std::uint32_t start, end;
    std::optional<double> cost;  // none: no route
  };
  // Worked case: access 1 in the middle turns its 100 m into 1000, giving 100 + 1000 + 100 = 1200;
  // access 3 gives the same total.
  const Case cases[] = {
      {1, 0, 3, 100.0 + 1000.0 + 100.0},  // restricted, away from both ends: ten times
      {3, 0, 3, 1200.0},
      {1, 1, 3, 100.0 + 100.0},           // starting on it: no penalty
      {4, 0, 3, std::nullopt},            // private, away from the ends: unusable
      {4, 1, 3, 200.0},                   // private, leaving the start
      {4, 0, 2, 200.0},                   // private, arriving at the end
      {5, 1, 2, std::nullopt},            // never, even as the only way
      {6, 1, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    GraphDescription graph = nodes_in_a_row(4);
    // All three edges are one-way forward, so each case has a single candidate path and its cost
    // or refusal comes from the access class alone.
    graph.edges = {metres(0, 1, 100.0), metres(1, 2, 100.0, c.access), metres(2, 3, 100.0)};
    const MappedGraph g = open_ok(dir_, in_mode(graph, GetParam()));
    const auto route = find_route_with_approach(g, c.start, c.end, kShortest, kBudget, std::nullopt);
    if (c.cost) {
      ASSERT_TRUE(route) << "access " << int{c.access} << ": " << route.error().to_string();
      // EXPECT_DOUBLE_EQ compares within a few units in the last place, so the scaled middle edge
      // need not add up bit for bit.
      EXPECT_DOUBLE_EQ(route->cost, *c.cost) << "access " << int{c.access};
    } else {
      ASSERT_FALSE(route) << "access " << int{c.access};
      EXPECT_EQ(route.error(), RouteFindError::no_route());
    }
  }
}

//   0 ⇄ 1 ⇄ 2, and a driveway 2 ⇄ 3 closed to cars (access 5).
TEST_P(EveryMode, EndsOnlyClosedRoadsTouchAreRefusedWithoutASearch) {
  GraphDescription graph = nodes_in_a_row(4);
  both_ways(graph, 0, 1, 100.0);
  both_ways(graph, 1, 2, 100.0);
  both_ways(graph, 2, 3, 100.0, 5);
  const MappedGraph g = open_ok(dir_, in_mode(graph, GetParam()));
  // A budget of one pop would run out long before a search learned that 3 is
  // out of reach; the answer is the final one all the same.
  for (const auto& [from, to] : {std::pair{0u, 3u}, std::pair{3u, 0u}}) {
    // Node 3's only edges are the access-5 pair, so both directions are refused within a budget of
    // 1 and report no_route rather than step_budget(1).
    const auto route = find_route_with_approach(g, from, to, kShortest, 1, std::nullopt);
    ASSERT_FALSE(route) << from << " → " << to;
    EXPECT_EQ(route.error(), RouteFindError::no_route()) << from << " → " << to;
  }
  // Without node 3 the route 0 → 1 → 2 is open: 100 + 100 = 200.
  const auto open = find_route_with_approach(g, 0, 2, kShortest, kBudget, std::nullopt);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->cost, 200.0);
}

TEST_P(EveryMode, PrivateIslandsReachBeyondTheFirstEdge) {
  // 0 → 1 → 2 → 3 → 4: the end's driveway 2 → 3 → 4 is private; 1 → 2 is open.
  GraphDescription graph = nodes_in_a_row(5);
  graph.edges = {metres(0, 1, 100.0), metres(1, 2, 100.0), metres(2, 3, 100.0, 4), metres(3, 4, 100.0, 4)};
  const MappedGraph g = open_ok(dir_, in_mode(graph, GetParam()));
  // The end's island grows along its out-edges only; 4 has none, so 2 → 3 is not terminus-adjacent.
  EXPECT_FALSE(find_route_with_approach(g, 0, 4, kShortest, kBudget, std::nullopt));
  // From the start's island side it works: the start 2 reaches 3 and 4 over private edges.
  const auto from_driveway = find_route_with_approach(g, 2, 4, kShortest, kBudget, std::nullopt);
  ASSERT_TRUE(from_driveway);
  EXPECT_EQ(from_driveway->cost, 200.0);
  // Only the nodes reachable from 2 over the private edges are listed, so open edges such as 1 → 2
  // do not grow the island.
  EXPECT_THAT(private_island_from(g, 2), testing::UnorderedElementsAre(2u, 3u, 4u));
}

TEST_P(EveryMode, TollAvoidedEdgesAreSkippedLikeMissingOnes) {
  GraphDescription graph = nodes_in_a_row(3);
  graph.edges = {metres(0, 1, 100.0), metres(1, 2, 100.0), metres(0, 2, 300.0)};
  graph.edges[0].toll = true;
  graph.edges[0].country = country_file_code("FR");
  const MappedGraph g = open_ok(dir_, in_mode(graph, GetParam()));
  CarProfile avoiding = CarProfile::car_short();
  avoiding.set_toll_avoid_countries({{"FR", true}});
  // Edge 0 (0 → 1) is a French toll road; avoiding French tolls drops it, so 0 → 1 → 2 at 200 is
  // lost and the direct 300 m edge is the route.
  const auto route = find_route_with_approach(g, 0, 2, avoiding, kBudget, std::nullopt);
  ASSERT_TRUE(route);
  EXPECT_THAT(route->nodes, ElementsAre(0u, 2u));
  EXPECT_EQ(route->cost, 300.0);
}

// Names each instance by its mode, so results read as Router/EveryMode.AccessClasses/EdgeState
// instead of a numeric index.
INSTANTIATE_TEST_SUITE_P(Router, EveryMode, testing::Values(Mode::bidirectional, Mode::edge_state, Mode::node_pair),
                         [](const testing::TestParamInfo<Mode>& mode) {
                           return std::string(mode.param == Mode::bidirectional ? "Bidirectional"
                                              : mode.param == Mode::edge_state  ? "EdgeState"
                                                                                : "NodePair");
                         });

//        3
//        ↑
//  0 → 1 → 2      forbidding 0→1 then 1→2 leaves 0 → 1 → 3 → 2 (with 3 → 2)
//  4 ↗            while 4 → 1 → 2 stays allowed
TEST(EdgeStateSearch, AForbiddenPairBlocksOnlyThatTurn) {
  GraphDescription graph;
  // OSM ids 10 to 14 belong to nodes 0 to 4; the approaches below pass these ids, not node
  // indices.
  graph.nodes = {{47.0, 9.0, 10}, {47.0, 9.001, 11}, {47.0, 9.002, 12}, {47.001, 9.001, 13}, {46.999, 9.0, 14}};
  graph.edges = {metres(0, 1, 100.0), metres(1, 2, 100.0), metres(1, 3, 100.0), metres(3, 2, 150.0),
                 metres(4, 1, 100.0)};
  // Forbids edge 0 (0 → 1) followed by edge 1 (1 → 2), by edge index; the graph has no triples, so
  // this runs the edge-state form.
  graph.restriction_pairs = {{0, 1}};
  const TempDir dir;
  const MappedGraph g = open_ok(dir, graph);
  const auto from_0 = find_route_with_approach(g, 0, 2, kShortest, kBudget, std::nullopt);
  ASSERT_TRUE(from_0);
  // 100 + 100 + 150 = 350 via node 3 is the only allowed way from 0.
  EXPECT_THAT(from_0->nodes, ElementsAre(0u, 1u, 3u, 2u));
  const auto from_4 = find_route_with_approach(g, 4, 2, kShortest, kBudget, std::nullopt);
  ASSERT_TRUE(from_4);
  // Arriving over edge 4 (4 → 1), the turn onto 1 → 2 is allowed: 200.
  EXPECT_THAT(from_4->nodes, ElementsAre(4u, 1u, 2u));
  // Starting at 1 having come from 0: the approach carries the restriction.
  const auto approached = find_route_with_approach(g, 1, 2, kShortest, kBudget, 10);
  ASSERT_TRUE(approached);
  EXPECT_THAT(approached->nodes, ElementsAre(1u, 3u, 2u));
  // Approach 14 is node 4, whose turn onto 1 → 2 is not forbidden.
  EXPECT_THAT(path_of(find_route_with_approach(g, 1, 2, kShortest, kBudget, 14)), ElementsAre(1u, 2u));
}

// 0 ⇄ 1 ⇄ 2 in a row, plus 1 → 3 and 1 → 4 so node 1 has three or four ways out.
TEST(EdgeStateSearch, TurningBackCosts500OnlyAtJunctionsOfThreeOrMore) {
  const TempDir dir;
  // Without the extra edge node 1 has two out-edges (to 0 and to 2); with it, three, the count
  // from which the U-turn penalty applies.
  for (const bool junction : {false, true}) {
    GraphDescription graph = nodes_in_a_row(3);
    graph.nodes.push_back({47.001, 9.001, 600});
    graph.edges = {metres(0, 1, 100.0), metres(1, 0, 100.0), metres(1, 2, 100.0)};
    if (junction) graph.edges.push_back(metres(1, 3, 100.0));
    graph.restriction_pairs = {{2, 1}};  // harmless: 1→2 then 1→0 cannot follow each other anyway
    const MappedGraph g = open_ok(dir, graph);
    // Arriving at 1 from 0 and going back to 0 is a U-turn.
    const auto back = find_route_with_approach(g, 1, 0, kShortest, kBudget, 500);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cost, junction ? 600.0 : 100.0) << "junction " << junction;
    // Going on is not.
    const auto on = find_route_with_approach(g, 1, 2, kShortest, kBudget, 500);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->cost, 100.0);
  }
}

TEST(EdgeStateSearch, AnApproachWithoutAMatchingEdgeStillEnforcesTriplesAtTheStart) {
  GraphDescription graph = nodes_in_a_row(3);
  graph.nodes.push_back({47.001, 9.001, 700});
  graph.edges = {metres(0, 1, 100.0), metres(1, 2, 100.0), metres(1, 3, 100.0), metres(3, 2, 150.0)};
  // in_mode adds the spare pair so the edge-state form runs; the triple list is set only
  // afterwards, and in_mode adds no triple in this mode, so nothing is lost.
  graph = in_mode(graph, Mode::edge_state);
  // 501 and 502 are nodes 1 and 2, so the expected detour 1 → 3 → 2 costs 100 + 150 = 250.
  graph.restriction_triples = {{12345, 501, 502}};
  const TempDir dir;
  const MappedGraph g = open_ok(dir, graph);
  // 12345 names no node at all: 1 → 2 straight on is forbidden for a car arriving from it.
  EXPECT_THAT(path_of(find_route_with_approach(g, 1, 2, kShortest, kBudget, 12345)), ElementsAre(1u, 3u, 2u));
  EXPECT_THAT(path_of(find_route_with_approach(g, 1, 2, kShortest, kBudget, std::nullopt)), ElementsAre(1u, 2u));
}

TEST(NodePairSearch, TriplesForbidDrivingThroughANodeFromOneNeighbourToAnother) {
  //  0 → 1 → 2, 0 → 3 → 2 longer; forbid 500 → 501 → 502.
  GraphDescription graph = nodes_in_a_row(3);
  graph.nodes.push_back({47.001, 9.001, 503});
  graph.edges = {metres(0, 1, 100.0), metres(1, 2, 100.0), metres(0, 3, 120.0), metres(3, 2, 120.0)};
  // Triples only and no pairs, which runs the node-pair form.
  graph.restriction_triples = {{500, 501, 502}};
  const TempDir dir;
  const MappedGraph g = open_ok(dir, graph);
  const auto route = find_route_with_approach(g, 0, 2, kShortest, kBudget, std::nullopt);
  ASSERT_TRUE(route);
  // 0 → 1 → 2 at 200 passes 500 → 501 → 502, so the 240 route via node 3 wins; node 1's only
  // out-edge is 1 → 2, so an approach from 500 leaves no route at all.
  EXPECT_THAT(route->nodes, ElementsAre(0u, 3u, 2u));
  // Starting at 1 with an approach from 500 is forbidden to go on to 502 directly; without, it is allowed.
  EXPECT_FALSE(find_route_with_approach(g, 1, 2, kShortest, kBudget, 500));
  EXPECT_TRUE(find_route_with_approach(g, 1, 2, kShortest, kBudget, std::nullopt));
}

TEST(BidirectionalSearch, ABudgetRunningOutAfterTheMeetingStillReturnsTheMeetingPath) {
  GraphDescription graph = nodes_in_a_row(6);
  // No restrictions at all, so this graph runs the bidirectional form.
  for (std::uint32_t i = 0; i + 1 < 6; ++i) both_ways(graph, i, i + 1, 100.0);
  const TempDir dir;
  const MappedGraph g = open_ok(dir, graph);
  const auto full = find_route_with_approach(g, 0, 5, kShortest, kBudget, std::nullopt);
  ASSERT_TRUE(full);
  // Find the smallest budget that still answers; one step less must fail, and every budget from
  // the first meeting on returns a complete path from 0 to 5.
  std::uint64_t budget = 0;
  while (!find_route_with_approach(g, 0, 5, kShortest, budget, std::nullopt)) ++budget;
  // The search starts at budget 0, which fails for distinct ends, so budget is at least 1 here and
  // budget - 1 below cannot wrap.
  ASSERT_LE(budget, full->steps);
  const auto at_meeting = path_of(find_route_with_approach(g, 0, 5, kShortest, budget, std::nullopt));
  ASSERT_FALSE(at_meeting.empty());
  EXPECT_EQ(at_meeting.front(), 0u);
  EXPECT_EQ(at_meeting.back(), 5u);
  // One step less than the smallest working budget fails, and the error carries that smaller
  // value.
  EXPECT_EQ(find_route_with_approach(g, 0, 5, kShortest, budget - 1, std::nullopt).error(),
            RouteFindError::step_budget(budget - 1));
}

TEST_P(EveryMode, AStopRequestedByTheCallerEndsTheSearch) {
  GraphDescription graph = nodes_in_a_row(3);
  both_ways(graph, 0, 1, 100.0);
  both_ways(graph, 1, 2, 100.0);
  const MappedGraph g = open_ok(dir_, in_mode(graph, GetParam()));
  // The first search, with a token not yet stopped, completes normally; once the same source is
  // stopped, the next search returns cancelled.
  std::stop_source caller;
  EXPECT_THAT(path_of(find_route_with_approach(g, 0, 2, kShortest, kBudget, std::nullopt, caller.get_token())),
              ElementsAre(0u, 1u, 2u));
  caller.request_stop();
  const auto given_up = find_route_with_approach(g, 0, 2, kShortest, kBudget, std::nullopt, caller.get_token());
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error(), RouteFindError::cancelled());
  EXPECT_EQ(given_up.error().to_string(), "Route search cancelled: the request was given up.");
}

// A caller on another thread gives up while the search runs: the search sees it
// at one of its checks and ends, whichever form it takes. Also run under
// ThreadSanitizer by .ci/run.
TEST_P(EveryMode, AStopFromAnotherThreadEndsARunningSearch) {
  // A row of 10,000 nodes, long enough for checks within a search, searched end to end
  // again and again until a stop arrives.
  constexpr std::uint32_t kRow = 10'000;
  // 10,000 nodes linked both ways 100 m apart; each search that finishes returns all kRow nodes.
  GraphDescription graph = nodes_in_a_row(kRow);
  for (std::uint32_t i = 0; i + 1 < kRow; ++i) both_ways(graph, i, i + 1, 100.0);
  const MappedGraph g = open_ok(dir_, in_mode(graph, GetParam()));
  std::stop_source caller;
  // Shared with the helper thread, hence atomic; the helper stops the source only after three
  // searches have finished, so the stop reaches either a search in progress or the next one to
  // start.
  std::atomic<int> searches = 0;
  // The jthread joins when the test scope ends, so the helper cannot outlive caller and searches,
  // which it uses by reference.
  std::jthread giving_up([&] {
    while (searches.load() < 3) std::this_thread::yield();
    caller.request_stop();
  });
  // The loop ends only on an error, which must be cancelled; any finished search has to return the
  // whole row.
  for (;;) {
    const auto route = find_route_with_approach(g, 0, kRow - 1, kShortest, kBudget, std::nullopt, caller.get_token());
    ++searches;
    if (!route) {
      EXPECT_EQ(route.error(), RouteFindError::cancelled());
      break;
    }
    ASSERT_EQ(route->nodes.size(), kRow);
  }
}

TEST(RouteFindError, DisplayTexts) {
  EXPECT_EQ(RouteFindError::no_route().to_string(),
            "No drivable route found between these points on the loaded map (disconnected network or impassable "
            "roads).");
  EXPECT_EQ(RouteFindError::step_budget(2000000).to_string(),
            "Route search hit the step budget (2000000). The trip may be too long for this limit—try increasing "
            "MaxSteps or splitting into shorter legs.");
}

// ---- Against a plain Dijkstra on generated networks ----

double dijkstra_cost(const MappedGraph& g, const RoutingProfile& profile, std::uint32_t from, std::uint32_t to) {
  // Reference cost from a textbook Dijkstra without a heuristic. It drops every edge with a
  // non-zero access class, so it matches the router only on graphs without access classes, such as
  // random_lattice. It returns 0 when from == to and infinity when to is unreachable.
  std::vector<double> dist(g.node_count(), std::numeric_limits<double>::infinity());
  using Entry = std::pair<double, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  dist[from] = 0.0;
  heap.push({0.0, from});
  while (!heap.empty()) {
    const auto [d, n] = heap.top();
    heap.pop();
    // Lazy deletion: a heap entry whose cost exceeds the best known cost for n is stale and
    // skipped.
    if (d > dist[n]) continue;
    if (n == to) return d;
    for (const std::uint32_t e : g.out_edges(n)) {
      const EdgeRecord edge = g.edge(e);
      const float cost = std::visit([&](const auto& p) { return p.compute_cost_inline(edge); }, profile);
      // random_lattice sets no access classes, so only impassable costs make this condition skip
      // edges on those graphs.
      if (cost >= kImpassableCost || edge.access != 0) continue;
      if (d + cost < dist[edge.target]) {
        dist[edge.target] = d + cost;
        heap.push({dist[edge.target], edge.target});
      }
    }
  }
  return std::numeric_limits<double>::infinity();
}

// Deterministic numbers in [0, 1) for the generated networks.
class Unit {
 public:
  explicit Unit(std::uint64_t seed) : state_(seed) {}
  double operator()() {
    // One 64-bit linear congruential step; unsigned overflow wraps modulo 2^64 by definition.
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the top 53 bits and divides by 2^53, so the result is exact and at most 1 - 2^-53,
    // never 1.
    return static_cast<double>(state_ >> 11) / static_cast<double>(1ull << 53);
  }

 private:
  // The whole generator state: the same seed replays the same sequence, which the fixed seeds
  // below rely on.
  std::uint64_t state_;
};

// A jittered 30 x 30 lattice with one-way streets, mixed classes and some gaps.
GraphDescription random_lattice(Unit& next) {
  GraphDescription graph;
  // 900 nodes; node index r * 30 + c has OSM id one more, so node 899 is the far corner at row 29,
  // column 29.
  constexpr std::uint32_t kSide = 30;
  for (std::uint32_t r = 0; r < kSide; ++r) {
    for (std::uint32_t c = 0; c < kSide; ++c) {
      // Braced lists evaluate left to right, so the latitude jitter is drawn before the longitude
      // jitter; any change in the order or number of next() calls changes every network and query
      // below.
      graph.nodes.push_back({47.0 + 0.002 * r + 0.0005 * next(), 9.0 + 0.003 * c + 0.0005 * next(),
                             static_cast<std::int64_t>(r * kSide + c + 1)});
    }
  }
  const auto link = [&](std::uint32_t a, std::uint32_t b) {
    // About one link in ten is left out, making gaps.
    if (next() < 0.1) return;
    const auto [lat_a, lon_a] = std::pair{graph.nodes[a].lat, graph.nodes[a].lon};
    // The length is the great-circle distance times a factor in [1, 2), so no edge is shorter than
    // the straight line between its ends.
    const double length = great_circle_distance_m(lat_a, lon_a, graph.nodes[b].lat, graph.nodes[b].lon) * (1.0 + next());
    GraphEdge edge = road(a, b, length);
    // road_class takes values 0 to 13; about 30 percent of edges get a maxspeed from 30 to 100 in
    // steps of 10 (e.g. draw 0.99 → 30 + 10 × 7 = 100), the rest 0.
    edge.road_class = static_cast<std::uint8_t>(next() * 14);
    edge.maxspeed_kmh = next() < 0.3 ? static_cast<std::uint8_t>(30 + 10 * static_cast<int>(next() * 8)) : 0;
    edge.elevation_m = {{static_cast<float>(400 + 100 * next()), static_cast<float>(400 + 100 * next())}};
    graph.edges.push_back(edge);
    // About 80 percent of links get a reverse edge that copies class, speed and elevations with
    // only the ends swapped.
    if (next() < 0.8) {
      std::swap(edge.from, edge.to);
      graph.edges.push_back(edge);
    }
  };
  for (std::uint32_t r = 0; r < kSide; ++r) {
    for (std::uint32_t c = 0; c < kSide; ++c) {
      // Each node links only to its right and lower neighbours, so each adjacent pair is
      // considered once.
      if (c + 1 < kSide) link(r * kSide + c, r * kSide + c + 1);
      if (r + 1 < kSide) link(r * kSide + c, (r + 1) * kSide + c);
    }
  }
  return graph;
}

TEST(BidirectionalSearch, CostsMatchPlainDijkstraOnGeneratedNetworks) {
  Unit next(99);
  const GraphDescription graph = random_lattice(next);
  const TempDir dir;
  const MappedGraph g = open_ok(dir, graph);
  const std::vector<RoutingProfile> profiles = {EvProfile::from_config({}), CarProfile::car_short()};
  int compared = 0;
  for (const auto& profile : profiles) {
    for (int q = 0; q < 150; ++q) {
      // from and to are independent draws, so some queries have from == to with expected cost 0,
      // where the relative tolerance shrinks to exact equality.
      const auto from = static_cast<std::uint32_t>(next() * g.node_count());
      const auto to = static_cast<std::uint32_t>(next() * g.node_count());
      const double expected = dijkstra_cost(g, profile, from, to);
      const auto route = find_route_with_approach(g, from, to, profile, 10'000'000, std::nullopt);
      // Pairs that the reference cannot connect must fail in the router too.
      if (!std::isfinite(expected)) {
        EXPECT_FALSE(route) << from << " → " << to;
        continue;
      }
      ASSERT_TRUE(route) << from << " → " << to << ": " << route.error().to_string();
      EXPECT_NEAR(route->cost, expected, 1e-6 * expected) << from << " → " << to;
      // The path's own edges add up to its cost.
      double along = 0.0;
      // Routes list nodes, not edges, so each hop takes the cheapest of any parallel edges between
      // its two nodes.
      for (std::size_t i = 0; i + 1 < route->nodes.size(); ++i) {
        double cheapest = std::numeric_limits<double>::infinity();
        for (const std::uint32_t e : g.out_edges(route->nodes[i])) {
          if (g.edge_target(e) != route->nodes[i + 1]) continue;
          cheapest = std::min(cheapest, static_cast<double>(std::visit(
                                            [&](const auto& p) { return p.compute_cost_inline(g.edge(e)); }, profile)));
        }
        along += cheapest;
      }
      EXPECT_NEAR(along, route->cost, 1e-6 * expected);
      ++compared;
    }
  }
  // 300 queries in all; more than 200 must be reachable.
  EXPECT_GT(compared, 200);
}

// Dijkstra over (node, incoming edge) states, with forbidden pairs and
// triples and the U-turn penalty, written from the rules rather than from the
// searches.
double turn_aware_dijkstra_cost(const MappedGraph& g, const RoutingProfile& profile, std::uint32_t from,
                                std::uint32_t to, bool u_turns) {
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // tail[e] is the node that edge e leaves; it is rebuilt from out_edges because an edge record
  // gives only its target.
  std::vector<std::uint32_t> tail(g.edge_count());
  for (std::uint32_t n = 0; n < g.node_count(); ++n) {
    for (const std::uint32_t e : g.out_edges(n)) tail[e] = n;
  }
  // States are (node, incoming edge); kNone marks the start, which therefore has no pair, triple
  // or U-turn check on its first edge.
  std::map<std::pair<std::uint32_t, std::uint32_t>, double> dist;
  using Entry = std::tuple<double, std::uint32_t, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  dist[{from, kNone}] = 0.0;
  heap.push({0.0, from, kNone});
  while (!heap.empty()) {
    const auto [d, n, in] = heap.top();
    heap.pop();
    // Every pushed state was written to dist first, so operator[] here never creates an entry.
    if (d > dist[{n, in}]) continue;
    if (n == to) return d;
    for (const std::uint32_t e : g.out_edges(n)) {
      const EdgeRecord edge = g.edge(e);
      const float cost = std::visit([&](const auto& p) { return p.compute_cost_inline(edge); }, profile);
      if (cost >= kImpassableCost || edge.access != 0) continue;
      double penalty = 0.0;
      if (in != kNone) {
        if (g.is_forbidden_pair(in, e)) continue;
        if (g.is_forbidden_triple(g.osm_node_id(tail[in]), g.osm_node_id(n), g.osm_node_id(edge.target))) continue;
        // The penalty applies only at nodes with three or more out-edges and only when the heading
        // turns by more than 150 degrees: arriving on bearing 90 and leaving on 270 gives 180, so
        // 500 is added; arriving on 350 and leaving on 10 gives 340, folded to 20, so nothing is
        // added.
        if (u_turns && g.out_degree(n) >= 3) {
          const auto [lat_p, lon_p] = g.node_lat_lon(tail[in]);
          const auto [lat_n, lon_n] = g.node_lat_lon(n);
          const auto [lat_v, lon_v] = g.node_lat_lon(edge.target);
          double diff = std::fabs(initial_bearing_deg(lat_p, lon_p, lat_n, lon_n) -
                                  initial_bearing_deg(lat_n, lon_n, lat_v, lon_v));
          // fmod and the fold bring any bearing difference into [0, 180].
          diff = std::fmod(diff, 360.0);
          if (diff > 180.0) diff = 360.0 - diff;
          if (diff > 150.0) penalty = 500.0;
        }
      }
      const double candidate = d + cost + penalty;
      const auto key = std::pair{edge.target, e};
      if (const auto found = dist.find(key); found == dist.end() || candidate < found->second) {
        dist[key] = candidate;
        heap.push({candidate, edge.target, e});
      }
    }
  }
  return std::numeric_limits<double>::infinity();
}

// Forbids about one turn in six: as edge pairs, or as the same turns in OSM
// node ids.
void forbid_random_turns(GraphDescription& graph, Unit& next, bool as_pairs) {
  // out[n] lists the edges leaving node n, by their index in the description.
  std::vector<std::vector<std::uint32_t>> out(graph.nodes.size());
  for (std::uint32_t e = 0; e < graph.edges.size(); ++e) out[graph.edges[e].from].push_back(e);
  for (std::uint32_t e = 0; e < graph.edges.size(); ++e) {
    // Every edge f leaving e's head is a candidate, including the edge straight back, and each is
    // forbidden with probability 1/6.
    for (const std::uint32_t f : out[graph.edges[e].to]) {
      if (next() >= 1.0 / 6.0) continue;
      if (as_pairs) {
        graph.restriction_pairs.push_back({e, f});
      } else {
        // The triple names the turn by the OSM ids of e's tail, e's head and f's head.
        graph.restriction_triples.push_back({graph.nodes[graph.edges[e].from].osm_id,
                                             graph.nodes[graph.edges[e].to].osm_id,
                                             graph.nodes[graph.edges[f].to].osm_id});
      }
    }
  }
}

TEST(RestrictedSearches, CostsMatchATurnAwareDijkstraOnGeneratedNetworks) {
  struct Case {
    const char* name;
    bool pairs;
    bool u_turns;  // the edge-state search charges them, the node-pair search does not
  };
  // Edge-state graphs get pair restrictions and U-turn penalties; node-pair graphs get triples
  // only.
  for (const Case c : {Case{"edge-state", true, true}, Case{"node-pair", false, false}}) {
    // Separate seeds give the two cases different lattices and restrictions.
    Unit next(c.pairs ? 7 : 8);
    GraphDescription graph = random_lattice(next);
    forbid_random_turns(graph, next, c.pairs);
    const TempDir dir;
    const MappedGraph g = open_ok(dir, graph);
    // Checks that the restriction kind survived encoding, so each case exercises the intended
    // form.
    ASSERT_EQ(g.restriction_pairs().empty(), !c.pairs) << c.name;
    ASSERT_FALSE(g.restriction_pairs().empty() && g.restriction_triples().empty()) << c.name;
    int routed = 0;
    for (const RoutingProfile& profile : {RoutingProfile{EvProfile::from_config({})}, RoutingProfile{CarProfile::car_short()}}) {
      for (int q = 0; q < 60; ++q) {
        const auto from = static_cast<std::uint32_t>(next() * g.node_count());
        const auto to = static_cast<std::uint32_t>(next() * g.node_count());
        const double expected = turn_aware_dijkstra_cost(g, profile, from, to, c.u_turns);
        const auto route = find_route_with_approach(g, from, to, profile, 10'000'000, std::nullopt);
        if (!std::isfinite(expected)) {
          EXPECT_FALSE(route) << c.name << " " << from << " → " << to;
          continue;
        }
        ASSERT_TRUE(route) << c.name << " " << from << " → " << to << ": " << route.error().to_string();
        EXPECT_NEAR(route->cost, expected, 1e-6 * expected) << c.name << " " << from << " → " << to;
        ++routed;
      }
    }
    // 120 queries per case; more than 80 must be reachable.
    EXPECT_GT(routed, 80) << c.name;
  }
}


// ---- Prepared arcs ----

// Access classes 0 to 7 and French tolls on a lattice, so that every
// admission rule meets arcs; restrictions as the mode needs.
GraphDescription mixed_lattice(Mode mode, Unit& next) {
  GraphDescription graph = random_lattice(next);
  for (GraphEdge& edge : graph.edges) {
    // 1 + next() * 7 lies in [1, 8), so truncation gives classes 1 to 7 on about 15 percent of
    // edges, and the rest keep 0.
    if (next() < 0.15) edge.access = static_cast<std::uint8_t>(1 + next() * 7);
    if (next() < 0.1) {
      edge.toll = true;
      edge.country = 9;  // FR
    }
  }
  // Edge-state lattices get pairs, node-pair lattices get triples, and bidirectional lattices get
  // neither.
  if (mode != Mode::bidirectional) forbid_random_turns(graph, next, mode == Mode::edge_state);
  return graph;
}

// Folds cost, steps and nodes, or the error text, into one string, so a single EXPECT_EQ compares
// all of them and prints both sides on a mismatch.
std::string describe(const std::expected<RouteResult, RouteFindError>& route) {
  if (!route) return route.error().to_string();
  return fmt::format("cost {} in {} steps through {}", route->cost, route->steps, fmt::join(route->nodes, " "));
}

TEST(PreparedArcs, GiveEveryFormExactlyTheRoutesOfTheEdgeRecords) {
  EvProfile avoiding_tolls = EvProfile::from_config({});
  avoiding_tolls.set_toll_avoid_countries({{"FR", true}});
  const std::vector<RoutingProfile> profiles = {avoiding_tolls, CarProfile::car_short()};
  for (const Mode mode : {Mode::bidirectional, Mode::edge_state, Mode::node_pair}) {
    // Seeds 40, 41 and 42, by the enum's order.
    Unit next(40 + static_cast<std::uint64_t>(mode));
    const GraphDescription graph = mixed_lattice(mode, next);
    const TempDir records_dir;
    const TempDir prepared_dir;
    const MappedGraph records = open_ok(records_dir, graph);
    for (const RoutingProfile& profile : profiles) {
      // A fresh open per profile, so each preparation starts from an unprepared graph.
      MappedGraph prepared = open_ok(prepared_dir, graph);
      prepare_route_search(prepared, profile);
      // A null adjacency here would mean both searches below read the edge records and compare
      // nothing new.
      ASSERT_NE(prepared.search_adjacency(), nullptr);
      int routed = 0;
      for (int q = 0; q < 80; ++q) {
        const auto from = static_cast<std::uint32_t>(next() * records.node_count());
        const auto to = static_cast<std::uint32_t>(next() * records.node_count());
        // An approach from a neighbour, when the start has one.
        std::optional<std::int64_t> approach;
        // About half of the starts that have an incoming edge get an approach from that edge's
        // source, passed as its OSM id.
        if (const auto in = records.in_edges(from); !in.empty() && next() < 0.5) {
          approach = records.osm_node_id(in[0].source);
        }
        const auto expected = find_route_with_approach(records, from, to, profile, 10'000'000, approach);
        const auto actual = find_route_with_approach(prepared, from, to, profile, 10'000'000, approach);
        // Steps are compared too, so the prepared arcs must drive the search through the same
        // expansions, not just to the same cost.
        EXPECT_EQ(describe(actual), describe(expected)) << static_cast<int>(mode) << ": " << from << " → " << to;
        routed += expected.has_value() ? 1 : 0;
      }
      EXPECT_GT(routed, 20) << static_cast<int>(mode);
    }
  }
}

TEST(PreparedArcs, AnotherProfileReadsTheEdgeRecords) {
  Unit next(5);
  const GraphDescription graph = mixed_lattice(Mode::bidirectional, next);
  const TempDir dir;
  MappedGraph g = open_ok(dir, graph);
  const RoutingProfile ev = EvProfile::from_config({});
  const RoutingProfile shortest = CarProfile::car_short();
  // Node 0 to node 899 spans the lattice corner to corner.
  const auto before = find_route_with_approach(g, 0, 899, shortest, kBudget, std::nullopt);
  ASSERT_TRUE(before) << before.error().to_string();
  // After preparing for ev, a query with the shortest profile on the same graph must return
  // exactly what it did before.
  prepare_route_search(g, ev);
  EXPECT_EQ(describe(find_route_with_approach(g, 0, 899, shortest, kBudget, std::nullopt)), describe(before));
  // A profile differing only in one factor must not use the other's costs.
  EvProfile heavier = std::get<EvProfile>(ev);
  // Only the mass differs; plain is never prepared, so it gives the record-based answer that
  // heavier's query on g must match.
  heavier.vehicle_mass_kg *= 2.0f;
  const TempDir plain_dir;
  const MappedGraph plain = open_ok(plain_dir, graph);
  EXPECT_EQ(describe(find_route_with_approach(g, 0, 899, heavier, kBudget, std::nullopt)),
            describe(find_route_with_approach(plain, 0, 899, heavier, kBudget, std::nullopt)));
}

}  // namespace
}  // namespace tolvane_routing

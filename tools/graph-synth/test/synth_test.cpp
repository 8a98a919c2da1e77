/*
 * Checks the network generator from the outside: identical options must encode to identical bytes,
 * a change of seed or centre must give a different network, node counts must land near the target
 * with a road-like edge-to-node ratio, bad options must be refused with a telling message, and
 * progress reports must move through the four phases in order. The two helpers turn a failed
 * Result into a non-fatal gtest failure and return an empty value. The test then goes on, and the
 * empty value trips later checks instead of crashing.
 */
#include <graph_synth/synth.hpp>

#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace graph_synth {
namespace {

using tolvane_routing::GraphDescription;

// On failure this records the error text and returns an empty GraphDescription, so callers keep
// running and their own checks on nodes or bytes report the damage.
GraphDescription generate_or_fail(const SynthOptions& options) {
  auto graph = generate_network(options);
  if (!graph) {
    ADD_FAILURE() << graph.error().to_string();
    return {};
  }
  return std::move(*graph);
}

// On failure this returns an empty string, which two failed runs would share; that is why the
// determinism test asserts the first encoding is not empty before comparing.
std::string encode_or_fail(const GraphDescription& graph) {
  auto bytes = tolvane_routing::encode_graph(graph);
  if (!bytes) {
    ADD_FAILURE() << bytes.error().to_string();
    return {};
  }
  return std::move(*bytes);
}

// Designated initialisers leave every other SynthOptions field at its default, so the centre and
// the other settings come from the struct's defaults.
const SynthOptions kSmall{.seed = 7, .target_nodes = 5000, .extent_km = 60.0};

TEST(GraphSynthDeterminism, SameOptionsGiveTheSameBytes) {
  const std::string first = encode_or_fail(generate_or_fail(kSmall));
  const std::string second = encode_or_fail(generate_or_fail(kSmall));
  ASSERT_FALSE(first.empty());
  // The sizes are compared first so that a mismatch reports both lengths. The byte comparison goes
  // through EXPECT_TRUE, so a failure prints only the message and not both encoded files.
  EXPECT_EQ(first.size(), second.size());
  EXPECT_TRUE(first == second) << "two runs with seed 7 wrote different files";
}

TEST(GraphSynthDeterminism, EachSeedAndCentreGivesItsOwnNetwork) {
  const std::string base = encode_or_fail(generate_or_fail(kSmall));
  SynthOptions other_seed = kSmall;
  other_seed.seed = 8;
  SynthOptions moved = kSmall;
  moved.center_lat = 48.2;
  moved.center_lon = 16.4;
  const GraphDescription seeded = generate_or_fail(other_seed);
  // Each variant changes one thing from kSmall (the seed, or the centre), so a difference in bytes
  // comes from that change alone.
  EXPECT_FALSE(encode_or_fail(seeded) == base);
  const GraphDescription shifted = generate_or_fail(moved);
  EXPECT_FALSE(encode_or_fail(shifted) == base);
  // Moving the centre moves the network with it.
  ASSERT_FALSE(shifted.nodes.empty());
  for (const auto& node : shifted.nodes) {
    // The tolerances describe the same ground distance: 0.6° of latitude is about 67 km, and at
    // 48.2° north 0.9° of longitude is about 0.9 × 111 km × cos 48.2° ≈ 67 km. Both cover a 60 km
    // extent around the centre.
    EXPECT_NEAR(node.lat, 48.2, 0.6);
    EXPECT_NEAR(node.lon, 16.4, 0.9);
  }
}

TEST(GraphSynthSize, NodeCountLandsNearTheTarget) {
  struct Case {
    std::uint64_t target;
    double extent_km;
    std::uint64_t seed;
  };
  // The cases mix dense and sparse settings: 5000 nodes over 60 km versus 400 km, and 50000 nodes
  // over 150 km versus 900 km, each with its own seed.
  const std::vector<Case> cases{
      {5000, 60.0, 1}, {5000, 400.0, 2}, {20000, 300.0, 3}, {50000, 150.0, 4}, {50000, 900.0, 5}};
  for (const Case& c : cases) {
    // Labels every failure inside this iteration with its target, extent and seed, so a failing
    // case can be told apart from the others.
    SCOPED_TRACE(testing::Message() << c.target << " nodes over " << c.extent_km << " km, seed " << c.seed);
    const GraphDescription graph =
        generate_or_fail({.seed = c.seed, .target_nodes = c.target, .extent_km = c.extent_km});
    const auto target = static_cast<double>(c.target);
    // The node count may miss by up to 10 % either way: a target of 5000 accepts 4500 to 5500
    // nodes.
    EXPECT_NEAR(static_cast<double>(graph.nodes.size()), target, 0.1 * target);
    // Streets give a town node up to four edges, roads between towns two: the
    // ratio shows the mix is a road network's, not a chain or a mesh.
    const double edges_per_node =
        static_cast<double>(graph.edges.size()) / static_cast<double>(graph.nodes.size());
    EXPECT_GT(edges_per_node, 2.5);
    EXPECT_LT(edges_per_node, 4.0);
  }
}

TEST(GraphSynthOptions, RefusesOptionsItCannotHonour) {
  struct Case {
    std::string name;
    SynthOptions options;
    std::string fragment;
  };
  // Each case sets only the fields it tests and leaves the rest at their defaults. A valid default
  // therefore never causes the refusal, and the expected fragment pins down which check fired.
  const std::vector<Case> cases{
      {"too few nodes", {.target_nodes = 999}, "node count must be between"},
      {"too many nodes", {.target_nodes = kMaxTargetNodes + 1}, "node count must be between"},
      {"no extent", {.extent_km = 0.0}, "extent must be between"},
      {"extent not a number",
       {.extent_km = std::numeric_limits<double>::quiet_NaN()},
       "extent must be between"},
      {"near the pole", {.center_lat = 84.0}, "beyond 85°"},
      {"across the antimeridian", {.center_lon = 179.0}, "antimeridian"},
      {"crowded", {.target_nodes = 2'000'000, .extent_km = 20.0}, "too small for 2000000 nodes"},
      {"sparse", {.target_nodes = 1000, .extent_km = 3000.0}, "too few"},
  };
  for (const Case& c : cases) {
    const auto graph = generate_network(c.options);
    // ASSERT ends the whole test at the first case that is wrongly accepted, because calling
    // error() on a value would be meaningless.
    ASSERT_FALSE(graph.has_value()) << c.name;
    EXPECT_THAT(graph.error().to_string(), testing::HasSubstr(c.fragment)) << c.name;
  }
}

TEST(GraphSynthProgress, EveryPhaseRunsFromStartToEndInOrder) {
  std::vector<SynthProgress> steps;
  std::vector<std::string> phase_names;
  // The callback records every report in order, so the checks below can replay the sequence
  // exactly as it arrived.
  auto graph = generate_network(kSmall, [&](const SynthProgress& step) {
    steps.push_back(step);
    phase_names.emplace_back(step.phase);
  });
  ASSERT_TRUE(graph) << graph.error().to_string();

  std::vector<std::string> order;
  // Collapses runs of the same phase name into one entry. A phase that came back after another
  // would appear twice and fail the ElementsAre check.
  for (const std::string& name : phase_names) {
    if (order.empty() || order.back() != name) order.push_back(name);
  }
  EXPECT_THAT(order, testing::ElementsAre(std::string(kPhaseCities), std::string(kPhaseStreets),
                                          std::string(kPhaseHighways), std::string(kPhaseElevation)));
  // Within each run of a phase, done never exceeds total, starts at 0, never goes backwards and
  // ends equal to total. For example, 0/10, 4/10, 10/10 passes, while 0/10, 6/10, 4/10 fails the
  // step from 6 to 4.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool first_of_phase = i == 0 || phase_names[i - 1] != phase_names[i];
    const bool last_of_phase = i + 1 == steps.size() || phase_names[i + 1] != phase_names[i];
    EXPECT_LE(steps[i].done, steps[i].total) << phase_names[i];
    if (first_of_phase) {
      EXPECT_EQ(steps[i].done, 0u) << phase_names[i];
    }
    if (last_of_phase) {
      EXPECT_EQ(steps[i].done, steps[i].total) << phase_names[i];
    }
    if (!first_of_phase) {
      EXPECT_GE(steps[i].done, steps[i - 1].done) << phase_names[i];
    }
  }
}

}  // namespace
}  // namespace graph_synth

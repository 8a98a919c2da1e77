// The landmark file: what is written reads back the same, a file made for
// another graph or vehicle is refused naming why, and malformed files are
// refused at open without reading past their end.

#include <fstream>
#include <iterator>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tolvane_routing/landmarks.hpp>

#include "graph_fixtures.hpp"
#include "random_roads.hpp"

namespace tolvane_routing {
namespace {

using testing_support::patch;
using testing_support::random_roads;
using testing_support::TempDir;
using testing_support::TurnRules;

// Every test starts from a 12 by 12 network with turn pairs and a 4-landmark table for the default
// EV profile, already written to roads.landmarks.
class LandmarkFile : public ::testing::Test {
 protected:
  void SetUp() override {
    description_ = random_roads(11, 12, TurnRules::pairs);
    ASSERT_TRUE(write_graph(description_, dir_.path() / "roads.graph").has_value());
    auto graph = MappedGraph::open(dir_.path() / "roads.graph");
    ASSERT_TRUE(graph.has_value());
    // The graph and table sit in optionals so SetUp can fill them only after opening and building
    // have succeeded.
    graph_.emplace(std::move(*graph));
    table_.emplace(LandmarkTable::build(*graph_, profile_, 4));
    ASSERT_TRUE(table_->write(path()).has_value());
  }
  std::filesystem::path path() const { return dir_.path() / "roads.landmarks"; }
  // The written file's raw bytes, for tests that corrupt a copy.
  std::string bytes() const {
    std::ifstream in(path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  TempDir dir_;
  GraphDescription description_;
  std::optional<MappedGraph> graph_;
  RoutingProfile profile_ = EvProfile::from_config({});
  std::optional<LandmarkTable> table_;
};

TEST_F(LandmarkFile, ReadsBackWhatWasWritten) {
  auto opened = LandmarkTable::open(path(), *graph_, profile_);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  ASSERT_EQ(opened->landmark_count(), 4u);
  EXPECT_TRUE(std::ranges::equal(opened->landmarks(), table_->landmarks()));
  // Each row holds 8 entries for 4 landmarks: index i is one direction to landmark i, and index
  // i+4 is the other.
  for (std::uint32_t n = 0; n < graph_->node_count(); ++n) {
    for (std::uint32_t i = 0; i < 8; ++i) ASSERT_EQ(opened->row(n)[i], table_->row(n)[i]) << "node " << n;
  }
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(opened->quantum_to(i), table_->quantum_to(i));
    EXPECT_EQ(opened->quantum_from(i), table_->quantum_from(i));
  }
  // A landmark is at distance 0 from itself, both ways.
  const std::uint32_t first = opened->landmarks()[0];
  EXPECT_EQ(opened->row(first)[0], 0);
  EXPECT_EQ(opened->row(first)[4], 0);
}

// Avoiding tolls only makes some edges impassable, so distances measured without avoidance remain
// lower bounds. A heavier vehicle or another profile kind changes edge costs, so the table is
// refused for them.
TEST_F(LandmarkFile, BoundsEveryTollSetButNoOtherVehicle) {
  EvProfile avoiding = std::get<EvProfile>(profile_);
  avoiding.set_toll_avoid_countries({{"AT", true}});
  EXPECT_TRUE(table_->serves(RoutingProfile{avoiding}));
  EvConfig heavier;
  heavier.vehicle_mass_kg = 2600.0f;
  EXPECT_FALSE(table_->serves(RoutingProfile{EvProfile::from_config(heavier)}));
  EXPECT_FALSE(table_->serves(RoutingProfile{CarProfile::car_short()}));
}

TEST_F(LandmarkFile, IsRefusedForAnotherGraphOrVehicle) {
  // The same roads one metre longer somewhere: another graph of the same size.
  GraphDescription changed = description_;
  // Same node count, one edge a metre longer: the size matches but the contents do not.
  changed.edges[changed.edges.size() / 2].length_m += 1.0;
  ASSERT_TRUE(write_graph(changed, dir_.path() / "changed.graph").has_value());
  const auto other_graph = MappedGraph::open(dir_.path() / "changed.graph");
  ASSERT_TRUE(other_graph.has_value());
  // A 10 by 10 network has fewer nodes, which triggers the size-specific refusal.
  GraphDescription smaller = random_roads(12, 10, TurnRules::pairs);
  ASSERT_TRUE(write_graph(smaller, dir_.path() / "smaller.graph").has_value());
  const auto smaller_graph = MappedGraph::open(dir_.path() / "smaller.graph");
  ASSERT_TRUE(smaller_graph.has_value());

  const auto refusal = [&](const MappedGraph& graph, const RoutingProfile& profile) {
    const auto opened = LandmarkTable::open(path(), graph, profile);
    // An accepted file yields "accepted", so a failing HasSubstr shows that word instead of an
    // empty string.
    return opened ? std::string("accepted") : opened.error().to_string();
  };
  EXPECT_THAT(refusal(*other_graph, profile_), ::testing::HasSubstr("made for another graph"));
  EXPECT_THAT(refusal(*smaller_graph, profile_), ::testing::HasSubstr("made for a graph of"));
  EXPECT_THAT(refusal(*graph_, CarProfile::car_short()), ::testing::HasSubstr("made for another vehicle profile"));
}

TEST_F(LandmarkFile, MalformedFilesAreRefusedNamingTheFault) {
  const std::string good = bytes();
  struct Fault {
    const char* name;
    std::function<void(std::string&)> apply;
    const char* message;
  };
  // Each fault edits a copy of the good file: the first byte for the magic, the 32-bit word at 4
  // for the version, 8 for the landmark count, 12 for the node count, and 32 for a landmark index.
  // Bytes 48 and 88 land on quantum doubles, as their expected messages show. A missing byte, an
  // extra byte and a node count of 0xFFFFFFFF all give the size mismatch message.
  const std::vector<Fault> faults = {
      {"empty", [](std::string& b) { b.clear(); }, "too small for its header"},
      {"magic", [](std::string& b) { b[0] = 'X'; }, "not a landmark file"},
      {"version", [](std::string& b) { patch<std::uint32_t>(b, 4, 9); }, "unsupported landmark file version 9"},
      {"too many landmarks", [](std::string& b) { patch<std::uint32_t>(b, 8, 33); }, "more than the 32"},
      {"truncated", [](std::string& b) { b.resize(b.size() - 1); }, "but 4 landmarks for"},
      {"one byte more", [](std::string& b) { b.push_back('\0'); }, "but 4 landmarks for"},
      {"node count", [](std::string& b) { patch<std::uint32_t>(b, 12, 0xFFFFFFFFu); }, "but 4 landmarks for"},
      {"landmark outside", [](std::string& b) { patch<std::uint32_t>(b, 32, 1u << 30); }, "outside the"},
      {"quantum not finite",
       [](std::string& b) { patch<double>(b, 32 + 16, std::numeric_limits<double>::quiet_NaN()); },
       "not a positive number"},
      {"quantum negative", [](std::string& b) { patch<double>(b, 32 + 16 + 8 * 5, -1.0); }, "not a positive number"},
  };
  for (const Fault& fault : faults) {
    std::string broken = good;
    fault.apply(broken);
    // Reuses one file name, so every fault is checked against a fresh file that also appears in
    // the message.
    const auto file = dir_.write("broken.landmarks", broken);
    const auto opened = LandmarkTable::open(file, *graph_, profile_);
    ASSERT_FALSE(opened.has_value()) << fault.name;
    EXPECT_THAT(opened.error().to_string(), ::testing::HasSubstr(fault.message)) << fault.name;
    EXPECT_THAT(opened.error().to_string(), ::testing::HasSubstr("broken.landmarks")) << fault.name;
  }
  // A missing file is reported with the system's error text.
  EXPECT_THAT(LandmarkTable::open(dir_.path() / "missing.landmarks", *graph_, profile_).error().to_string(),
              ::testing::HasSubstr("No such file"));
}

}  // namespace
}  // namespace tolvane_routing

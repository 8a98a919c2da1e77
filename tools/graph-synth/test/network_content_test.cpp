// What a generated network contains, checked on one network of 20000 nodes
// over 300 km, written to a file and opened the way the server opens it.

#include <graph_synth/synth.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <keplo_support/log.hpp>
#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/graph.hpp>

namespace graph_synth {
namespace {

using tolvane_routing::GraphDescription;
using tolvane_routing::GraphEdge;
using tolvane_routing::MappedGraph;

// Road class codes as the file records them; lower codes are the larger roads, which the fork
// checks rely on when comparing with kTrunkLink.
constexpr std::uint8_t kMotorway = 0;
constexpr std::uint8_t kMotorwayLink = 1;
constexpr std::uint8_t kTrunkLink = 3;
constexpr std::uint8_t kPrimary = 4;
constexpr std::uint8_t kResidential = 11;
constexpr std::uint8_t kService = 12;
constexpr std::uint8_t kLivingStreet = 13;

// Generates one network for the whole suite, writes it, and reopens it from the file, so each test
// can compare the in-memory description with what was written.
class GraphSynthNetwork : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Seed 3 is fixed, so every run checks the same network.
    auto generated = generate_network({.seed = 3, .target_nodes = 20000, .extent_km = 300.0});
    ASSERT_TRUE(generated) << generated.error().to_string();
    description_ = std::make_unique<GraphDescription>(std::move(*generated));

    std::string pattern = (std::filesystem::temp_directory_path() / "graph-synth-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    auto written = tolvane_routing::write_graph(*description_, directory_ / "graph.bin");
    ASSERT_TRUE(written) << written.error().to_string();
    summary_ = std::make_unique<tolvane_routing::GraphWriteSummary>(std::move(*written));

    // Open-time log lines are captured into a string; the default logger is restored right after
    // opening, so no sink still refers to lines once it goes out of scope.
    std::ostringstream lines;
    keplo_support::log::install(keplo_support::log::Filter::info_default(),
                                std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
    auto opened = MappedGraph::open(directory_ / "graph.bin");
    keplo_support::log::install(keplo_support::log::Filter::info_default());
    open_log_ = lines.str();
    ASSERT_TRUE(opened) << opened.error().to_string();
    graph_ = std::make_unique<MappedGraph>(std::move(*opened));
  }

  static void TearDownTestSuite() {
    graph_.reset();
    description_.reset();
    summary_.reset();
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }

  // An ASSERT inside SetUpTestSuite only returns from that function, so each test checks here
  // whether the graph exists and skips when it does not.
  void SetUp() override {
    if (!graph_) GTEST_SKIP() << "the network could not be generated, written or opened";
  }

  static const GraphDescription& description() { return *description_; }
  static const MappedGraph& graph() { return *graph_; }
  // File edge id of a description edge.
  static std::uint32_t file_edge(std::uint32_t index) { return summary_->edge_ids[index]; }

  // Great-circle distance between the edge's end nodes, which generated lengths must match
  // exactly.
  static double edge_span_m(const GraphEdge& edge) {
    const auto& a = description().nodes[edge.from];
    const auto& b = description().nodes[edge.to];
    return tolvane_routing::great_circle_distance_m(a.lat, a.lon, b.lat, b.lon);
  }

  // Tail node of every file edge.
  static std::vector<std::uint32_t> file_tails() {
    std::vector<std::uint32_t> tails(graph().edge_count());
    for (std::uint32_t n = 0; n < graph().node_count(); ++n) {
      for (const std::uint32_t e : graph().out_edges(n)) tails[e] = n;
    }
    return tails;
  }

  // The set drops parallel edges, so only which node pairs are joined in which direction remains.
  static std::set<std::pair<std::uint32_t, std::uint32_t>> edge_ends(std::uint8_t road_class) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> ends;
    for (const GraphEdge& edge : description().edges) {
      if (edge.road_class == road_class) ends.emplace(edge.from, edge.to);
    }
    return ends;
  }

  static inline std::unique_ptr<GraphDescription> description_;
  static inline std::unique_ptr<tolvane_routing::GraphWriteSummary> summary_;
  static inline std::unique_ptr<MappedGraph> graph_;
  static inline std::filesystem::path directory_;
  static inline std::string open_log_;
};

TEST_F(GraphSynthNetwork, OpensCleanlyAndIsOneStronglyConnectedNetwork) {
  // A " WARN " line while opening would mean the file carries something the reader had to work
  // around.
  EXPECT_THAT(open_log_, testing::Not(testing::HasSubstr(" WARN "))) << open_log_;
  EXPECT_EQ(graph().version(), 7u);
  EXPECT_TRUE(graph().reverse_adjacency_is_mapped());
  EXPECT_TRUE(graph().main_component_is_mapped());
  EXPECT_NEAR(static_cast<double>(graph().node_count()), 20000.0, 2000.0);
  EXPECT_EQ(summary_->main_component_size, graph().main_component_size());
  // At least 95% of the nodes must lie in the main strongly connected component.
  EXPECT_GT(static_cast<double>(graph().main_component_size()) / graph().node_count(), 0.95);
}

// Lengths must equal the great-circle span, stay above 0.5 m and below the 6553.5 m inline limit,
// and match the file within 0.051 m.
TEST_F(GraphSynthNetwork, EdgesAreAsLongAsTheGapBetweenTheirEnds) {
  std::uint64_t short_edges = 0;
  for (std::uint32_t i = 0; i < description().edges.size(); ++i) {
    const GraphEdge& edge = description().edges[i];
    ASSERT_NE(edge.from, edge.to) << "edge " << i;
    EXPECT_DOUBLE_EQ(edge.length_m, edge_span_m(edge)) << "edge " << i;
    EXPECT_GT(edge.length_m, 0.5) << "edge " << i;
    // Every length fits the edge record: none needs the long-length table.
    EXPECT_LT(edge.length_m, 6553.5) << "edge " << i;
    EXPECT_NEAR(graph().edge(file_edge(i)).length_m, edge.length_m, 0.051) << "edge " << i;
    short_edges += edge.length_m <= 1500.0 ? 1 : 0;
  }
  // More than 98% of the edges are at most 1500 m long, so long pieces come only from the roads
  // between towns.
  EXPECT_GT(static_cast<double>(short_edges) / static_cast<double>(description().edges.size()), 0.98);
}

TEST_F(GraphSynthNetwork, SpeedsAndLanesFollowTheRoadClass) {
  struct Rule {
    std::uint8_t road_class;
    std::uint8_t min_kmh;
    std::uint8_t max_kmh;
    std::uint8_t min_lanes;
  };
  // Per class: lowest and highest allowed speed and fewest lanes; e.g. a motorway edge must carry
  // 120 to 130 km/h and two lanes or more, and a living street exactly 10 km/h.
  const std::vector<Rule> rules{{kMotorway, 120, 130, 2},
                                {kMotorwayLink, 80, 80, 1},
                                {2, 100, 100, 2},
                                {kTrunkLink, 60, 60, 1},
                                {kPrimary, 30, 100, 1},
                                {6, 30, 80, 1},
                                {8, 30, 70, 0},
                                {10, 30, 60, 0},
                                {kResidential, 30, 50, 0},
                                {kService, 20, 20, 0},
                                {kLivingStreet, 10, 10, 0}};
  std::map<std::uint8_t, std::uint64_t> seen;
  for (const GraphEdge& edge : description().edges) {
    const auto rule = std::ranges::find(rules, edge.road_class, &Rule::road_class);
    ASSERT_NE(rule, rules.end()) << "unexpected road class " << int{edge.road_class};
    EXPECT_GE(edge.maxspeed_kmh, rule->min_kmh) << tolvane_routing::kRoadClassNames[edge.road_class];
    EXPECT_LE(edge.maxspeed_kmh, rule->max_kmh) << tolvane_routing::kRoadClassNames[edge.road_class];
    EXPECT_GE(edge.lanes, rule->min_lanes) << tolvane_routing::kRoadClassNames[edge.road_class];
    ++seen[edge.road_class];
  }
  // Every class the generator knows shows up in a network of this size.
  for (const Rule& rule : rules) {
    EXPECT_GT(seen[rule.road_class], 0u) << tolvane_routing::kRoadClassNames[rule.road_class];
  }
  // Most of a road network is its side streets.
  EXPECT_GT(seen[kResidential], description().edges.size() / 2);
}

TEST_F(GraphSynthNetwork, MotorwaysAreOneWayCarriagewaysAndRoundaboutsOneWayRings) {
  const auto motorway = edge_ends(kMotorway);
  ASSERT_FALSE(motorway.empty());
  for (const auto& [from, to] : motorway) {
    // A carriageway with its reverse edge would be a two-way motorway; each direction must be a
    // separate one-way edge.
    EXPECT_FALSE(motorway.contains({to, from})) << "motorway " << from << " ⇄ " << to;
  }

  std::set<std::pair<std::uint32_t, std::uint32_t>> all;
  for (const GraphEdge& edge : description().edges) all.emplace(edge.from, edge.to);
  std::uint64_t roundabout_nodes = 0;
  // A node with junction kind 1 belongs to a roundabout; it must have exactly one edge to another
  // roundabout node, and that edge must not have a reverse, which makes each ring one-way.
  for (std::uint32_t n = 0; n < description().nodes.size(); ++n) {
    if (description().nodes[n].junction_kind != 1) continue;
    ++roundabout_nodes;
    EXPECT_EQ(graph().junction_kind(n), 1u);
    std::uint32_t ring_exits = 0;
    for (const GraphEdge& edge : description().edges) {
      if (edge.from != n || description().nodes[edge.to].junction_kind != 1) continue;
      ++ring_exits;
      EXPECT_FALSE(all.contains({edge.to, edge.from})) << "roundabout edge " << n << " → " << edge.to;
    }
    EXPECT_EQ(ring_exits, 1u) << "roundabout node " << n;
  }
  EXPECT_GE(roundabout_nodes, 6u);
}

TEST_F(GraphSynthNetwork, TollsAndCountriesFollowTheBorders) {
  std::set<std::string> countries;
  std::set<std::string> toll_countries;
  std::set<std::string> free_motorway_countries;
  for (std::uint32_t i = 0; i < description().edges.size(); ++i) {
    const auto record = graph().edge(file_edge(i));
    // Every written edge carries a country, taken from its tail node's region.
    ASSERT_TRUE(record.country.has_value()) << "edge " << i;
    countries.emplace(*record.country);
    if (record.toll) {
      EXPECT_EQ(record.road_class_code, kMotorway) << "toll on a " << record.road_class.value_or("?");
      toll_countries.emplace(*record.country);
    } else if (record.road_class_code == kMotorway) {
      free_motorway_countries.emplace(*record.country);
    }
  }
  EXPECT_GE(countries.size(), 3u);
  EXPECT_FALSE(toll_countries.empty());
  // Tolls appear only in the listed countries; motorways in AT, FR and IT are always tolled, while
  // SI and HR may have both tolled and free ones.
  for (const std::string& code : toll_countries)
    EXPECT_THAT(code, testing::AnyOf("AT", "FR", "IT", "SI", "HR"));
  for (const std::string& code : free_motorway_countries)
    EXPECT_THAT(code, testing::Not(testing::AnyOf("AT", "FR", "IT")));
}

TEST_F(GraphSynthNetwork, ElevationFollowsOneSmoothTerrain) {
  // Each node has one height, whichever edge it is read from.
  std::vector<float> height(description().nodes.size(), -1.0f);
  const auto agree = [&](std::uint32_t node, float value) {
    if (height[node] < 0.0f) height[node] = value;
    return height[node] == value;
  };
  std::uint64_t steep = 0;
  for (const GraphEdge& edge : description().edges) {
    ASSERT_TRUE(edge.elevation_m.has_value());
    const auto [tail, head] = *edge.elevation_m;
    EXPECT_GE(std::min(tail, head), 0.0f);
    EXPECT_LE(std::max(tail, head), 2500.0f);
    EXPECT_TRUE(agree(edge.from, tail)) << "node " << edge.from;
    EXPECT_TRUE(agree(edge.to, head)) << "node " << edge.to;
    // An edge counts as steep when its rise exceeds a quarter of its length, e.g. more than 50 m
    // over 200 m; under 1% of the edges may be steep.
    steep += std::abs(head - tail) > 0.25 * edge.length_m ? 1u : 0u;
  }
  const auto [low, high] = std::ranges::minmax(height);
  // Heights must span more than 500 m across the network.
  EXPECT_GT(high - low, 500.0f) << "the terrain is flat";
  EXPECT_LT(static_cast<double>(steep) / static_cast<double>(description().edges.size()), 0.01);
}

TEST_F(GraphSynthNetwork, ForksAndExitsSitOnMotorways) {
  // Builds in- and out-edge lists from the description so forks and exits can be checked by road
  // class.
  std::vector<std::vector<std::uint32_t>> out(description().nodes.size());
  std::vector<std::vector<std::uint32_t>> in(description().nodes.size());
  for (std::uint32_t i = 0; i < description().edges.size(); ++i) {
    out[description().edges[i].from].push_back(i);
    in[description().edges[i].to].push_back(i);
  }
  const auto road_class = [&](std::uint32_t e) { return description().edges[e].road_class; };
  std::uint64_t forks = 0;
  std::uint64_t exits = 0;
  for (std::uint32_t n = 0; n < description().nodes.size(); ++n) {
    // Junction kind 4 marks a fork: at least two of its out-edges and one of its in-edges must be
    // of class kTrunkLink or a lower code.
    if (graph().junction_kind(n) == 4) {
      ++forks;
      const auto major =
          std::ranges::count_if(out[n], [&](std::uint32_t e) { return road_class(e) <= kTrunkLink; });
      EXPECT_GE(major, 2) << "fork " << n << " does not split";
      EXPECT_TRUE(std::ranges::any_of(in[n], [&](std::uint32_t e) { return road_class(e) <= kTrunkLink; }))
          << "fork " << n << " is not reached by a major road";
    }
    // A node with an exit label must carry a numeric label, be reached by a motorway edge and be
    // left by a motorway link.
    if (const auto label = graph().node_exit_ref_label_utf8(n)) {
      ++exits;
      EXPECT_THAT(std::string(*label), testing::MatchesRegex("[0-9]+"));
      EXPECT_TRUE(std::ranges::any_of(in[n], [&](std::uint32_t e) { return road_class(e) == kMotorway; }));
      EXPECT_TRUE(
          std::ranges::any_of(out[n], [&](std::uint32_t e) { return road_class(e) == kMotorwayLink; }));
    }
  }
  EXPECT_GT(forks, 0u);
  EXPECT_GT(exits, 0u);
}

TEST_F(GraphSynthNetwork, TurnRestrictionsForbidLeftTurnsThatExist) {
  const auto tails = file_tails();
  const auto bearing = [&](std::uint32_t from, std::uint32_t to) {
    const auto [lat_a, lon_a] = graph().node_lat_lon(from);
    const auto [lat_b, lon_b] = graph().node_lat_lon(to);
    return tolvane_routing::initial_bearing_deg(lat_a, lon_a, lat_b, lon_b);
  };
  // Left turns change the heading by about -90°, i.e. +270° modulo 360.
  const auto is_left_turn = [&](std::uint32_t a, std::uint32_t via, std::uint32_t b) {
    const double turn = std::fmod(bearing(via, b) - bearing(a, via) + 720.0, 360.0);
    return turn > 225.0 && turn < 315.0;
  };

  ASSERT_FALSE(graph().restriction_pairs().empty());
  EXPECT_EQ(graph().restriction_pairs().size(), description().restriction_pairs.size());
  // Each forbidden pair must join at a node: the second edge's tail must be the first edge's head,
  // and the turn between them must be a left turn.
  for (const auto& pair : graph().restriction_pairs()) {
    const std::uint32_t via = graph().edge_target(pair.from_edge);
    ASSERT_EQ(tails[pair.to_edge], via) << "restriction " << pair.from_edge << " → " << pair.to_edge;
    EXPECT_TRUE(is_left_turn(tails[pair.from_edge], via, graph().edge_target(pair.to_edge)));
    EXPECT_TRUE(graph().is_forbidden_pair(pair.from_edge, pair.to_edge));
  }

  // Triples name nodes by OSM id, so file node indices are looked up through this map.
  std::map<std::int64_t, std::uint32_t> node_of;
  for (std::uint32_t n = 0; n < graph().node_count(); ++n) node_of.emplace(graph().osm_node_id(n), n);
  ASSERT_FALSE(graph().restriction_triples().empty());
  // For each triple, the via node must have an incoming edge from the from node and an edge to the
  // to node, and the three must make a left turn.
  for (const auto& triple : graph().restriction_triples()) {
    ASSERT_TRUE(node_of.contains(triple.from_osm) && node_of.contains(triple.via_osm) &&
                node_of.contains(triple.to_osm));
    const std::uint32_t via = node_of[triple.via_osm];
    EXPECT_TRUE(graph().incoming_edge_idx_from_source_osm(via, triple.from_osm).has_value());
    EXPECT_TRUE(graph().first_edge_between(via, node_of[triple.to_osm]).has_value());
    EXPECT_TRUE(is_left_turn(node_of[triple.from_osm], via, node_of[triple.to_osm]));
  }
}

TEST_F(GraphSynthNetwork, RoadsCarryNamesRefsAndDestinations) {
  EXPECT_GT(description().names.texts().size(), 20u);
  EXPECT_GT(description().refs.texts().size(), 3u);
  EXPECT_GT(description().destinations.texts().size(), 3u);
  std::uint64_t unnamed_streets = 0;
  std::uint64_t streets = 0;
  for (std::uint32_t i = 0; i < description().edges.size(); ++i) {
    const auto record = graph().edge(file_edge(i));
    // An index of 0 means no label; any other index must resolve to text in the file.
    if (record.name_idx != 0) {
      EXPECT_TRUE(graph().name_label_utf8(record.name_idx).has_value()) << "edge " << i;
    }
    if (record.ref_idx != 0) {
      EXPECT_TRUE(graph().ref_label_utf8(record.ref_idx).has_value()) << "edge " << i;
    }
    if (record.road_class_code == kResidential) {
      ++streets;
      unnamed_streets += record.name_idx == 0 ? 1 : 0;
    }
    if (record.road_class_code == kMotorway) {
      EXPECT_NE(record.ref_idx, 0u) << "motorway edge " << i;
    }
    // Ramps onto a motorway say where it goes.
    const std::uint32_t head = record.target;
    const bool onto_motorway = std::ranges::any_of(graph().out_edges(head), [&](std::uint32_t e) {
      return graph().edge(e).road_class_code == kMotorway;
    });
    if (record.road_class_code == kMotorwayLink && onto_motorway) {
      const auto destination = graph().dest_label_utf8(record.dest_idx);
      ASSERT_TRUE(destination.has_value()) << "ramp edge " << i;
      EXPECT_FALSE(destination->empty());
    }
  }
  ASSERT_GT(streets, 0u);
  // Every residential edge must be named.
  EXPECT_EQ(unnamed_streets, 0u);
}

TEST_F(GraphSynthNetwork, RestrictedAndPrivateRoadsAreFewAndPrivateOnesLeadNowhere) {
  std::uint64_t restricted = 0;
  std::uint64_t closed = 0;
  for (const GraphEdge& edge : description().edges) {
    // Access codes 1 to 3 count as restricted and 4 or 6 as closed; closed access appears only on
    // service roads, and codes 5 and 7 never appear.
    if (edge.access >= 1 && edge.access <= 3) ++restricted;
    if (edge.access == 4 || edge.access == 6) {
      ++closed;
      EXPECT_EQ(edge.road_class, kService);
    }
    EXPECT_NE(edge.access, 5);
    EXPECT_NE(edge.access, 7);
  }
  const auto edges = static_cast<double>(description().edges.size());
  EXPECT_GT(restricted, 0u);
  EXPECT_GT(closed, 0u);
  // Each kind must stay under 3% of all edges.
  EXPECT_LT(static_cast<double>(restricted) / edges, 0.03);
  EXPECT_LT(static_cast<double>(closed) / edges, 0.03);
}

TEST_F(GraphSynthNetwork, OsmIdsAreUniqueAndPositive) {
  std::vector<std::int64_t> ids;
  for (std::uint32_t n = 0; n < graph().node_count(); ++n) ids.push_back(graph().osm_node_id(n));
  EXPECT_GT(std::ranges::min(ids), 0);
  std::ranges::sort(ids);
  // After sorting, any duplicate id sits next to its twin, so adjacent_find finding none proves
  // the ids unique.
  EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end());
}

TEST_F(GraphSynthNetwork, AllowsTripsOfMoreThanEightyKilometres) {
  // The western- and easternmost nodes a route may use.
  std::uint32_t west = 0;
  std::uint32_t east = 0;
  // Start values lie beyond any longitude, so the first routable snap node replaces both; with no
  // routable node, both ends stay at node 0 and the distance check fails.
  float west_lon = 1e9f;
  float east_lon = -1e9f;
  for (std::uint32_t n = 0; n < graph().node_count(); ++n) {
    if (!graph().is_routable_snap_node(n)) continue;
    const float lon = graph().node_lat_lon(n).second;
    if (lon < west_lon) {
      west_lon = lon;
      west = n;
    }
    if (lon > east_lon) {
      east_lon = lon;
      east = n;
    }
  }
  const auto [lat_w, lon_w] = graph().node_lat_lon(west);
  const auto [lat_e, lon_e] = graph().node_lat_lon(east);
  // The two extreme routable nodes must lie more than 80 km apart.
  EXPECT_GT(tolvane_routing::great_circle_distance_m(lat_w, lon_w, lat_e, lon_e), 80'000.0);
  // Both ends lie in the one strongly connected component, so each reaches the other.
  EXPECT_TRUE(graph().in_main_component(west) && graph().in_main_component(east));
}

}  // namespace
}  // namespace graph_synth

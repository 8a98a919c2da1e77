// Writes the seed corpus for graph_open_fuzz: tiny valid graph files of every
// format version, with and without the embedded optional sections, with turn
// restrictions, labels and the long-length table. Each file is opened again
// with MappedGraph::open, so a seed the reader would reject never reaches the
// fuzzer unnoticed.
//
// Usage: graph_seed_corpus <directory>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <keplo_support/log.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/graph_writer.hpp>

namespace {

using tolvane_routing::GraphDescription;
using tolvane_routing::GraphEdge;
using tolvane_routing::GraphNode;
using tolvane_routing::GraphWriteOptions;

// Road class codes, see kRoadClassNames.
constexpr std::uint8_t kMotorway = 0;
constexpr std::uint8_t kPrimary = 4;
constexpr std::uint8_t kResidential = 11;

//   3 ──── 4         5 (alone)
//   │      │
//   0 ──── 1 ───▶ 2
//
// Two-way streets except the one-way 1 → 2; the motorway 0 ↔ 3 is long enough
// to need the long-length table; node 5 has no edges.
GraphDescription town() {
  GraphDescription g;
  // Nodes 1, 2 and 4 carry exit references, one of them non-ASCII, and nodes 0 to 2 have three
  // different junction kinds.
  g.nodes = {
      {.lat = 59.9100, .lon = 10.7500, .osm_id = 1001, .junction_kind = 0},
      {.lat = 59.9100, .lon = 10.7520, .osm_id = 1002, .junction_kind = 1,
       .exit_ref = g.exit_refs.intern("12")},
      {.lat = 59.9100, .lon = 10.7540, .osm_id = 1003, .junction_kind = 2,
       .exit_ref = g.exit_refs.intern("12a")},
      {.lat = 59.9700, .lon = 10.7500, .osm_id = 1004},
      {.lat = 59.9700, .lon = 10.7520, .osm_id = 1005, .exit_ref = g.exit_refs.intern("Ø")},
      {.lat = 59.9400, .lon = 10.7600, .osm_id = 1006},
  };
  const std::uint8_t norway = tolvane_routing::country_file_code("NO");
  const std::uint32_t storgata = g.names.intern("Storgata");
  // A residential 30 km/h one-lane Storgata edge in Norway; only the endpoints and length vary.
  const auto street = [&](std::uint32_t from, std::uint32_t to, double length_m) {
    return GraphEdge{.from = from,
                     .to = to,
                     .length_m = length_m,
                     .road_class = kResidential,
                     .maxspeed_kmh = 30,
                     .country = norway,
                     .name = storgata,
                     .lanes = 1};
  };
  // "E6" is interned in two pools, as a ref and as a destination ref, and each id is shared by two
  // edges.
  const std::uint32_t e6 = g.refs.intern("E6");
  const std::uint32_t e6_destination = g.destinations.intern("E6");
  // Position in this list is the edge id: 0 is 0→1, 1 is 1→0, 3 is 0→3 and 5 is 3→4, which is how
  // the restriction pairs refer to them.
  g.edges = {
      street(0, 1, 111.6),
      street(1, 0, 111.6),
      GraphEdge{.from = 1,
                .to = 2,
                .length_m = 111.6,
                .road_class = kPrimary,
                .maxspeed_kmh = 50,
                .toll = true,
                .elevation_m = std::pair{12.0f, 14.5f},
                .access = 2,
                .country = norway,
                .ref = g.refs.intern("Rv4"),
                .name = g.names.intern("Trondheimsveien"),
                .destination = g.destinations.intern("Gjøvik"),
                .destination_ref = e6_destination,
                .lanes = 2},
      GraphEdge{.from = 0,
                .to = 3,
                .length_m = 6671.7,
                .road_class = kMotorway,
                .maxspeed_kmh = 110,
                .flag_bit1 = true,
                .elevation_m = std::pair{10.0f, 95.0f},
                .country = norway,
                .ref = e6,
                .destination = g.destinations.intern("Trondheim"),
                .destination_ref = e6_destination,
                .lanes = 3},
      GraphEdge{.from = 3,
                .to = 0,
                .length_m = 6671.7,
                .road_class = kMotorway,
                .maxspeed_kmh = 110,
                .country = norway,
                .ref = e6,
                .destination = g.destinations.intern("Oslo"),
                .lanes = 3},
      street(3, 4, 111.6),
      street(4, 3, 111.6),
      street(4, 1, 6671.0),
      street(1, 4, 6671.0),
  };
  // No U-turn at 1 coming from 0, no right turn from the motorway at 3 towards 4.
  g.restriction_pairs = {{0, 1}, {3, 5}};
  // Triples use OSM ids, not node indices: 1001→1002→1003 is the path 0→1→2, and 1004→1001→1002 is
  // 3→0→1.
  g.restriction_triples = {{1001, 1002, 1003}, {1004, 1001, 1002}};
  return g;
}

// 0 ⇄ 1 ⇄ 2: the smallest graph with a main component of more than one node.
GraphDescription lane() {
  GraphDescription g;
  g.nodes = {{.lat = 48.2000, .lon = 16.3700, .osm_id = 7},
             {.lat = 48.2005, .lon = 16.3710, .osm_id = 8},
             {.lat = 48.2010, .lon = 16.3720, .osm_id = 9}};
  // Adds both directions of each of the two links, four edges in all, with no optional fields set.
  for (std::uint32_t n = 0; n + 1 < 3; ++n) {
    g.edges.push_back({.from = n, .to = n + 1, .length_m = 95.0, .road_class = kResidential});
    g.edges.push_back({.from = n + 1, .to = n, .length_m = 95.0, .road_class = kResidential});
  }
  return g;
}

// The edge-free extreme: one node, no edges and no restrictions.
GraphDescription lone_node() {
  GraphDescription g;
  g.nodes = {{.lat = -33.9, .lon = 151.2, .osm_id = 1}};
  return g;
}

// The name becomes the file name; options pick the format version and which optional parts are
// embedded.
struct Seed {
  std::string name;
  GraphDescription graph;
  GraphWriteOptions options;
};

// Versions 1 to 7 each get the town and lane graphs; the variants without reverse adjacency, main
// component or string pools start at versions 4, 5 and 6. That makes 27 seeds.
std::vector<Seed> seeds() {
  std::vector<Seed> all;
  for (std::uint32_t version = 1; version <= 7; ++version) {
    all.push_back({"v" + std::to_string(version) + "-town", town(), {.version = version}});
    all.push_back({"v" + std::to_string(version) + "-lane", lane(), {.version = version}});
  }
  for (std::uint32_t version = 4; version <= 7; ++version) {
    all.push_back({"v" + std::to_string(version) + "-town-computed-reverse", town(),
                   {.version = version, .embed_reverse_adjacency = false}});
  }
  for (std::uint32_t version = 5; version <= 7; ++version) {
    all.push_back({"v" + std::to_string(version) + "-town-computed-component", town(),
                   {.version = version, .embed_main_component = false}});
  }
  for (std::uint32_t version = 6; version <= 7; ++version) {
    all.push_back({"v" + std::to_string(version) + "-town-no-pools", town(),
                   {.version = version, .embed_string_pools = false}});
  }
  GraphDescription all_long = town();
  // Forces every edge, short ones included, into the long-length table; {} keeps the default
  // options.
  for (GraphEdge& edge : all_long.edges) edge.force_long_length = true;
  all.push_back({"v7-town-all-long-lengths", all_long, {}});
  // Against the town's spread of 0.06° latitude by 0.01° longitude, 0.5° is far larger than the
  // whole town, while 0.002° cuts it into about 30 rows and 5 columns.
  all.push_back({"v7-town-one-cell", town(), {.cell_size_deg = 0.5}});
  all.push_back({"v7-town-fine-grid", town(), {.cell_size_deg = 0.002}});
  all.push_back({"v7-lone-node", lone_node(), {}});
  // Apart from the version loops, the only seed below version 7.
  all.push_back({"v2-lone-node", lone_node(), {.version = 2}});
  return all;
}

// Encodes, writes and reopens one seed. A failing step prints why and returns false, which makes
// main exit with status 1.
bool write_and_check(const Seed& seed, const std::filesystem::path& directory) {
  const std::filesystem::path path = directory / (seed.name + ".graph");
  const auto bytes = tolvane_routing::encode_graph(seed.graph, seed.options);
  if (!bytes) {
    std::fprintf(stderr, "graph_seed_corpus: seed %s: %s\n", seed.name.c_str(),
                 bytes.error().to_string().c_str());
    return false;
  }
  // trunc replaces a seed left from an earlier run of the same name.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  file.close();
  // close() flushes, so checking the stream afterwards also catches a failed final write.
  if (!file) {
    std::fprintf(stderr, "graph_seed_corpus: cannot write %s\n", path.c_str());
    return false;
  }
  // Reopening with the real reader shows the seed is accepted before the fuzzer starts from it.
  const auto opened = tolvane_routing::MappedGraph::open(path);
  if (!opened) {
    std::fprintf(stderr, "graph_seed_corpus: seed %s does not open: %s\n", seed.name.c_str(),
                 opened.error().to_string().c_str());
    return false;
  }
  // Reverse adjacency must show as mapped only when the version is at least 4 and the option asked
  // for it.
  const bool reverse_embedded = seed.options.version >= 4 && seed.options.embed_reverse_adjacency;
  // Only counts, version and the reverse-adjacency flag are compared here; the fuzzer's sweep
  // checks the rest of the contents.
  if (opened->node_count() != seed.graph.nodes.size() || opened->edge_count() != seed.graph.edges.size() ||
      opened->version() != seed.options.version ||
      opened->reverse_adjacency_is_mapped() != reverse_embedded) {
    std::fprintf(stderr, "graph_seed_corpus: seed %s reads back as version %u with %u nodes, %u edges\n",
                 seed.name.c_str(), opened->version(), opened->node_count(), opened->edge_count());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: graph_seed_corpus <directory>\n");
    return 2;
  }
  // The off filter keeps reader and writer logging out of the output, leaving only errors and the
  // final count.
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  const std::filesystem::path directory = argv[1];
  std::error_code error;
  // The error_code overload turns a failure into a message and status 1 instead of an exception;
  // an existing directory is not an error.
  std::filesystem::create_directories(directory, error);
  if (error) {
    std::fprintf(stderr, "graph_seed_corpus: cannot create %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  int count = 0;
  // Stops at the first bad seed, so exit status 0 means every seed encoded, was written and
  // reopened as expected.
  for (const Seed& seed : seeds()) {
    if (!write_and_check(seed, directory)) return 1;
    ++count;
  }
  std::printf("graph_seed_corpus: %d seeds in %s\n", count, argv[1]);
  return 0;
}

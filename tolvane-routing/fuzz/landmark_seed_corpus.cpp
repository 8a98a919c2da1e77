// Writes the seed corpus for landmark_open_fuzz: landmark files of tiny road
// networks with 1, 2 and 5 landmarks, for both profiles, each parsed again so
// that a seed the reader would reject never reaches the fuzzer unnoticed.
//
// Usage: landmark_seed_corpus <directory>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <keplo_support/log.hpp>
#include <tolvane_routing/graph_writer.hpp>
#include <tolvane_routing/landmarks.hpp>

namespace {

using namespace tolvane_routing;

// A ring of n nodes with two-way roads and one one-way chord.
GraphDescription ring(std::uint32_t n) {
  GraphDescription g;
  for (std::uint32_t i = 0; i < n; ++i) {
    g.nodes.push_back({.lat = 47.0 + 0.001 * i, .lon = 9.5 + 0.0005 * (i % 3), .osm_id = 100 + i});
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t next = (i + 1) % n;
    g.edges.push_back({.from = i, .to = next, .length_m = 120.0 + i, .road_class = 11});
    g.edges.push_back({.from = next, .to = i, .length_m = 121.0 + i, .road_class = 11, .access = i == 2 ? std::uint8_t{6} : std::uint8_t{0}});
  }
  g.edges.push_back({.from = 0, .to = n / 2, .length_m = 90.0, .road_class = 4});
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: landmark_seed_corpus <directory>\n");
    return 2;
  }
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  int written = 0;
  for (const std::uint32_t nodes : {3u, 9u}) {
    const auto graph_path = dir / "ring.graph.tmp";
    if (!write_graph(ring(nodes), graph_path)) return 1;
    auto graph = MappedGraph::open(graph_path);
    if (!graph) return 1;
    for (const RoutingProfile& profile : {RoutingProfile{EvProfile::from_config({})}, RoutingProfile{CarProfile::car_short()}}) {
      for (const std::uint32_t count : {1u, 2u, 5u}) {
        const auto path = dir / fmt::format("seed-{}-{}-{}", nodes, profile.index(), count);
        if (!LandmarkTable::build(*graph, profile, count).write(path)) return 1;
        if (!LandmarkTable::open(path, *graph, profile)) {
          std::fprintf(stderr, "landmark_seed_corpus: the reader refuses %s\n", path.c_str());
          return 1;
        }
        ++written;
      }
    }
    std::filesystem::remove(graph_path);
  }
  std::printf("landmark_seed_corpus: %d seeds in %s\n", written, dir.c_str());
  return 0;
}

// Writes valid spine overlays for the fuzzing graph into the directory given.

#include <cstdio>
#include <filesystem>

#include <spine_overlay/overlay_writer.hpp>

#include "overlay_fuzz_graph.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: overlay_seed_corpus <directory>\n");
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  spine_overlay::OverlayDescription overlay;
  overlay.node_count = 10;
  overlay.edge_count = 18;
  overlay.clusters = {{47.0f, 9.01f, {0, 1, 2}}, {47.0f, 9.05f, {4, 5, 6}}, {47.0f, 9.085f, {8, 9}}};
  // Costs for every profile, so that each one's search finds paths to mutate.
  const auto macro_edge = [](std::uint32_t entry, std::uint32_t exit, std::uint64_t country_mask = 0) {
    return spine_overlay::OverlayCandidate{.entry_node = entry,
                                           .exit_node = exit,
                                           .cost_car_distance = 1520.0f,
                                           .cost_car_time = 68.4f,
                                           .cost_ev = 290.0f,
                                           .country_mask = country_mask};
  };
  overlay.candidates = {macro_edge(2, 4), macro_edge(6, 8, 1), macro_edge(4, 2)};
  overlay.adjacency = {{{1, 0}}, {{0, 2}, {2, 1}}, {}};
  int written = 0;
  const auto save = [&](const spine_overlay::OverlayDescription& description) {
    if (!spine_overlay::write_overlay(description, directory / ("seed-" + std::to_string(written++)))) std::exit(1);
  };
  save(overlay);
  overlay.portals = {{1, 2, 3, 4, 5}};
  save(overlay);
  overlay.clusters[2].members.push_back(7);  // shifts the adjacency by four bytes of padding
  save(overlay);
  // Both ways along the road, so routes from 9 back to 0 cross every cluster too.
  overlay.candidates.push_back(macro_edge(8, 6));
  overlay.adjacency[2] = {{1, 3}};
  save(overlay);
  overlay.clusters.resize(1);
  overlay.adjacency = {{}};
  overlay.candidates.clear();
  save(overlay);
  std::printf("overlay_seed_corpus: wrote %d seeds to %s\n", written, directory.c_str());
  return 0;
}

#pragma once

// The spine overlay: clusters of skeleton nodes (graph nodes on major roads)
// and precomputed macro edges between neighbouring clusters, with costs per
// routing profile. Built offline for exactly one graph file; opened once at
// start-up against that graph and read by every long-distance route.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <keplo_support/error.hpp>
#include <tolvane_routing/graph.hpp>

namespace spine_overlay {

inline constexpr std::uint32_t kNoCluster = 0xFFFFFFFFu;

inline constexpr std::string_view kOverlayLogTarget = "spine_overlay::overlay";

namespace overlay_format {
inline constexpr std::uint32_t kMagic = 0x4E495053u;  // "SPIN"
inline constexpr std::uint32_t kVersion = 3;
inline constexpr std::uint64_t kHeaderSize = 64;
inline constexpr std::uint64_t kClusterRecordSize = 32;
inline constexpr std::uint64_t kPortalRecordSize = 24;
inline constexpr std::uint64_t kCandidateRecordSize = 48;
}  // namespace overlay_format

// One macro edge: from entry_node (in one cluster) to exit_node (in a neighbour).
// In an opened overlay both are nodes of its graph.
struct OverlayCandidate {
  std::uint32_t kept_0 = 0;
  std::uint32_t kept_1 = 0;
  std::uint32_t entry_node = 0;
  std::uint32_t exit_node = 0;
  float cost_car_distance = 0.0f;  // car profile minimising distance
  float cost_car_time = 0.0f;      // car profile minimising time
  float cost_ev = 0.0f;            // the EV profile
  float kept_float_0 = 0.0f;
  float kept_float_1 = 0.0f;
  // Bit b set: the macro edge uses toll roads in the country with bit number b.
  std::uint64_t country_mask = 0;

  friend bool operator==(const OverlayCandidate&, const OverlayCandidate&) = default;
};

// In an opened overlay both indices are below cluster_count() and candidate_count().
struct MacroLink {
  std::uint32_t neighbour;  // cluster index
  std::uint32_t candidate;  // candidate index
  friend bool operator==(const MacroLink&, const MacroLink&) = default;
};

using Portal = std::array<std::uint32_t, 5>;

class SpineOverlay {
 public:
  // Rejects a file whose layout does not hold or whose candidates lead off the
  // graph; drops, with one warning per kind, cluster members that are not graph
  // nodes and adjacency links to clusters or candidates the file lacks.
  static keplo_support::Result<SpineOverlay> open(const std::filesystem::path& path,
                                                  const tolvane_routing::MappedGraph& graph);

  std::uint32_t node_count() const { return node_count_; }
  std::uint32_t edge_count() const { return edge_count_; }
  std::uint32_t cluster_count() const { return static_cast<std::uint32_t>(cluster_centers_.size()); }
  std::pair<float, float> cluster_center(std::uint32_t cluster) const { return cluster_centers_[cluster]; }
  std::pair<std::uint64_t, std::uint64_t> member_range(std::uint32_t cluster) const {
    return member_ranges_[cluster];
  }
  const std::vector<MacroLink>& macro_adjacency(std::uint32_t cluster) const { return macro_adjacency_[cluster]; }
  std::uint32_t candidate_count() const { return static_cast<std::uint32_t>(candidates_.size()); }
  const OverlayCandidate& candidate(std::uint32_t index) const { return candidates_[index]; }
  const std::vector<Portal>& portals() const { return portals_; }

  // The cluster a skeleton node belongs to (the highest-numbered one when the
  // file lists it in several); none for nodes off the skeleton.
  std::optional<std::uint32_t> cluster_of(std::uint32_t node) const {
    if (node >= node_cluster_.size() || node_cluster_[node] == kNoCluster) return std::nullopt;
    return node_cluster_[node];
  }
  bool is_skeleton_node(std::uint32_t node) const {
    return node < node_cluster_.size() && node_cluster_[node] != kNoCluster;
  }
  std::size_t skeleton_node_count() const { return skeleton_node_count_; }

 private:
  SpineOverlay() = default;
  friend class OverlayLoader;

  std::uint32_t node_count_ = 0;
  std::uint32_t edge_count_ = 0;
  std::vector<std::pair<float, float>> cluster_centers_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> member_ranges_;
  std::vector<Portal> portals_;
  std::vector<OverlayCandidate> candidates_;
  std::vector<std::vector<MacroLink>> macro_adjacency_;
  // Dense by graph node; member ids at or beyond the graph's node count are
  // dropped at open.
  std::vector<std::uint32_t> node_cluster_;
  std::size_t skeleton_node_count_ = 0;
};

}  // namespace spine_overlay

#pragma once

// Landmark distances, the route search's guide toward its goal. For a few
// nodes spread along the edges of the map, the cost from each landmark to
// every node and from every node to each landmark, under the cheapest rules
// any trip may meet: every road a car may use at its plain cost (restricted
// roads as if at the trip's ends), no toll avoided, every turn allowed and
// free. By the triangle inequality these bound from below what any route
// between two nodes costs, for every toll set, every trip's ends and every
// turn rule, so a search steered by them stays exact.
//
// File layout (little-endian), prepared offline for one graph and one
// profile and mapped by the server:
//   0   magic "KLMK"            4   version (1)
//   8   landmark count L (1 to kMaxLandmarks)
//   12  node count
//   16  graph fingerprint (u64) 24  profile cost fingerprint (u64)
//   32  L landmark node ids (u32), then L quanta to and L quanta from (f64),
//       padded with zeros to a multiple of 64 bytes
//   then per node 2L u16: L distances to the landmarks, L from them, each
//   in its landmark's quantum, rounded down; kUnreachable where no path
//   leads, or whatever the table's own range cannot hold
//   (the largest finite distance of a landmark is at most 65000 quanta).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <keplo_support/error.hpp>
#include <tolvane_routing/byte_view.hpp>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/profile.hpp>

namespace tolvane_routing {

inline constexpr std::uint32_t kMaxLandmarks = 32;
inline constexpr std::uint32_t kDefaultLandmarks = 16;

// What ties prepared search data to the graph it was made from: a hash of
// the whole file up to 64 MiB; of a larger file, its length, its first and
// last 64 KiB and 4096 spread samples, so that a server on a continent's
// graph takes it at start-up without reading the file through. (A rebuilt
// graph of the very same length that differs only between the samples goes
// unnoticed: prepare the landmarks again whenever the graph is rebuilt.)
std::uint64_t graph_fingerprint(const MappedGraph& graph);

class LandmarkTable {
 public:
  static constexpr std::uint16_t kUnreachable = 0xFFFF;
  static constexpr std::uint32_t kMaxQuanta = 65000;

  // Reports "landmark i/L: node n" lines as it goes (offline preparation:
  // two cost searches over the whole graph per landmark).
  static LandmarkTable build(const MappedGraph& graph, const RoutingProfile& profile, std::uint32_t landmark_count,
                             const std::function<void(std::string_view)>& progress = {});

  // Reads a prepared file; refuses one that is malformed or that was made for
  // another graph or another profile (see `stale_reason`).
  static keplo_support::Result<LandmarkTable> open(const std::filesystem::path& path, const MappedGraph& graph,
                                                   const RoutingProfile& profile);
  // The checks of `open` on bytes in memory, without the graph and profile
  // comparison: for files whose graph is not at hand.
  static keplo_support::Result<LandmarkTable> parse(ByteView bytes, std::shared_ptr<const void> owner);

  keplo_support::Result<void> write(const std::filesystem::path& path) const;

  // Empty when the table belongs to this graph and this profile; otherwise why not.
  std::string stale_reason(const MappedGraph& graph, const RoutingProfile& profile) const;
  // Whether the table bounds this profile's costs from below: a profile that
  // costs edges alike, whatever tolls it avoids.
  bool serves(const RoutingProfile& profile) const { return cost_fingerprint(profile) == profile_fingerprint_; }
  template <typename Profile>
  bool serves(const Profile& profile) const {
    return profile.cost_fingerprint() == profile_fingerprint_;
  }

  std::uint32_t landmark_count() const { return landmark_count_; }
  std::uint32_t node_count() const { return node_count_; }
  std::uint64_t graph_fingerprint() const { return graph_fingerprint_; }
  std::uint64_t profile_fingerprint() const { return profile_fingerprint_; }
  std::span<const std::uint32_t> landmarks() const { return landmarks_; }
  double quantum_to(std::uint32_t landmark) const { return quanta_to_[landmark]; }
  double quantum_from(std::uint32_t landmark) const { return quanta_from_[landmark]; }
  // 2L values: the node's distances to the landmarks, then from them.
  const std::uint16_t* row(std::uint32_t node) const {
    return rows_ + std::size_t{node} * 2 * landmark_count_;
  }
  std::uint64_t payload_bytes() const { return std::uint64_t{node_count_} * 2 * landmark_count_ * 2; }

 private:
  LandmarkTable() = default;

  std::shared_ptr<const void> owner_;  // the mapping or the built rows
  const std::uint16_t* rows_ = nullptr;
  std::uint32_t landmark_count_ = 0;
  std::uint32_t node_count_ = 0;
  std::uint64_t graph_fingerprint_ = 0;
  std::uint64_t profile_fingerprint_ = 0;
  std::vector<std::uint32_t> landmarks_;
  std::vector<double> quanta_to_;
  std::vector<double> quanta_from_;
};

// The table's lower bound on the cost from any node to one target.
class LandmarkBound {
 public:
  LandmarkBound(const LandmarkTable& table, std::uint32_t target);

  // A lower bound on the cost of any route from `node` to the target, or
  // infinity when no route can lead there.
  double operator()(std::uint32_t node) const;

 private:
  const LandmarkTable& table_;
  std::uint32_t count_;
  std::vector<std::int32_t> target_to_;    // the target's distances to each landmark, -1 when unknown
  std::vector<std::int32_t> target_from_;  // and from each landmark
};

// Keeps the table with the graph for the searches that follow: a search for
// a profile the table serves is steered by it. Call it before the graph is
// shared between threads.
void attach_landmarks(MappedGraph& graph, std::shared_ptr<const LandmarkTable> landmarks);

}  // namespace tolvane_routing

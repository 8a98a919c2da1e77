/*
 * Builds, stores, loads and queries the landmark table that bounds route costs from below. Build
 * keeps the arcs a profile can use with toll avoidance cleared, picks landmarks farthest-first,
 * and runs a backward and a forward Dijkstra search from each to fill per-node rows of
 * rounded-down 16-bit costs. Write and parse share one layout: a padded header, then the rows.
 * Open maps the file, which stays alive through the table's owner, and rejects it when the node
 * count or fingerprints differ. LandmarkBound keeps the target's row and turns each node's row
 * into a triangle-inequality bound.
 */
#include <tolvane_routing/landmarks.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include <tolvane_routing/mapped_file.hpp>

#include "search_heap.hpp"

namespace tolvane_routing {

using keplo_support::fail;
using keplo_support::Result;

namespace {

constexpr std::string_view kMagic = "KLMK";
constexpr std::uint32_t kVersion = 1;
constexpr std::uint64_t kFixedHeader = 32;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The header holds a fixed 32 bytes, then per landmark a 4-byte node and two 8-byte quanta, padded
// to 64 bytes so the rows start aligned; 16 landmarks use 352 bytes and take 384.
std::uint64_t header_bytes(std::uint32_t landmark_count) {
  const std::uint64_t used = kFixedHeader + std::uint64_t{landmark_count} * (4 + 8 + 8);
  return (used + 63) / 64 * 64;
}

// A 64-bit hash over bytes, eight at a time.
class ByteHash {
 public:
  // Whole 8-byte words are mixed one by one; the leftover bytes are zero-padded into one word with
  // the length shifted into its top byte, so inputs that differ only by trailing zeros still hash
  // differently.
  void add(ByteView bytes, std::uint64_t offset, std::uint64_t length) {
    const std::byte* data = bytes.data() + offset;
    std::uint64_t i = 0;
    for (; i + 8 <= length; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      add(word);
    }
    std::uint64_t tail = 0;
    if (i < length) std::memcpy(&tail, data + i, length - i);
    add(tail ^ (length << 56));
  }
  void add(std::uint64_t value) {
    hash_ = (std::rotl(hash_, 23) ^ value) * 0x9E3779B97F4A7C15ull;
  }
  std::uint64_t value() const { return hash_ ^ (hash_ >> 29); }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// ---- Preparation ----

// The cheapest-rules graph in one direction: arcs a car may use at some
// trip's ends, at their plain cost.
struct LowerArcs {
  std::vector<std::uint32_t> first;  // node_count + 1
  std::vector<std::uint32_t> head;
  std::vector<float> cost;
};

// Both graphs are in compressed rows: the arcs of node n are those from first[n] up to first[n +
// 1]. Backward rows list each node's in-arcs by their source, so a search over them yields costs
// to the source node rather than from it.
template <typename Profile>
std::pair<LowerArcs, LowerArcs> lower_arcs(const MappedGraph& graph, const Profile& profile) {
  const std::uint32_t nodes = graph.node_count();
  std::vector<float> edge_cost(graph.edge_count(), kImpassableCost);
  for (std::uint32_t e = 0; e < graph.edge_count(); ++e) {
    const SearchEdge edge = graph.search_edge(e);
    const float cost = profile.compute_cost_inline(edge);
    // Edges over the impassable cost or failing the access check stay impassable and are left out
    // of both directions.
    if (cost < kImpassableCost && edge.access <= 4) edge_cost[e] = cost;
  }
  LowerArcs forward;
  LowerArcs backward;
  forward.first.reserve(std::size_t{nodes} + 1);
  backward.first.reserve(std::size_t{nodes} + 1);
  for (std::uint32_t n = 0; n < nodes; ++n) {
    forward.first.push_back(static_cast<std::uint32_t>(forward.head.size()));
    for (const std::uint32_t e : graph.out_edges(n)) {
      if (edge_cost[e] >= kImpassableCost) continue;
      forward.head.push_back(graph.edge_target(e));
      forward.cost.push_back(edge_cost[e]);
    }
    backward.first.push_back(static_cast<std::uint32_t>(backward.head.size()));
    for (const InEdge in : graph.in_edges(n)) {
      if (edge_cost[in.edge] >= kImpassableCost) continue;
      backward.head.push_back(in.source);
      backward.cost.push_back(edge_cost[in.edge]);
    }
  }
  forward.first.push_back(static_cast<std::uint32_t>(forward.head.size()));
  backward.first.push_back(static_cast<std::uint32_t>(backward.head.size()));
  return {std::move(forward), std::move(backward)};
}

struct HeapEntry {
  double dist;
  std::uint32_t node;
};
struct HeapBefore {
  bool operator()(const HeapEntry& a, const HeapEntry& b) const { return a.dist < b.dist; }
};

// Plain Dijkstra with lazy deletion: outdated heap entries are skipped on pop rather than removed.
// Nodes it never reaches keep an infinite distance.
std::vector<double> costs_from(const LowerArcs& arcs, std::uint32_t source) {
  std::vector<double> dist(arcs.first.size() - 1, kInfinity);
  router_detail::SearchHeap<HeapEntry, HeapBefore> heap;
  dist[source] = 0.0;
  heap.push({0.0, source});
  while (!heap.empty()) {
    const HeapEntry current = heap.pop();
    // An entry is outdated when a cheaper distance was stored for its node after it was pushed.
    if (current.dist > dist[current.node]) continue;
    for (std::uint32_t a = arcs.first[current.node]; a < arcs.first[current.node + 1]; ++a) {
      const double candidate = current.dist + static_cast<double>(arcs.cost[a]);
      if (candidate < dist[arcs.head[a]]) {
        dist[arcs.head[a]] = candidate;
        heap.push({candidate, arcs.head[a]});
      }
    }
  }
  return dist;
}

// Quantum of one landmark's distances: the largest finite one fits in kMaxQuanta.
double quantum_for(const std::vector<double>& dist) {
  double largest = 0.0;
  for (const double d : dist) {
    if (d != kInfinity) largest = std::max(largest, d);
  }
  // Zero or infinite distances everywhere give a quantum of one, so the division in quantised
  // never divides by zero.
  return largest > 0.0 ? largest / LandmarkTable::kMaxQuanta : 1.0;
}

// Rounded down, so that quantum × value never exceeds the distance.
std::uint16_t quantised(double dist, double quantum) {
  if (dist == kInfinity) return LandmarkTable::kUnreachable;
  double steps = std::floor(dist / quantum);
  // Floating-point division can round up, so the product is checked and one step removed when it
  // overshoots; for a distance of 10 and a quantum of 3 the value is 3, standing for 9.
  if (steps * quantum > dist) steps -= 1.0;
  return static_cast<std::uint16_t>(std::clamp(steps, 0.0, double{LandmarkTable::kMaxQuanta}));
}

}  // namespace

std::uint64_t graph_fingerprint(const MappedGraph& graph) {
  // Files up to this size are hashed whole; larger ones, a continent's, by
  // their header, their ends and spread samples, so that a server opens them
  // without reading gigabytes.
  constexpr std::uint64_t kWholeFileLimit = std::uint64_t{64} << 20;
  constexpr std::uint64_t kEnds = 64 << 10;
  constexpr std::uint64_t kSamples = 4096;
  constexpr std::uint64_t kSampleBytes = 256;
  const ByteView bytes = graph.file_bytes();
  const std::uint64_t size = bytes.size();
  ByteHash hash;
  // The size is hashed first, so files of different lengths differ even when the sampled bytes
  // match.
  hash.add(size);
  if (size <= kWholeFileLimit) {
    hash.add(bytes, 0, size);
    return hash.value();
  }
  hash.add(bytes, 0, kEnds);
  hash.add(bytes, size - kEnds, kEnds);
  // The stride keeps the last 256-byte sample inside the file; above the 64 MiB limit the head and
  // tail ranges cannot overlap.
  const std::uint64_t stride = (size - kSampleBytes) / kSamples;
  for (std::uint64_t i = 0; i < kSamples; ++i) hash.add(bytes, i * stride, kSampleBytes);
  return hash.value();
}

LandmarkTable LandmarkTable::build(const MappedGraph& graph, const RoutingProfile& profile,
                                   std::uint32_t landmark_count, const std::function<void(std::string_view)>& progress) {
  // The table bounds the costs of every toll set from below only if it was
  // made with none avoided.
  RoutingProfile free_of_tolls = profile;
  // The profile fingerprint below is still taken from the profile as given.
  std::visit([](auto& concrete) { concrete.set_toll_avoid_countries({}); }, free_of_tolls);
  const auto [forward, backward] =
      std::visit([&](const auto& concrete) { return lower_arcs(graph, concrete); }, free_of_tolls);

  const std::uint32_t nodes = graph.node_count();
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t n = 0; n < nodes; ++n) {
    if (graph.in_main_component(n)) candidates.push_back(n);
  }
  // When no node is flagged as in the main component, every node is a candidate.
  if (candidates.empty()) {
    for (std::uint32_t n = 0; n < nodes; ++n) candidates.push_back(n);
  }
  landmark_count = std::min<std::uint32_t>({landmark_count, kMaxLandmarks, static_cast<std::uint32_t>(candidates.size())});

  auto rows = std::make_shared<std::vector<std::uint16_t>>(std::size_t{nodes} * 2 * landmark_count);
  LandmarkTable table;
  table.landmark_count_ = landmark_count;
  table.node_count_ = nodes;
  table.graph_fingerprint_ = tolvane_routing::graph_fingerprint(graph);
  table.profile_fingerprint_ = cost_fingerprint(profile);

  // Farthest-first: each landmark is the candidate whose round trip to the
  // landmarks chosen so far is the longest, which puts them around the rim
  // of the map, where they bound the most trips well. The first is the one
  // farthest from an arbitrary place.
  std::vector<double> nearest_round_trip;
  // Before any landmark exists, the one-way cost from the first candidate stands in for the round
  // trip to the chosen landmarks.
  if (landmark_count > 0) nearest_round_trip = costs_from(forward, candidates.front());
  for (std::uint32_t i = 0; i < landmark_count; ++i) {
    std::uint32_t chosen = candidates.front();
    double farthest = -1.0;
    for (const std::uint32_t n : candidates) {
      const double value = nearest_round_trip[n];
      // Unreachable candidates are never picked; when every candidate is unreachable, the first
      // one is kept.
      if (value != kInfinity && value > farthest) {
        farthest = value;
        chosen = n;
      }
    }
    std::vector<double> to;
    // The backward search runs on its own thread while this thread runs the forward one; the join
    // comes before either result is read.
    std::thread backward_search([&] { to = costs_from(backward, chosen); });
    std::vector<double> from = costs_from(forward, chosen);
    backward_search.join();

    const double quantum_to = quantum_for(to);
    const double quantum_from = quantum_for(from);
    for (std::uint32_t n = 0; n < nodes; ++n) {
      // Each node's row holds landmark_count costs to the landmarks, then landmark_count costs
      // from them.
      std::uint16_t* row = rows->data() + std::size_t{n} * 2 * landmark_count;
      row[i] = quantised(to[n], quantum_to);
      row[landmark_count + i] = quantised(from[n], quantum_from);
      const double round_trip = to[n] + from[n];
      // A landmark's round trip to itself is zero, so later rounds lean toward nodes far from
      // every landmark chosen so far.
      nearest_round_trip[n] = i == 0 ? round_trip : std::min(nearest_round_trip[n], round_trip);
    }
    table.landmarks_.push_back(chosen);
    table.quanta_to_.push_back(quantum_to);
    table.quanta_from_.push_back(quantum_from);
    if (progress) {
      const auto [lat, lon] = graph.node_lat_lon(chosen);
      progress(fmt::format("landmark {}/{}: node {} ({:.5f},{:.5f})", i + 1, landmark_count, chosen, lat, lon));
    }
  }
  // The pointer stays valid after the shared pointer is moved into owner_, because the vector
  // itself is not moved.
  table.rows_ = rows->data();
  table.owner_ = std::move(rows);
  return table;
}

Result<LandmarkTable> LandmarkTable::parse(ByteView bytes, std::shared_ptr<const void> owner) {
  if (bytes.size() < kFixedHeader) return fail("file too small for its header ({} bytes)", bytes.size());
  if (!bytes.has_magic(0, kMagic)) return fail("not a landmark file (wrong magic bytes)");
  const std::uint32_t version = bytes.load_u32(4);
  if (version != kVersion) return fail("unsupported landmark file version {} (expected {})", version, kVersion);
  LandmarkTable table;
  table.landmark_count_ = bytes.load_u32(8);
  table.node_count_ = bytes.load_u32(12);
  table.graph_fingerprint_ = bytes.load_u64(16);
  table.profile_fingerprint_ = bytes.load_u64(24);
  const std::uint32_t count = table.landmark_count_;
  if (count > kMaxLandmarks) return fail("{} landmarks, more than the {} a file may hold", count, kMaxLandmarks);
  const std::uint64_t rows_start = header_bytes(count);
  // Each node has two values per landmark of two bytes each, so the file size must match exactly.
  const std::uint64_t expected = rows_start + std::uint64_t{table.node_count_} * 2 * count * 2;
  if (bytes.size() != expected) {
    return fail("file is {} bytes, but {} landmarks for {} nodes take {}", bytes.size(), count, table.node_count_,
                expected);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t node = bytes.load_u32(kFixedHeader + 4 * std::uint64_t{i});
    if (node >= table.node_count_) return fail("landmark {} is node {}, outside the {} nodes", i, node, table.node_count_);
    table.landmarks_.push_back(node);
  }
  const std::uint64_t quanta = kFixedHeader + 4 * std::uint64_t{count};
  for (std::uint32_t i = 0; i < 2 * count; ++i) {
    const double quantum = bytes.load<double>(quanta + 8 * std::uint64_t{i});
    if (!std::isfinite(quantum) || quantum <= 0.0) return fail("landmark quantum {} is not a positive number", i);
    (i < count ? table.quanta_to_ : table.quanta_from_).push_back(quantum);
  }
  const std::byte* rows = bytes.data() + rows_start;
  // The rows are read in place as 16-bit values, so their address must suit that type.
  if (reinterpret_cast<std::uintptr_t>(rows) % alignof(std::uint16_t) != 0) {
    return fail("landmark distances are not aligned in memory");
  }
  table.rows_ = reinterpret_cast<const std::uint16_t*>(rows);
  table.owner_ = std::move(owner);
  return table;
}

Result<LandmarkTable> LandmarkTable::open(const std::filesystem::path& path, const MappedGraph& graph,
                                          const RoutingProfile& profile) {
  auto file = MappedFile::open(path);
  if (!file) return std::move(file.error().error).context("Failed to open landmark file {}", path.string());
  // The mapping is shared with the table as its owner, so the rows stay readable after this
  // function returns.
  auto owner = std::make_shared<const MappedFile>(std::move(*file));
  auto table = parse(owner->bytes(), owner);
  if (!table) return std::move(table.error()).context("Invalid landmark file {}", path.string());
  if (const std::string reason = table->stale_reason(graph, profile); !reason.empty()) {
    return fail("{}", reason).context("Landmark file {} does not fit", path.string());
  }
  return table;
}

std::string LandmarkTable::stale_reason(const MappedGraph& graph, const RoutingProfile& profile) const {
  // The node count is compared first because it is cheap, while the fingerprint may hash up to 64
  // MiB.
  if (node_count_ != graph.node_count()) {
    return fmt::format("made for a graph of {} nodes, this one has {}", node_count_, graph.node_count());
  }
  if (graph_fingerprint_ != tolvane_routing::graph_fingerprint(graph)) return "made for another graph";
  if (!serves(profile)) return "made for another vehicle profile";
  return {};
}

Result<void> LandmarkTable::write(const std::filesystem::path& path) const {
  // The header starts zero-filled, so its padding is written as zeros.
  std::vector<char> header(header_bytes(landmark_count_), 0);
  const auto put = [&](std::size_t at, const auto& value) { std::memcpy(header.data() + at, &value, sizeof value); };
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  put(4, kVersion);
  put(8, landmark_count_);
  put(12, node_count_);
  put(16, graph_fingerprint_);
  put(24, profile_fingerprint_);
  for (std::uint32_t i = 0; i < landmark_count_; ++i) {
    put(kFixedHeader + 4 * i, landmarks_[i]);
    put(kFixedHeader + 4 * landmark_count_ + 8 * i, quanta_to_[i]);
    put(kFixedHeader + 4 * landmark_count_ + 8 * (landmark_count_ + i), quanta_from_[i]);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  // Rows are written as they lie in memory, in the host's byte order, which is how parse reads
  // them back.
  out.write(reinterpret_cast<const char*>(rows_), static_cast<std::streamsize>(payload_bytes()));
  out.close();
  // The stream is checked after close, so a failure in either write or in the close is reported.
  if (!out) return fail("Failed to write landmark file {}", path.string());
  return {};
}

LandmarkBound::LandmarkBound(const LandmarkTable& table, std::uint32_t target)
    : table_(table), count_(table.landmark_count()) {
  const std::uint16_t* row = table.row(target);
  for (std::uint32_t i = 0; i < count_; ++i) {
    // Unreachable entries become -1 so that the bound can test them with one signed comparison per
    // landmark.
    target_to_.push_back(row[i] == LandmarkTable::kUnreachable ? -1 : std::int32_t{row[i]});
    target_from_.push_back(row[count_ + i] == LandmarkTable::kUnreachable ? -1 : std::int32_t{row[count_ + i]});
  }
}

// Returns the largest lower bound over all landmarks, or zero when none helps; an infinite result
// tells the guided search to drop that state.
double LandmarkBound::operator()(std::uint32_t node) const {
  const std::uint16_t* row = table_.row(node);
  double best = 0.0;
  for (std::uint32_t i = 0; i < count_; ++i) {
    // cost(node, target) >= cost(node, L) - cost(target, L); the target's
    // stored value is rounded down, hence one quantum less.
    const std::int32_t to = row[i];
    if (target_to_[i] >= 0) {
      // The target reaches the landmark and the node does not: nor can it reach the target.
      if (to == LandmarkTable::kUnreachable) return std::numeric_limits<double>::infinity();
      // The node's stored value is also rounded down, which only lowers the bound. With the node
      // at 120 quanta, the target at 100 and a 2-second quantum, the bound is (120 - 100 - 1) × 2
      // = 38 seconds; a negative bound is overruled by the zero start.
      best = std::max(best, static_cast<double>(to - target_to_[i] - 1) * table_.quantum_to(i));
    }
    // cost(node, target) >= cost(L, target) - cost(L, node).
    const std::int32_t from = row[count_ + i];
    if (from != LandmarkTable::kUnreachable) {
      // The landmark reaches the node; if the node could reach the target, the landmark would
      // reach the target through it.
      if (target_from_[i] < 0) return std::numeric_limits<double>::infinity();
      best = std::max(best, static_cast<double>(target_from_[i] - from - 1) * table_.quantum_from(i));
    }
  }
  return best;
}

void attach_landmarks(MappedGraph& graph, std::shared_ptr<const LandmarkTable> landmarks) {
  // Replaces any table the graph held before; the shared pointer keeps the table alive while the
  // graph uses it.
  graph.landmarks_ = std::move(landmarks);
}

}  // namespace tolvane_routing

// SpineOverlay::open: checks in a fixed order, each with its own message, then
// reads the tables into memory. The mapping is released before returning;
// nothing reads the file afterwards.
//
// Every graph node, cluster and candidate the overlay names is checked here,
// once, so that the macro search and stitching can index with them freely. A
// candidate that names a node the graph lacks rejects the file: candidates are
// addressed by position, so one cannot be left out without renumbering the
// rest or keeping a record that leads off the graph. A cluster member or an
// adjacency link that names nothing is one lost entry in a set; it is dropped
// and counted in one warning, and the rest of the overlay serves.

#include <spine_overlay/overlay.hpp>

#include <cerrno>
#include <string>

#include <keplo_support/log.hpp>
#include <tolvane_routing/mapped_file.hpp>

namespace spine_overlay {

using keplo_support::fail;
using keplo_support::Result;
using tolvane_routing::ByteView;
using tolvane_routing::saturating_add;
using tolvane_routing::saturating_mul;

namespace {

// References of one kind that named nothing: how many, and the first of them,
// so that the warning points at a place in the file.
struct DroppedReferences {
  std::uint64_t count = 0;
  std::string first;
};

Result<void> check_candidate_nodes(const std::vector<OverlayCandidate>& candidates,
                                   std::uint32_t node_count) {
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const OverlayCandidate& candidate = candidates[k];
    if (candidate.entry_node >= node_count) {
      return fail("spine overlay: candidate {} entry_node {} is not a graph node (graph has {} nodes)", k,
                  candidate.entry_node, node_count);
    }
    if (candidate.exit_node >= node_count) {
      return fail("spine overlay: candidate {} exit_node {} is not a graph node (graph has {} nodes)", k,
                  candidate.exit_node, node_count);
    }
  }
  return {};
}

}  // namespace

class OverlayLoader {
 public:
  static Result<SpineOverlay> load(const ByteView& b, const tolvane_routing::MappedGraph& graph) {
    namespace format = overlay_format;
    SpineOverlay overlay;
    if (b.size() < format::kHeaderSize) return fail("spine overlay file too small");
    if (b.load_u32(0) != format::kMagic) return fail("spine overlay: bad magic (expected SPIN)");
    if (const std::uint32_t version = b.load_u32(4); version != format::kVersion) {
      return fail("spine overlay: unsupported format version {}", version);
    }
    overlay.node_count_ = b.load_u32(8);
    overlay.edge_count_ = b.load_u32(12);
    if (overlay.node_count_ != graph.node_count() || overlay.edge_count_ != graph.edge_count()) {
      return fail("spine overlay does not match loaded graph (overlay nodes {} edges {}, graph {} {})",
                  overlay.node_count_, overlay.edge_count_, graph.node_count(), graph.edge_count());
    }
    const std::uint64_t clusters = b.load_u32(20);
    const std::uint64_t portals = b.load_u32(24);
    const std::uint64_t candidates = b.load_u32(28);

    const std::uint64_t cluster_table_end = format::kHeaderSize + clusters * format::kClusterRecordSize;
    if (cluster_table_end > b.size()) return fail("spine overlay: cluster table runs past the end of the file");
    std::uint64_t members_end = 0;
    overlay.cluster_centers_.reserve(clusters);
    overlay.member_ranges_.reserve(clusters);
    for (std::uint64_t i = 0; i < clusters; ++i) {
      const std::uint64_t record = format::kHeaderSize + i * format::kClusterRecordSize;
      overlay.cluster_centers_.emplace_back(b.load_f32(record), b.load_f32(record + 4));
      const std::uint64_t start = b.load_u64(record + 16);
      const std::uint64_t end = saturating_add(start, saturating_mul(b.load_u32(record + 8), 4));
      overlay.member_ranges_.emplace_back(start, end);
      members_end = std::max(members_end, end);
    }
    if (members_end > b.size()) return fail("spine overlay: cluster members out of range");
    if (members_end < cluster_table_end) return fail("spine overlay: invalid members section");

    for (std::uint64_t p = 0; p < portals; ++p) {
      const std::uint64_t record = members_end + p * format::kPortalRecordSize;
      if (!b.contains(record, format::kPortalRecordSize)) return fail("spine overlay: truncated portals");
      overlay.portals_.push_back(
          {b.load_u32(record), b.load_u32(record + 4), b.load_u32(record + 8), b.load_u32(record + 12),
           b.load_u32(record + 16)});
    }

    const std::uint64_t candidates_start = members_end + portals * format::kPortalRecordSize;
    const std::uint64_t candidates_end = candidates_start + candidates * format::kCandidateRecordSize;
    if (candidates_end > b.size()) return fail("spine overlay: truncated candidate records");
    overlay.candidates_.reserve(candidates);
    for (std::uint64_t k = 0; k < candidates; ++k) {
      const std::uint64_t record = candidates_start + k * format::kCandidateRecordSize;
      overlay.candidates_.push_back({b.load_u32(record), b.load_u32(record + 4), b.load_u32(record + 8),
                                     b.load_u32(record + 12), b.load_f32(record + 16), b.load_f32(record + 20),
                                     b.load_f32(record + 24), b.load_f32(record + 28), b.load_f32(record + 32),
                                     b.load_u64(record + 40)});
    }

    const std::uint64_t adjacency = (candidates_end + 7) / 8 * 8;
    if (!b.contains(adjacency, 4)) return fail("spine overlay: missing macro adjacency");
    if (const std::uint32_t stored = b.load_u32(adjacency); stored != clusters) {
      return fail("spine overlay: macro adj cluster count mismatch {} vs {}", stored, clusters);
    }
    std::uint64_t position = adjacency + 4;
    DroppedReferences dropped_links;
    overlay.macro_adjacency_.resize(clusters);
    for (std::uint64_t i = 0; i < clusters; ++i) {
      if (!b.contains(position, 4)) return fail("spine overlay: truncated macro adjacency");
      const std::uint64_t pairs = b.load_u32(position);
      position += 4;
      if (!b.contains(position, pairs * 8)) return fail("spine overlay: truncated macro adjacency pairs");
      auto& links = overlay.macro_adjacency_[i];
      links.reserve(pairs);
      for (std::uint64_t k = 0; k < pairs; ++k, position += 8) {
        const MacroLink link{b.load_u32(position), b.load_u32(position + 4)};
        if (link.neighbour >= clusters || link.candidate >= candidates) {
          if (dropped_links.count++ == 0) {
            dropped_links.first = fmt::format("cluster {} link {} to cluster {} by candidate {}", i, k,
                                              link.neighbour, link.candidate);
          }
          continue;
        }
        links.push_back(link);
      }
    }

    if (auto checked = check_candidate_nodes(overlay.candidates_, graph.node_count()); !checked) {
      return std::move(checked.error());
    }

    // Later clusters overwrite earlier ones for a node listed twice.
    DroppedReferences dropped_members;
    overlay.node_cluster_.assign(graph.node_count(), kNoCluster);
    for (std::uint64_t i = 0; i < clusters; ++i) {
      const auto [start, end] = overlay.member_ranges_[i];
      for (std::uint64_t at = start; at + 4 <= end; at += 4) {
        const std::uint32_t node = b.load_u32(at);
        if (node >= overlay.node_cluster_.size()) {
          if (dropped_members.count++ == 0) {
            dropped_members.first = fmt::format("cluster {} member {} is node {}", i, (at - start) / 4, node);
          }
          continue;
        }
        if (overlay.node_cluster_[node] == kNoCluster) ++overlay.skeleton_node_count_;
        overlay.node_cluster_[node] = static_cast<std::uint32_t>(i);
      }
    }

    if (dropped_members.count > 0) {
      keplo_support::log::warn(kOverlayLogTarget,
                               "spine overlay: dropped cluster members that are not graph nodes",
                               {{"count", dropped_members.count},
                                {"graph_nodes", graph.node_count()},
                                {"first", dropped_members.first}});
    }
    if (dropped_links.count > 0) {
      keplo_support::log::warn(
          kOverlayLogTarget,
          "spine overlay: dropped macro adjacency links to a cluster or candidate the file lacks",
          {{"count", dropped_links.count},
           {"clusters", clusters},
           {"candidates", candidates},
           {"first", dropped_links.first}});
    }
    return overlay;
  }
};

Result<SpineOverlay> SpineOverlay::open(const std::filesystem::path& path, const tolvane_routing::MappedGraph& graph) {
  // Mapped only while it is read into memory.
  auto file = tolvane_routing::MappedFile::open(path);
  if (!file) {
    if (file.error().step == tolvane_routing::MappedFile::Step::open) {
      return std::move(file.error().error).context("open spine overlay {}", path.string());
    }
    return std::move(file.error().error);
  }
  return OverlayLoader::load(file->bytes(), graph);
}

}  // namespace spine_overlay

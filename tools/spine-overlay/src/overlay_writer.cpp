/*
 * Serialises an OverlayDescription into the byte layout that SpineOverlay::open reads back, and
 * writes it to disk. encode_overlay appends every field in file order through put, so each offset
 * the loader reads is just the number of bytes appended before it. write_overlay builds the whole
 * buffer first and only then opens the file.
 */
#include <spine_overlay/overlay_writer.hpp>

#include <cstring>
#include <fstream>

namespace spine_overlay {
namespace {

template <typename T>
void put(std::string& out, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.append(raw, sizeof(T));
}

}  // namespace

std::string encode_overlay(const OverlayDescription& overlay) {
  namespace format = overlay_format;
  std::string out;
  put(out, format::kMagic);
  put(out, format::kVersion);
  put(out, overlay.node_count);
  put(out, overlay.edge_count);
  // The word at offset 16 is written as zero and never read; the loader takes the cluster, portal
  // and candidate counts from offsets 20, 24 and 28.
  put(out, std::uint32_t{0});
  put(out, static_cast<std::uint32_t>(overlay.clusters.size()));
  put(out, static_cast<std::uint32_t>(overlay.portals.size()));
  put(out, static_cast<std::uint32_t>(overlay.candidates.size()));
  out.append(32, '\0');

  // Member lists follow the cluster table directly and are written in cluster order, so each
  // record points at a running offset: with clusters of 3 and 5 members, the second list starts 12
  // bytes after the first.
  std::uint64_t members_at = format::kHeaderSize + overlay.clusters.size() * format::kClusterRecordSize;
  for (const OverlayCluster& cluster : overlay.clusters) {
    put(out, cluster.lat);
    put(out, cluster.lon);
    put(out, static_cast<std::uint32_t>(cluster.members.size()));
    put(out, std::uint32_t{0});
    put(out, members_at);
    out.append(8, '\0');  // the record's unused tail
    members_at += cluster.members.size() * 4;
  }
  for (const OverlayCluster& cluster : overlay.clusters) {
    for (const std::uint32_t node : cluster.members) put(out, node);
  }
  for (const Portal& portal : overlay.portals) {
    for (const std::uint32_t value : portal) put(out, value);
    put(out, std::uint32_t{0});
  }
  for (const OverlayCandidate& candidate : overlay.candidates) {
    put(out, candidate.kept_0);
    put(out, candidate.kept_1);
    put(out, candidate.entry_node);
    put(out, candidate.exit_node);
    put(out, candidate.cost_car_distance);
    put(out, candidate.cost_car_time);
    put(out, candidate.cost_ev);
    put(out, candidate.kept_float_0);
    put(out, candidate.kept_float_1);
    put(out, std::uint32_t{0});
    put(out, candidate.country_mask);
  }
  // Rounds up to a multiple of eight, matching the loader's (candidates_end + 7) / 8 * 8: a
  // 100-byte buffer gets 4 zero bytes and a 96-byte buffer gets none.
  out.append((8 - out.size() % 8) % 8, '\0');
  put(out, static_cast<std::uint32_t>(overlay.clusters.size()));
  for (std::size_t i = 0; i < overlay.clusters.size(); ++i) {
    const auto& links = i < overlay.adjacency.size() ? overlay.adjacency[i] : std::vector<MacroLink>{};
    put(out, static_cast<std::uint32_t>(links.size()));
    for (const MacroLink& link : links) {
      put(out, link.neighbour);
      put(out, link.candidate);
    }
  }
  return out;
}

keplo_support::Result<std::uint64_t> write_overlay(const OverlayDescription& overlay,
                                                   const std::filesystem::path& path) {
  const std::string bytes = encode_overlay(overlay);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so checking it after close also catches a failed final write, or a
  // file that never opened.
  file.close();
  if (!file) return keplo_support::fail("write spine overlay {}: the file could not be written", path.string());
  return bytes.size();
}

}  // namespace spine_overlay

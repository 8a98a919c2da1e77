#pragma once

// Helpers for graph tests: files in a private temporary directory, byte
// patching of encoded graphs, and capture of the log lines open() writes.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <keplo_support/log.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <tolvane_routing/graph.hpp>
#include <tolvane_routing/graph_writer.hpp>

namespace tolvane_routing::testing_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "graph-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Collects every log line written while it lives.
class LogCapture {
 public:
  LogCapture() {
    keplo_support::log::install(keplo_support::log::Filter::info_default(),
                                std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_));
  }
  ~LogCapture() { keplo_support::log::install(keplo_support::log::Filter::info_default()); }
  std::string text() const { return lines_.str(); }
  bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }
  bool has_warning() const { return contains(" WARN "); }

 private:
  std::ostringstream lines_;
};

template <typename T>
void patch(std::string& bytes, std::uint64_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

template <typename T>
T peek(const std::string& bytes, std::uint64_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

inline std::string encode(const GraphDescription& graph, const GraphWriteOptions& options = {}) {
  auto bytes = encode_graph(graph, options);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().to_string());
  return bytes ? *bytes : std::string();
}

// Writes `bytes` and opens them; the error text when open fails.
inline keplo_support::Result<MappedGraph> open_bytes(const TempDir& dir, const std::string& bytes,
                                                     const std::string& name = "graph.bin") {
  return MappedGraph::open(dir.write(name, bytes));
}

inline GraphEdge road(std::uint32_t from, std::uint32_t to, double length_m = 100.0) {
  GraphEdge edge;
  edge.from = from;
  edge.to = to;
  edge.length_m = length_m;
  return edge;
}

//  0 ⇄ 1 ⇄ 2
//  ⇅       ⇅
//  3 ⇄ 4 ⇄ 5    a small two-way block, all nodes in the main component. Edges are
//               listed by tail node, so edge ids are their positions here:
//               0→1 0→3 | 1→0 1→2 | 2→1 2→5 | 3→0 3→4 | 4→3 4→5 | 5→2 5→4
inline GraphDescription small_block() {
  GraphDescription graph;
  for (std::int64_t i = 0; i < 6; ++i) {
    graph.nodes.push_back({47.10 + 0.001 * static_cast<double>(i / 3 == 0), 9.50 + 0.001 * static_cast<double>(i % 3),
                           1000 + i});
  }
  const std::uint32_t neighbours[6][2] = {{1, 3}, {0, 2}, {1, 5}, {0, 4}, {3, 5}, {2, 4}};
  for (std::uint32_t from = 0; from < 6; ++from) {
    for (const std::uint32_t to : neighbours[from]) graph.edges.push_back(road(from, to));
  }
  return graph;
}

}  // namespace tolvane_routing::testing_support

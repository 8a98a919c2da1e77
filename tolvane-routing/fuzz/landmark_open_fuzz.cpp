// libFuzzer target for the landmark file reader. Every input is parsed as a
// landmark file; whatever parse accepts is read through: every node's row,
// and the lower bound toward a few targets from every node, so that a read
// outside the input or undefined arithmetic shows up under the sanitizers.
// The checks are what parse promises: landmarks inside the node range, rows
// for every node, bounds that are numbers (never NaN) and never negative.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <keplo_support/log.hpp>
#include <tolvane_routing/landmarks.hpp>

namespace {

constexpr std::uint32_t kSweptNodes = 20'000;
constexpr std::uint32_t kTargets = 3;

volatile double g_sink = 0.0;

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "landmark_open_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keplo_support::log::install(*keplo_support::log::Filter::parse("off"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Mapped files start on a page; give the reader the same alignment.
  auto copy = std::shared_ptr<std::uint64_t[]>(new std::uint64_t[size / 8 + 1]);
  std::memcpy(copy.get(), data, size);
  const tolvane_routing::ByteView bytes(reinterpret_cast<const std::byte*>(copy.get()), size);
  const auto table = tolvane_routing::LandmarkTable::parse(bytes, copy);
  if (!table) return 0;
  const std::uint32_t nodes = table->node_count();
  const std::uint32_t count = table->landmark_count();
  require(table->payload_bytes() <= size, "rows run past the input");
  for (const std::uint32_t landmark : table->landmarks()) require(landmark < nodes, "landmark outside the nodes");
  double sum = 0.0;
  for (std::uint32_t n = 0; n < nodes && n < kSweptNodes; ++n) {
    for (std::uint32_t i = 0; i < 2 * count; ++i) sum += table->row(n)[i];
  }
  for (std::uint32_t t = 0; t < kTargets && t < nodes; ++t) {
    const tolvane_routing::LandmarkBound bound(*table, nodes - 1 - t);
    for (std::uint32_t n = 0; n < nodes && n < kSweptNodes; ++n) {
      const double value = bound(n);
      require(!std::isnan(value), "a bound that is not a number");
      require(value >= 0.0, "a negative bound");
      if (std::isfinite(value)) sum += value;
    }
  }
  g_sink = sum;
  return 0;
}

// snapshot_bench: what the shared vehicle snapshot costs its writers and
// readers. One thread publishes updates at a fixed rate (GPS and telemetry
// alternately, as the two subscriber loops do) while reader threads copy the
// snapshot continuously; it prints the cost of one write on its own, and the
// readers' latency distribution under that contention. It never fails on time.
//
//   snapshot_bench [--rate-hz N] [--seconds S] [--readers N]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <keplo_router/vehicle_snapshot.hpp>

#include "route_timing.hpp"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// First times writes with no readers, then times writes at a fixed rate while the readers copy the
// snapshot, so the two write figures can be compared.
int main(int argc, char** argv) {
  int rate_hz = 1000;
  int seconds = 5;
  int readers = 2;
  // Options are read in name/value pairs: a trailing name without a value is ignored, and a value
  // that is not a number makes std::stoi throw.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::stoi(argv[i + 1]);
    if (name == "--rate-hz") rate_hz = value;
    else if (name == "--seconds") seconds = value;
    else if (name == "--readers") readers = value;
    else {
      std::fputs("Usage: snapshot_bench [--rate-hz N] [--seconds S] [--readers N]\n", stderr);
      return 2;
    }
  }

  keplo_router::VehicleSnapshotCell cell;
  // A write on its own, without readers.
  constexpr int kAlone = 1'000'000;
  const auto alone_begin = Clock::now();
  // Alternates the two writes as the rated loop does; the values change with i so no two
  // consecutive writes are the same.
  for (int i = 0; i < kAlone; ++i) {
    if (i % 2 == 0) cell.write_position(47.0 + i * 1e-9, 9.5);
    else cell.write_telemetry(80.0, 12000.0 + i * 1e-6, true);
  }
  // The mean of one write, e.g. 1,000,000 writes in 50 ms give 50 ns.
  const double write_alone_ns =
      std::chrono::duration<double, std::nano>(Clock::now() - alone_begin).count() / kAlone;

  std::atomic<bool> running = true;
  // Each reader writes only its own vector and counter, so they need no lock; main reads them only
  // after the threads have been joined.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(readers));
  std::vector<std::uint64_t> reads(static_cast<std::size_t>(readers), 0);
  std::vector<std::jthread> threads;
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      auto& mine = latencies[static_cast<std::size_t>(r)];
      // Samples stop at the reserved 2,000,000, so a long run keeps the first two million
      // latencies, while reads keeps counting every copy.
      mine.reserve(2'000'000);
      double sink = 0.0;
      while (running.load(std::memory_order_relaxed)) {
        const auto begin = Clock::now();
        const keplo_router::VehicleSnapshot seen = cell.read();
        const auto end = Clock::now();
        // Summing the latitude and printing on an impossible condition uses each copy, so the read
        // cannot be optimised away.
        sink += seen.latitude;
        if (mine.size() < mine.capacity()) mine.push_back(std::chrono::duration<double, std::nano>(end - begin).count());
        ++reads[static_cast<std::size_t>(r)];
      }
      if (sink < 0.0) std::fputs("", stderr);
    });
  }
  std::vector<double> write_ns;
  // Integer nanoseconds: 1000 Hz gives 1,000,000 ns between writes.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / rate_hz);
  const auto start = Clock::now();
  auto next = start;
  for (int i = 0; Clock::now() - start < std::chrono::seconds(seconds); ++i) {
    // Sleeping until an absolute time keeps the schedule from drifting; after a late wake the next
    // deadlines are already past, so writes run back to back until they catch up.
    std::this_thread::sleep_until(next);
    next += period;
    const auto begin = Clock::now();
    if (i % 2 == 0) cell.write_position(47.0 + i * 1e-6, 9.5);
    else cell.write_telemetry(80.0 - i * 1e-5, 12000.0 + i * 1e-5, true);
    write_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - begin).count());
  }
  running = false;
  // Destroying the jthreads joins every reader before their samples are read below.
  threads.clear();

  std::vector<double> all;
  std::uint64_t total_reads = 0;
  for (std::size_t r = 0; r < latencies.size(); ++r) {
    all.insert(all.end(), latencies[r].begin(), latencies[r].end());
    total_reads += reads[r];
  }
  fmt::print("## Vehicle snapshot: {} writes/s for {} s, {} readers copying it continuously\n\n", rate_hz, seconds,
             readers);
  fmt::print("| measure | p50 | p99 | p99.9 | max |\n|---|---|---|---|---|\n");
  const double write_max = *std::ranges::max_element(write_ns);
  fmt::print("| write under contention | {:.0f} ns | {:.0f} ns | {:.0f} ns | {:.0f} ns |\n", route_bench::percentile(write_ns, 0.5),
             route_bench::percentile(write_ns, 0.99), route_bench::percentile(write_ns, 0.999), write_max);
  const double read_max = *std::ranges::max_element(all);
  fmt::print("| read (copy) under contention | {:.0f} ns | {:.0f} ns | {:.0f} ns | {:.0f} ns |\n",
             route_bench::percentile(all, 0.5), route_bench::percentile(all, 0.99), route_bench::percentile(all, 0.999), read_max);
  fmt::print("\nwrite without readers: {:.0f} ns; reads done: {} ({:.1f} M/s); {} writes\n", write_alone_ns,
             total_reads, static_cast<double>(total_reads) / seconds / 1e6, write_ns.size());
  return 0;
}

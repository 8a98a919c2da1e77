// The shared vehicle snapshot under concurrent writers, readers and waiters.
// Also run under ThreadSanitizer by .ci/run.

#include <keplo_router/vehicle_snapshot.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace keplo_router {
namespace {

using namespace std::chrono_literals;

// The version starts at 0 and each of `write_position`, `write_telemetry` and `touch` adds one,
// giving 3; each write replaces only its own fields.
TEST(VehicleSnapshot, StartsAtZeroAndEachWriteKeepsTheOtherLoopsFields) {
  VehicleSnapshotCell cell;
  EXPECT_EQ(cell.read(), VehicleSnapshot{});
  EXPECT_EQ(cell.version(), 0u);
  cell.write_position(47.1, 9.5);
  cell.write_telemetry(61.5, 12345.0, true);
  cell.touch();
  EXPECT_EQ(cell.read(), (VehicleSnapshot{47.1, 9.5, 61.5, 12345.0, true}));
  EXPECT_EQ(cell.version(), 3u);
  // Stored as received: no range check.
  cell.write_telemetry(-5.0, 0.0, false);
  EXPECT_EQ(cell.read(), (VehicleSnapshot{47.1, 9.5, -5.0, 0.0, false}));
}

TEST(VehicleSnapshot, ReadersNeverSeeHalfAWriteAndWaitersSeeTheLastOne) {
  constexpr int kWrites = 20'000;
  VehicleSnapshotCell cell;
  std::atomic<bool> writing = true;
  std::atomic<int> torn = 0;
  std::vector<std::jthread> threads;
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (writing) {
        const VehicleSnapshot seen = cell.read();
        // Each write keeps these pairs in step; a copy mixing two writes would not.
        if (seen.latitude != -seen.longitude || seen.odometer_fused_km != 2.0 * seen.soc_percent) ++torn;
      }
    });
  }
  // Set by the waiter once it has seen the final version: 20,000 position writes plus 20,000
  // telemetry writes give 40,000.
  std::atomic<std::uint64_t> last_seen = 0;
  std::jthread waiter([&](std::stop_token stop) {
    std::uint64_t seen = 0;
    while (!stop.stop_requested() && seen < 2 * kWrites) seen = cell.wait_for_change(seen, stop, 1s);
    last_seen = seen;
  });
  std::jthread gps([&] {
    for (int i = 1; i <= kWrites; ++i) cell.write_position(i * 1e-4, -i * 1e-4);
  });
  std::jthread vehicle([&] {
    // Each telemetry write keeps odometer equal to twice the charge, which the readers check.
    for (int i = 1; i <= kWrites; ++i) cell.write_telemetry(i, 2.0 * i, i % 2 == 0);
  });
  gps.join();
  vehicle.join();
  writing = false;
  // Destroying the jthreads joins the readers, which leave their loops now that `writing` is
  // false.
  threads.clear();
  waiter.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(last_seen, 2u * kWrites);
  // The last writes use i = 20,000, which is even, so the flag is true.
  EXPECT_EQ(cell.read(), (VehicleSnapshot{kWrites * 1e-4, -kWrites * 1e-4, kWrites, 2.0 * kWrites, true}));
}

TEST(VehicleSnapshot, AWaiterWakesOnAWriteAndOnAStop) {
  VehicleSnapshotCell cell;
  std::jthread writer([&] {
    std::this_thread::sleep_for(20ms);
    cell.touch();
  });
  // `touch` raises the version from 0 to 1, which wakes the waiter.
  EXPECT_EQ(cell.wait_for_change(0, {}, 10s), 1u);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // No write happens, so the stop request is what wakes the waiter, and it returns the unchanged
  // version 1.
  EXPECT_EQ(cell.wait_for_change(1, stop.get_token(), 10s), 1u);
}

}  // namespace
}  // namespace keplo_router

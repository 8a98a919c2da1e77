#pragma once

// The latest known state of the vehicle, shared by the whole process: the
// telemetry loops write it, request handlers and navigation sessions read it
// on other threads. A latest-value cell: it keeps only the current value, a
// version that every write bumps, and wakes every waiter on each write.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

namespace keplo_router {

struct VehicleSnapshot {
  // 0,0 until a GPS position has been received.
  double latitude = 0.0;
  double longitude = 0.0;
  double soc_percent = 0.0;
  double odometer_fused_km = 0.0;
  bool source_ok = false;
  friend bool operator==(const VehicleSnapshot&, const VehicleSnapshot&) = default;
};

class VehicleSnapshotCell {
 public:
  // A copy of the whole record: never fields of two different writes. Readers
  // take no lock and never hold up a writer (a sequence lock: a reader that
  // overlapped a write reads again).
  VehicleSnapshot read() const;
  // Bumped by every write.
  std::uint64_t version() const { return sequence_.load(std::memory_order_acquire) / 2; }

  // Each write bumps the version and wakes every waiter, even one that changes nothing.
  void write_position(double latitude, double longitude);
  void write_telemetry(double soc_percent, double odometer_fused_km, bool source_ok);
  void touch();

  // Waits until the version differs from `seen`, `stop` is requested or
  // `timeout` passes; returns the version then.
  std::uint64_t wait_for_change(std::uint64_t seen, std::stop_token stop, std::chrono::milliseconds timeout) const;

 private:
  struct Fields {
    std::atomic<double> latitude{0.0};
    std::atomic<double> longitude{0.0};
    std::atomic<double> soc_percent{0.0};
    std::atomic<double> odometer_fused_km{0.0};
    std::atomic<bool> source_ok{false};
  };

  template <typename Write>
  void write(const Write& write);

  // Odd while a write is under way; twice the version otherwise.
  std::atomic<std::uint64_t> sequence_{0};
  Fields fields_;
  // One writer at a time (the two loops write different fields, but share the sequence).
  std::mutex write_mutex_;
  // Only for waking waiters.
  mutable std::mutex wait_mutex_;
  mutable std::condition_variable_any changed_;
};

// The readers' side of the snapshot: cheap to copy, shares the one cell.
class TelemetryHandle {
 public:
  explicit TelemetryHandle(std::shared_ptr<VehicleSnapshotCell> cell) : cell_(std::move(cell)) {}

  VehicleSnapshot snapshot() const { return cell_->read(); }
  const VehicleSnapshotCell& cell() const { return *cell_; }

 private:
  std::shared_ptr<VehicleSnapshotCell> cell_;
};

}  // namespace keplo_router

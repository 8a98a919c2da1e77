#include <keplo_router/vehicle_snapshot.hpp>

namespace keplo_router {

VehicleSnapshot VehicleSnapshotCell::read() const {
  for (;;) {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before % 2 != 0) continue;  // a write is under way
    // Acquire loads: the second look at the sequence cannot move above them, and a
    // field written by a write under way makes that look see the write's odd mark.
    VehicleSnapshot copy;
    copy.latitude = fields_.latitude.load(std::memory_order_acquire);
    copy.longitude = fields_.longitude.load(std::memory_order_acquire);
    copy.soc_percent = fields_.soc_percent.load(std::memory_order_acquire);
    copy.odometer_fused_km = fields_.odometer_fused_km.load(std::memory_order_acquire);
    copy.source_ok = fields_.source_ok.load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) return copy;
  }
}

template <typename Write>
void VehicleSnapshotCell::write(const Write& write) {
  {
    const std::lock_guard writer(write_mutex_);
    const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // The fields are stored with release order, so none of them moves above the odd mark.
    write(fields_);
    sequence_.store(sequence + 2, std::memory_order_release);
  }
  // Taking the waiters' lock orders this write after any waiter's last look at
  // the version, so that none misses it.
  { const std::lock_guard lock(wait_mutex_); }
  changed_.notify_all();
}

void VehicleSnapshotCell::write_position(double latitude, double longitude) {
  write([&](Fields& fields) {
    fields.latitude.store(latitude, std::memory_order_release);
    fields.longitude.store(longitude, std::memory_order_release);
  });
}

void VehicleSnapshotCell::write_telemetry(double soc_percent, double odometer_fused_km, bool source_ok) {
  write([&](Fields& fields) {
    fields.soc_percent.store(soc_percent, std::memory_order_release);
    fields.odometer_fused_km.store(odometer_fused_km, std::memory_order_release);
    fields.source_ok.store(source_ok, std::memory_order_release);
  });
}

void VehicleSnapshotCell::touch() {
  write([](Fields&) {});
}

std::uint64_t VehicleSnapshotCell::wait_for_change(std::uint64_t seen, std::stop_token stop,
                                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(wait_mutex_);
  changed_.wait_for(lock, stop, timeout, [&] { return version() != seen; });
  return version();
}

}  // namespace keplo_router

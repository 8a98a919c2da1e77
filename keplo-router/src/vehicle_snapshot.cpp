#include <keplo_router/vehicle_snapshot.hpp>

namespace keplo_router {

VehicleSnapshot VehicleSnapshotCell::read() const {
  const std::lock_guard lock(mutex_);
  return value_;
}

std::uint64_t VehicleSnapshotCell::version() const {
  const std::lock_guard lock(mutex_);
  return version_;
}

template <typename Write>
void VehicleSnapshotCell::write(const Write& write) {
  {
    const std::lock_guard lock(mutex_);
    write(value_);
    ++version_;
  }
  changed_.notify_all();
}

void VehicleSnapshotCell::write_position(double latitude, double longitude) {
  write([&](VehicleSnapshot& value) {
    value.latitude = latitude;
    value.longitude = longitude;
  });
}

void VehicleSnapshotCell::write_telemetry(double soc_percent, double odometer_fused_km, bool source_ok) {
  write([&](VehicleSnapshot& value) {
    value.soc_percent = soc_percent;
    value.odometer_fused_km = odometer_fused_km;
    value.source_ok = source_ok;
  });
}

void VehicleSnapshotCell::touch() {
  write([](VehicleSnapshot&) {});
}

std::uint64_t VehicleSnapshotCell::wait_for_change(std::uint64_t seen, std::stop_token stop,
                                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, stop, timeout, [&] { return version_ != seen; });
  return version_;
}

}  // namespace keplo_router

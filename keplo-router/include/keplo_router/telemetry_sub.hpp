#pragma once

// The vehicle's live state from the compute node: two loops, one per
// server-streaming method (GPS fixes, vehicle telemetry), that connect,
// subscribe, write every update into the shared snapshot, and reconnect
// forever after a failure: 5 s after a failed connect, 3 s after a failed
// call or an ended stream. Nothing waits for them; without a compute node the
// snapshot keeps its initial values.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <keplo_router/vehicle_snapshot.hpp>

namespace keplo_router {

inline constexpr std::string_view kTelemetryLogTarget = "keplo_router::telemetry_sub";

struct TelemetryTimings {
  std::chrono::milliseconds after_failed_connect{5000};
  std::chrono::milliseconds after_stream_end{3000};
  // A compute node that never answers must not hold a loop forever: a connect
  // attempt that has not succeeded by then counts as failed.
  std::chrono::milliseconds connect_bound{10000};
};

// The two loops and the snapshot they write. In the server it lives as long
// as the process; destroying it stops the loops (they end their current wait,
// connect or stream at once) and joins them.
class TelemetrySubscriber {
 public:
  TelemetrySubscriber(std::string address, TelemetryTimings timings);
  ~TelemetrySubscriber();

  TelemetrySubscriber(const TelemetrySubscriber&) = delete;
  TelemetrySubscriber& operator=(const TelemetrySubscriber&) = delete;

  TelemetryHandle handle() const { return TelemetryHandle(cell_); }

 private:
  std::shared_ptr<VehicleSnapshotCell> cell_;
  std::jthread gps_loop_;
  std::jthread telemetry_loop_;
};

// Creates the snapshot with its initial values and starts both loops, each
// with its own copy of the address; returns at once.
std::unique_ptr<TelemetrySubscriber> start_telemetry_subscriber(const std::string& address,
                                                                const TelemetryTimings& timings = {});

}  // namespace keplo_router

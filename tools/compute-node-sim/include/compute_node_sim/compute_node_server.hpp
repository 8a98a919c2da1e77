#pragma once

// The compute node's two streaming services over gRPC, fed by one simulated
// car: GpsService/StreamGps and VehicleTelemetryService/StreamVehicleTelemetry.
// Every call is its own stream at its own rate; all of them show the same car.

#include <chrono>
#include <compute_node_sim/simulated_car.hpp>
#include <cstdint>
#include <keplo_support/error.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace compute_node_sim {

inline constexpr std::string_view kLogTarget = "compute_node_sim";

// How every stream call behaves; counts are per call, 0 turns a rule off.
struct StreamRules {
  double gps_hz = 1.0;
  double telemetry_hz = 1.0;
  // The call ends with OK after this many messages.
  std::uint64_t end_after = 0;
  // The call ends with UNAVAILABLE "simulated failure" after this many messages.
  std::uint64_t fail_after = 0;
  // Every Nth GpsUpdate of a call goes without a position.
  std::uint64_t no_position_every = 0;
  // Every Nth VehicleTelemetryUpdate of a call goes without soc_percent.
  std::uint64_t no_soc_every = 0;
  // Log every message sent.
  bool verbose = false;
};

class ComputeNodeServer {
 public:
  ComputeNodeServer(std::shared_ptr<const SimulatedCar> car, StreamRules rules);
  ~ComputeNodeServer();

  ComputeNodeServer(const ComputeNodeServer&) = delete;
  ComputeNodeServer& operator=(const ComputeNodeServer&) = delete;

  // Listens on address (HOST:PORT; port 0 picks a free one) and serves; the
  // port bound. A server is started once.
  keplo_support::Result<int> start(const std::string& address);

  // Drops every stream (they end with UNAVAILABLE) and stops listening; calls
  // still running after `grace` are cancelled.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

  int subscriber_count() const;

 private:
  struct Running;
  std::shared_ptr<const SimulatedCar> car_;
  StreamRules rules_;
  std::unique_ptr<Running> running_;
};

}  // namespace compute_node_sim

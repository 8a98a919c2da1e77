#pragma once

// A live navigation session: one thread that follows the car along a planned
// route and streams updates to the client that started it, until the client
// goes away or the session is stopped. Its handle is the only way to stop it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include <keplo_router.pb.h>

#include <keplo_router/service_settings.hpp>
#include <keplo_router/update_channel.hpp>
#include <keplo_router/vehicle_snapshot.hpp>

namespace keplo_router {

class NavigationSessionHandle {
 public:
  // Starts the session's thread and returns at once. The session sends its
  // first update, then ETA updates, off-route and battery notices into
  // `updates`, which it closes when it ends.
  static NavigationSessionHandle start(PlanRouteResponse plan, std::optional<TelemetryHandle> telemetry,
                                       std::shared_ptr<UpdateChannel> updates, NavigationSettings settings);

  NavigationSessionHandle(NavigationSessionHandle&&) = default;
  NavigationSessionHandle& operator=(NavigationSessionHandle&&) = default;
  // A handle let go of stops its session: no session outlives every handle.
  ~NavigationSessionHandle();

  // Asks the session to end; never waits for it. A session that has already
  // ended is left alone.
  void stop();

  // Whether the session's thread has finished, waiting up to `timeout` for it.
  bool wait_ended(std::chrono::milliseconds timeout) const;

  struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };

 private:
  NavigationSessionHandle(std::stop_source cancel, std::shared_ptr<Ending> ending)
      : cancel_(std::move(cancel)), ending_(std::move(ending)) {}

  std::stop_source cancel_;
  std::shared_ptr<Ending> ending_;
};

}  // namespace keplo_router

#pragma once

// SIGINT and SIGTERM as a request to stop, taken by a thread of its own with
// sigwait: nothing runs in signal context, so the request can lock and notify
// like any other event. Construct it before any other thread starts, so every
// thread inherits the blocked signals.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace compute_node_sim {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits until `when` or a stop request; the signal's name once one came.
  std::optional<std::string> wait_until(std::chrono::steady_clock::time_point when);
  std::optional<std::string> received();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> signal_name_;
  std::thread waiter_;
};

}  // namespace compute_node_sim

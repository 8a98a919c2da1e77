/*
 * Implements StopSignals. The constructor blocks SIGINT and SIGTERM in the calling thread and
 * starts a waiter thread. That thread takes the first of the two signals with sigwait, records its
 * name under the mutex and wakes every waiter. wait_until and received read the name under the
 * same mutex.
 */
#include "stop_signals.hpp"

#include <pthread.h>

#include <csignal>

namespace compute_node_sim {

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = stop_set();
  // Threads created after this inherit the blocked mask, the waiter included, so sigwait is where
  // these signals end up.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::thread([this] {
    const sigset_t wanted = stop_set();
    int signal = 0;
    // sigwait returns nonzero on error, which is retried until a signal is taken.
    while (sigwait(&wanted, &signal) != 0) {
    }
    {
      std::lock_guard lock(mutex_);
      // Only SIGINT and SIGTERM are in the set, so anything not SIGINT is named SIGTERM.
      if (!signal_name_) signal_name_ = signal == SIGINT ? "SIGINT" : "SIGTERM";
    }
    changed_.notify_all();
  });
}

StopSignals::~StopSignals() {
  // Wakes the waiter when no signal came; it then records a stop nobody reads.
  if (!received()) pthread_kill(waiter_.native_handle(), SIGTERM);
  waiter_.join();
}

std::optional<std::string> StopSignals::wait_until(std::chrono::steady_clock::time_point when) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, when, [&] { return signal_name_.has_value(); });
  return signal_name_;
}

std::optional<std::string> StopSignals::received() {
  std::lock_guard lock(mutex_);
  return signal_name_;
}

}  // namespace compute_node_sim

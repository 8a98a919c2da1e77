#pragma once

// Gives freed heap memory back to the operating system some seconds after
// calls were served. After a burst of calls the allocator keeps the memory its
// per-thread arenas grew to, although nothing uses it any more; on the car's
// computer other processes need it back.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace keplo_router {

class PeriodicHeapTrim {
 public:
  explicit PeriodicHeapTrim(std::chrono::milliseconds interval);
  ~PeriodicHeapTrim();

  PeriodicHeapTrim(const PeriodicHeapTrim&) = delete;
  PeriodicHeapTrim& operator=(const PeriodicHeapTrim&) = delete;

  // A call arrived: trim again at the next interval.
  void note_activity() { active_.store(true, std::memory_order_relaxed); }
  // How many trims ran.
  unsigned trims() const { return trims_.load(); }

 private:
  void run(std::stop_token stop);

  std::chrono::milliseconds interval_;
  std::atomic<bool> active_{false};
  std::atomic<unsigned> trims_{0};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace keplo_router

#include <keplo_router/heap_trim.hpp>

#include <malloc.h>

namespace keplo_router {

PeriodicHeapTrim::PeriodicHeapTrim(std::chrono::milliseconds interval)
    : interval_(interval), thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

PeriodicHeapTrim::~PeriodicHeapTrim() {
  thread_.request_stop();
  thread_.join();
}

void PeriodicHeapTrim::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Nothing notifies: this only sleeps for the interval, or until stopped.
    wake_.wait_for(lock, stop, interval_, [] { return false; });
    if (stop.stop_requested()) return;
    // Only after calls: an idle server has nothing new to give back.
    if (!active_.exchange(false, std::memory_order_relaxed)) continue;
    ::malloc_trim(0);
    ++trims_;
  }
}

}  // namespace keplo_router

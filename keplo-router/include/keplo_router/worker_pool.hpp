#pragma once

// A fixed set of threads that run request handlers to completion, so a long
// route search never occupies one of the transport's own threads. The queue of
// jobs waiting for a thread is bounded: beyond it a caller is told at once
// that the server is busy, rather than every caller waiting longer.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace keplo_router {

// Jobs that may wait per worker thread when no bound is given.
inline constexpr std::size_t kWaitingJobsPerWorker = 16;

class WorkerPool {
 public:
  // One worker per CPU when `thread_count` is 0; kWaitingJobsPerWorker waiting
  // jobs per worker when `max_waiting` is 0.
  explicit WorkerPool(unsigned thread_count = 0, std::size_t max_waiting = 0);
  // Runs every job already posted, then joins the workers.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`, or answers false when max_waiting() jobs already wait.
  [[nodiscard]] bool try_post(std::function<void()> job);
  std::size_t size() const { return workers_.size(); }
  std::size_t max_waiting() const { return max_waiting_; }

 private:
  void run();

  std::size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace keplo_router

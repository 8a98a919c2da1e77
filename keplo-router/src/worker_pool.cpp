/*
 * Runs a fixed set of threads that take jobs from one bounded queue guarded by a single mutex.
 * try_post refuses a job when the queue is full. Destruction lets the workers finish the jobs
 * still queued before they exit.
 */
#include <keplo_router/worker_pool.hpp>

#include <algorithm>

namespace keplo_router {

WorkerPool::WorkerPool(unsigned thread_count, std::size_t max_waiting) {
  if (thread_count == 0) {
    thread_count = std::max(1u, std::thread::hardware_concurrency());
  }
  // Zero means a limit that scales with the number of threads.
  max_waiting_ = max_waiting != 0 ? max_waiting : kWaitingJobsPerWorker * thread_count;
  workers_.reserve(thread_count);
  for (unsigned i = 0; i < thread_count; ++i) {
    workers_.emplace_back([this] { run(); });
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  workers_.clear();  // joins
}

bool WorkerPool::try_post(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    if (jobs_.size() >= max_waiting_) {
      return false;
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The queue can only be empty here while stopping, so jobs already queued still run after
      // destruction begins.
      if (jobs_.empty()) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace keplo_router

#pragma once

// A fixed set of threads that run request handlers to completion, so a long
// route search never occupies one of the transport's own threads.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace keplo_router {

class WorkerPool {
 public:
  // One worker per CPU when `thread_count` is 0.
  explicit WorkerPool(unsigned thread_count = 0);
  // Runs every job already posted, then joins the workers.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);
  std::size_t size() const { return workers_.size(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace keplo_router

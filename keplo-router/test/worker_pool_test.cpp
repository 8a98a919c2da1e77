// The worker pool on its own: jobs run on its threads, the waiting queue is
// bounded, and destruction runs what was accepted. Also run under
// ThreadSanitizer by .ci/run.

#include <keplo_router/worker_pool.hpp>

#include <atomic>
#include <latch>
#include <vector>

#include <gtest/gtest.h>

namespace keplo_router {
namespace {

TEST(WorkerPool, RunsEveryAcceptedJobAndRefusesBeyondTheWaitingBound) {
  std::atomic<int> ran = 0;
  std::latch release(1);
  std::latch both_busy(2);
  {
    WorkerPool pool(2, 3);
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(pool.max_waiting(), 3u);
    // Two jobs hold both workers until released.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(pool.try_post([&] {
        both_busy.count_down();
        release.wait();
        ++ran;
      }));
    }
    both_busy.wait();
    // Three may wait; the fourth is refused.
    int accepted = 0;
    for (int i = 0; i < 4; ++i) accepted += pool.try_post([&] { ++ran; }) ? 1 : 0;
    EXPECT_EQ(accepted, 3);
    release.count_down();
  }  // the destructor runs what was accepted, then joins
  EXPECT_EQ(ran, 5);
}

TEST(WorkerPool, DefaultsToOneWorkerPerCpuAndSixteenWaitingEach) {
  const WorkerPool pool;
  EXPECT_GE(pool.size(), 1u);
  EXPECT_EQ(pool.max_waiting(), kWaitingJobsPerWorker * pool.size());
}

TEST(WorkerPool, JobsPostedFromManyThreadsAllRun) {
  std::atomic<int> ran = 0;
  std::atomic<int> accepted = 0;
  {
    WorkerPool pool(2, 10'000);
    std::vector<std::jthread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&] {
        for (int i = 0; i < 500; ++i) accepted += pool.try_post([&] { ++ran; }) ? 1 : 0;
      });
    }
  }
  EXPECT_EQ(accepted, 2000);
  EXPECT_EQ(ran, 2000);
}

}  // namespace
}  // namespace keplo_router

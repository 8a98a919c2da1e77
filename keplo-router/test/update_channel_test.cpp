/*
 * Tests a bounded queue of NavigationUpdate between a sender and a stream that takes from it. send
 * blocks while the queue is full. It returns sent, stopped when its stop token fires, or
 * receiver_gone after close_receiving. take returns update, waiting while the queue is open and
 * empty, or ended after close_sending. set_on_ready registers a callback that wakes the stream,
 * and close_receiving waits for a callback already running.
 */
#include <keplo_router/update_channel.hpp>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace keplo_router {
namespace {

using namespace std::chrono_literals;
using SendResult = UpdateChannel::SendResult;
using Take = UpdateChannel::Take;

NavigationUpdate update_of_kind(int kind) {
  NavigationUpdate update;
  update.set_update_kind(kind);
  return update;
}

// Capacity 2: the third send blocks until one take frees a slot, and updates come out in the order
// sent.
TEST(UpdateChannel, AFullChannelHoldsTheSenderUntilTheStreamTakesOne) {
  UpdateChannel channel(2);
  ASSERT_EQ(channel.send(update_of_kind(1)), SendResult::sent);
  ASSERT_EQ(channel.send(update_of_kind(2)), SendResult::sent);
  auto third = std::async(std::launch::async, [&] { return channel.send(update_of_kind(3)); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout) << "sent into a full channel";
  EXPECT_EQ(channel.queued(), 2u);

  NavigationUpdate taken;
  ASSERT_EQ(channel.take(taken), Take::update);
  EXPECT_EQ(taken.update_kind(), 1);
  EXPECT_EQ(third.get(), SendResult::sent);
  for (int kind : {2, 3}) {
    ASSERT_EQ(channel.take(taken), Take::update);
    EXPECT_EQ(taken.update_kind(), kind);
  }
  EXPECT_EQ(channel.take(taken), Take::waiting);
  channel.close_sending();
  EXPECT_EQ(channel.take(taken), Take::ended);
}

TEST(UpdateChannel, ASenderWaitingForRoomGivesUpWhenStoppedOrWhenTheClientLeaves) {
  for (const bool client_leaves : {false, true}) {
    UpdateChannel channel(1);
    ASSERT_EQ(channel.send(update_of_kind(1)), SendResult::sent);
    std::stop_source stop;
    // The send with a stop token blocks on the full one-slot channel until either the token or
    // close_receiving releases it.
    auto blocked = std::async(std::launch::async, [&] { return channel.send(update_of_kind(2), stop.get_token()); });
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    if (client_leaves) {
      channel.close_receiving();
      EXPECT_EQ(blocked.get(), SendResult::receiver_gone);
      // After close_receiving, sends are refused and the queued update is discarded.
      EXPECT_EQ(channel.send(update_of_kind(3)), SendResult::receiver_gone);
      EXPECT_EQ(channel.queued(), 0u) << "what nobody will read is dropped";
    } else {
      stop.request_stop();
      EXPECT_EQ(blocked.get(), SendResult::stopped);
    }
  }
}

TEST(UpdateChannel, TheStreamIsToldOnceWhenAnUpdateArrivesOrTheSessionEnds) {
  UpdateChannel channel;
  std::atomic<int> woken = 0;
  channel.set_on_ready([&] { ++woken; });
  NavigationUpdate taken;
  // The callback is armed by a take that found nothing. The second send finds it already fired,
  // and close_sending fires it again.
  ASSERT_EQ(channel.take(taken), Take::waiting);
  ASSERT_EQ(channel.send(update_of_kind(1)), SendResult::sent);
  ASSERT_EQ(channel.send(update_of_kind(1)), SendResult::sent);
  EXPECT_EQ(woken, 1) << "told once per wait, not once per update";
  ASSERT_EQ(channel.take(taken), Take::update);
  ASSERT_EQ(channel.take(taken), Take::update);
  ASSERT_EQ(channel.take(taken), Take::waiting);
  channel.close_sending();
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(channel.take(taken), Take::ended);
}

TEST(UpdateChannel, ClosingTheStreamWaitsForARunningWakeAndStopsFurtherOnes) {
  UpdateChannel channel;
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<int> woken = 0;
  // The future is shared so the lambda stays copyable. Only the first call blocks, which holds a
  // wake in progress.
  channel.set_on_ready([&, released = release.get_future().share()] {
    if (++woken == 1) {
      entered.set_value();
      released.wait();
    }
  });
  NavigationUpdate taken;
  ASSERT_EQ(channel.take(taken), Take::waiting);
  auto sender = std::async(std::launch::async, [&] { return channel.send(update_of_kind(1)); });
  entered.get_future().wait();
  auto closer = std::async(std::launch::async, [&] { channel.close_receiving(); });
  // close_receiving must not return while the callback is still running.
  EXPECT_EQ(closer.wait_for(50ms), std::future_status::timeout) << "closed while the stream was being woken";
  release.set_value();
  closer.get();
  EXPECT_EQ(sender.get(), SendResult::sent);
  EXPECT_EQ(channel.send(update_of_kind(1)), SendResult::receiver_gone);
  // No callback ran for the send refused after closing.
  EXPECT_EQ(woken, 1);
}

}  // namespace
}  // namespace keplo_router

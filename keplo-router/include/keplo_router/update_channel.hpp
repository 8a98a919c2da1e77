#pragma once

// The bounded channel between a navigation session and the client's update
// stream. The session waits for room when the client reads slowly, so memory
// stays flat; it gives up waiting when the client has gone or the session is
// stopped, so a client that never reads cannot keep a stopped session alive.
// The stream side never blocks: it takes what is there, or asks to be told
// when there is more.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include <keplo_router.pb.h>

namespace keplo_router {

// What the StartNavigation stream holds at most before the session waits.
inline constexpr std::size_t kUpdateChannelCapacity = 32;

class UpdateChannel {
 public:
  explicit UpdateChannel(std::size_t capacity = kUpdateChannelCapacity);

  UpdateChannel(const UpdateChannel&) = delete;
  UpdateChannel& operator=(const UpdateChannel&) = delete;

  // ---- The session's side ----
  enum class SendResult { sent, receiver_gone, stopped };
  // Queues `update`, waiting while the channel is full; gives up when the
  // receiver has closed or `stop` is requested.
  SendResult send(NavigationUpdate update, std::stop_token stop = {});
  // No more updates: the stream ends once the queued ones are taken.
  void close_sending();

  // ---- The stream's side ----
  enum class Take { update, waiting, ended };
  // The next update into `update`; or `waiting`, after which `on_ready` is
  // called once, on the session's thread, when an update arrives or the
  // session ends; or `ended` once the session has ended and nothing is left.
  Take take(NavigationUpdate& update);
  // Called as `take` describes; set once, before the first take.
  void set_on_ready(std::function<void()> on_ready);
  // The client has gone: sends fail from now on. Returns once no `on_ready`
  // call is running, and none follows.
  void close_receiving();

  std::size_t queued() const;

 private:
  // Calls on_ready when the stream asked for it; outside `mutex_`.
  void wake_receiver(std::unique_lock<std::mutex>& lock);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any room_;
  std::deque<NavigationUpdate> queue_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
  bool receiver_waiting_ = false;
  // Held while on_ready runs, so that close_receiving can wait for it to
  // finish; recursive because on_ready may end the stream, which closes the
  // receiving side from within the call.
  std::recursive_mutex on_ready_mutex_;
  std::function<void()> on_ready_;
};

}  // namespace keplo_router

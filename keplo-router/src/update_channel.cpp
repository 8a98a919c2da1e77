/*
 * A bounded queue of navigation updates between a sender and a receiver. The sender blocks until
 * there is room. The receiver polls with take, and when told to wait, it is called back through
 * on_ready once an update or the end of sending arrives. Closing the receiving side drops queued
 * updates and makes pending and later sends report receiver_gone.
 */
#include <keplo_router/update_channel.hpp>

namespace keplo_router {

// A capacity of zero becomes one, so a send can still succeed.
UpdateChannel::UpdateChannel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

UpdateChannel::SendResult UpdateChannel::send(NavigationUpdate update, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Returns the predicate's value; false means the stop token fired while the queue was still
  // full.
  const bool has_room =
      room_.wait(lock, stop, [&] { return receiving_closed_ || queue_.size() < capacity_; });
  // Checked before has_room, so a closed receiver is reported even when a stop was also requested.
  if (receiving_closed_) return SendResult::receiver_gone;
  if (!has_room) return SendResult::stopped;
  queue_.push_back(std::move(update));
  wake_receiver(lock);
  return SendResult::sent;
}

void UpdateChannel::close_sending() {
  std::unique_lock lock(mutex_);
  sending_closed_ = true;
  wake_receiver(lock);
}

UpdateChannel::Take UpdateChannel::take(NavigationUpdate& update) {
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) {
    update = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_all();
    return Take::update;
  }
  if (sending_closed_) return Take::ended;
  // Arms one callback only; wake_receiver clears the flag, so the receiver must call take again to
  // be woken a second time.
  receiver_waiting_ = true;
  return Take::waiting;
}

void UpdateChannel::set_on_ready(std::function<void()> on_ready) {
  std::lock_guard lock(on_ready_mutex_);
  on_ready_ = std::move(on_ready);
}

void UpdateChannel::close_receiving() {
  {
    std::lock_guard lock(mutex_);
    receiving_closed_ = true;
    receiver_waiting_ = false;
    queue_.clear();
  }
  room_.notify_all();
  std::lock_guard lock(on_ready_mutex_);
  on_ready_ = nullptr;
}

std::size_t UpdateChannel::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void UpdateChannel::wake_receiver(std::unique_lock<std::mutex>& lock) {
  if (!receiver_waiting_ || receiving_closed_) return;
  receiver_waiting_ = false;
  // mutex_ is released before the callback runs, so the callback can call take without blocking on
  // it.
  lock.unlock();
  std::lock_guard call(on_ready_mutex_);
  // A copy: the call may clear on_ready_ (by closing the receiving side) while it runs.
  if (const auto on_ready = on_ready_) on_ready();
}

}  // namespace keplo_router

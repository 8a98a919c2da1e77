/*
 * Runs one navigation session on its own detached thread. The session first sends an initial
 * update built from the plan. It then loops over three timers (ETA updates, the off-route watchdog
 * and the charge watchdog), telemetry snapshot changes and cancellation. Each pass blocks until
 * some branch is ready, handles one ready branch from a randomly chosen starting point, and ends
 * when cancellation is seen or the update channel refuses a send. The handle from start holds only
 * the stop source and a shared end record; the thread owns the session, closes the channel's
 * sending side once the session is gone, then sets the flag wait_ended waits on.
 */
#include <keplo_router/nav_session.hpp>

#include <array>
#include <random>
#include <thread>

#include <keplo_router/nav_state.hpp>
#include <keplo_support/log.hpp>

namespace keplo_router {
namespace {

using Clock = std::chrono::steady_clock;

void log_info(std::string_view message) { keplo_support::log::info(kNavSessionTarget, message); }

// A cadence of 0 would tick without end; one millisecond is the fastest a session ticks.
Clock::duration period_of(std::chrono::milliseconds interval) {
  return std::max(interval, std::chrono::milliseconds(1));
}

// A timer whose first tick is due at once; a tick handled late is followed by
// the ticks missed meanwhile, none skipped.
struct Ticker {
  Clock::duration period;
  Clock::time_point next_due = Clock::now();
  bool due(Clock::time_point now) const { return next_due <= now; }
  void ticked() { next_due += period; }
};

class Session {
 public:
  Session(PlanRouteResponse plan, std::optional<TelemetryHandle> telemetry, std::shared_ptr<UpdateChannel> updates,
          NavigationSettings settings, std::stop_token cancel)
      : state_(NavState::from_plan(std::move(plan))),
        telemetry_(std::move(telemetry)),
        updates_(std::move(updates)),
        settings_(std::move(settings)),
        cancel_(std::move(cancel)),
        eta_{period_of(settings_.nav_update_interval)},
        offroute_{period_of(settings_.offroute_watchdog_interval)},
        soc_{period_of(settings_.soc_watchdog_interval)} {}

  // Blocks until cancellation or until the client goes away, and returns at once if the initial
  // update cannot be delivered.
  void run() {
    log_info(session_started_message(state_.plan, settings_));
    switch (updates_->send(initial_update(state_), cancel_)) {
      case UpdateChannel::SendResult::sent: break;
      case UpdateChannel::SendResult::receiver_gone:
        log_info("Navigation stream closed by client before first update");
        return;
      case UpdateChannel::SendResult::stopped: log_info("Navigation session cancelled"); return;
    }
    const auto now = Clock::now();
    // The first send can wait for room in the channel, and a late ticker catches up one period at
    // a time. Re-basing all three timers here keeps that wait from turning into a burst of
    // back-to-back ticks, and makes each watchdog fire once right away.
    eta_.next_due = offroute_.next_due = soc_.next_due = now;
    nav_loop();
  }

 private:
  enum class Branch { cancel, eta, offroute, soc, snapshot };
  static constexpr std::array kBranches = {Branch::cancel, Branch::eta, Branch::offroute, Branch::soc,
                                           Branch::snapshot};
  enum class Next { go_on, end };

  void nav_loop() {
    std::minstd_rand random(std::random_device{}());
    while (true) {
      const auto ready = wait_for_a_ready_branch();
      // The branch looked at first is drawn anew on every pass, so none starves.
      const std::size_t first = std::uniform_int_distribution<std::size_t>(0, kBranches.size() - 1)(random);
      for (std::size_t k = 0; k < kBranches.size(); ++k) {
        const Branch branch = kBranches[(first + k) % kBranches.size()];
        if (!ready(branch)) continue;
        if (handle(branch) == Next::end) return;
        // Only one branch is handled per pass, even when several are ready; the others are still
        // ready on the next pass, whose wait returns at once.
        break;
      }
    }
  }

  bool snapshot_changed() const {
    // Without telemetry this is always false, so the snapshot branch never becomes ready. Any
    // version other than the one last handled counts as a change, higher or lower.
    return telemetry_ && telemetry_->cell().version() != seen_snapshot_version_;
  }

  // Blocks until at least one branch can run; answers which can.
  std::function<bool(Branch)> wait_for_a_ready_branch() {
    while (true) {
      const auto now = Clock::now();
      const bool any_due = eta_.due(now) || offroute_.due(now) || soc_.due(now);
      if (cancel_.stop_requested() || any_due || snapshot_changed()) {
        // Cancellation and the snapshot change are captured here, and timers are judged against
        // the captured now, so the answer stays fixed while the chosen branch runs.
        return [this, now, cancelled = cancel_.stop_requested(), changed = snapshot_changed()](Branch branch) {
          switch (branch) {
            case Branch::cancel: return cancelled;
            case Branch::eta: return eta_.due(now);
            case Branch::offroute: return offroute_.due(now);
            case Branch::soc: return soc_.due(now);
            case Branch::snapshot: return changed;
          }
          return false;
        };
      }
      const auto next_due = std::min({eta_.next_due, offroute_.next_due, soc_.next_due});
      // Nothing is due, so the gap is positive; rounding up makes a 0.3 ms gap wait 1 ms instead
      // of 0 ms, which would spin the loop until the timer came due.
      const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(next_due - now);
      if (telemetry_) {
        telemetry_->cell().wait_for_change(seen_snapshot_version_, cancel_, timeout);
      } else {
        std::unique_lock lock(idle_mutex_);
        // The predicate never holds, so this wait ends only when a stop is requested or the
        // timeout passes; the outer loop then re-checks everything.
        idle_.wait_for(lock, cancel_, timeout, [] { return false; });
      }
    }
  }

  Next handle(Branch branch) {
    switch (branch) {
      case Branch::cancel:
        log_info("Navigation session cancelled");
        return Next::end;
      case Branch::eta:
        // Each timer advances before its work, so a pass that finds no position or sends nothing
        // still moves it on by one period.
        eta_.ticked();
        return send_eta_update();
      case Branch::offroute:
        offroute_.ticked();
        return check_offroute_watchdog();
      case Branch::soc:
        soc_.ticked();
        return check_soc_watchdog();
      case Branch::snapshot:
        // The version is recorded before sending so the same snapshot is not handled twice. This
        // branch is ready only with telemetry present, and its update does not move the ETA timer.
        seen_snapshot_version_ = telemetry_->cell().version();
        return send_eta_update();
    }
    return Next::go_on;
  }

  Next send_eta_update() {
    const auto position = read_position(state_, telemetry_);
    if (!position) return Next::go_on;
    return send(eta_update(state_, *position));
  }

  Next check_offroute_watchdog() {
    const auto position = read_position(state_, telemetry_);
    if (!position) return Next::go_on;
    auto notice = offroute_check(state_, *position, settings_);
    return notice ? send(std::move(*notice)) : Next::go_on;
  }

  Next check_soc_watchdog() {
    const auto position = read_position(state_, telemetry_);
    if (!position) return Next::go_on;
    auto notice = soc_check(state_, *position, settings_);
    return notice ? send(std::move(*notice)) : Next::go_on;
  }

  // Waits for room in the channel, but not for a client that has gone, nor
  // once the session is stopped: a client that never reads cannot hold a
  // stopped session.
  Next send(NavigationUpdate update) {
    switch (updates_->send(std::move(update), cancel_)) {
      case UpdateChannel::SendResult::sent: return Next::go_on;
      case UpdateChannel::SendResult::receiver_gone: log_info("Navigation stream closed by client"); return Next::end;
      case UpdateChannel::SendResult::stopped: log_info("Navigation session cancelled"); return Next::end;
    }
    return Next::end;
  }

  NavState state_;
  std::optional<TelemetryHandle> telemetry_;
  std::shared_ptr<UpdateChannel> updates_;
  NavigationSettings settings_;
  std::stop_token cancel_;
  Ticker eta_;
  Ticker offroute_;
  Ticker soc_;
  // Version 0 is "never written": a snapshot written since start-up counts as a change at once.
  std::uint64_t seen_snapshot_version_ = 0;
  std::mutex idle_mutex_;
  std::condition_variable_any idle_;
};

}  // namespace

NavigationSessionHandle NavigationSessionHandle::start(PlanRouteResponse plan, std::optional<TelemetryHandle> telemetry,
                                                       std::shared_ptr<UpdateChannel> updates,
                                                       NavigationSettings settings) {
  std::stop_source cancel;
  auto ending = std::make_shared<Ending>();
  // The thread owns everything it uses, so it may outlive the handle and the
  // service; the handle only signals it.
  std::thread([plan = std::move(plan), telemetry = std::move(telemetry), updates = std::move(updates),
               settings = std::move(settings), token = cancel.get_token(), ending]() mutable {
    {
      // updates is copied rather than moved, so the thread keeps its own reference for
      // close_sending after the session is destroyed.
      Session session(std::move(plan), std::move(telemetry), updates, std::move(settings), std::move(token));
      session.run();
    }
    // The inner scope has already destroyed the session, so once ended is set, the session no
    // longer touches the channel or the telemetry.
    updates->close_sending();
    std::lock_guard lock(ending->mutex);
    ending->ended = true;
    ending->changed.notify_all();
  }).detach();
  return NavigationSessionHandle(std::move(cancel), std::move(ending));
}

NavigationSessionHandle::~NavigationSessionHandle() { stop(); }

void NavigationSessionHandle::stop() { cancel_.request_stop(); }

// A handle without an end record reports ended at once; otherwise this is false if the thread is
// still running when the timeout passes.
bool NavigationSessionHandle::wait_ended(std::chrono::milliseconds timeout) const {
  if (!ending_) return true;
  std::unique_lock lock(ending_->mutex);
  return ending_->changed.wait_for(lock, timeout, [&] { return ending_->ended; });
}

}  // namespace keplo_router

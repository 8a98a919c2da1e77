/*
 * Runs whole navigation sessions against a fixed 7.6 km plan and checks what reaches the client.
 * Each test starts a session with `NavigationSessionHandle::start`, giving it an `UpdateChannel`
 * it shares with the test, optional telemetry, and short cadences. The test then polls the
 * channel, never blocking on it. A session is finished either by `stop` or by closing the
 * channel's receiving side, and `wait_ended` then confirms it is over. Log lines are checked
 * through `LogCapture`. The last test repeats start and stop a thousand times and compares thread
 * counts before and after.
 */
#include <keplo_router/nav_session.hpp>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "graph_fixtures.hpp"

namespace keplo_router {
namespace {

using namespace std::chrono_literals;
using tolvane_routing::testing_support::LogCapture;
using Take = UpdateChannel::Take;

// A plan along latitude 47 from 9.00 to 9.10 (about 7.6 km), 2 kWh, from 80 % to 76 %.
PlanRouteResponse straight_plan() {
  PlanRouteResponse plan;
  plan.set_success(true);
  // Eleven points 0.01° of longitude apart: at latitude 47 each step is about 758.4 m (111195 m ×
  // 0.01 × cos 47°), so ten steps give the 7584 m set as the total below.
  for (int i = 0; i <= 10; ++i) {
    LatLon* point = plan.add_route_polyline();
    point->set_latitude(47.0);
    point->set_longitude(9.0 + 0.01 * i);
  }
  plan.set_total_distance_m(7584.0);
  plan.set_total_time_s(600.0);
  plan.set_total_energy_wh(2000.0);
  plan.set_arrival_soc_percent(76.0);
  RouteLeg* leg = plan.add_legs();
  leg->set_distance_m(7584.0);
  leg->set_departure_soc_percent(80.0);
  leg->set_arrival_soc_percent(76.0);
  return plan;
}

// Only the ETA cadence is required; both watchdogs default to an hour, so within a test they tick
// only when a caller shortens them.
NavigationSettings quick(std::chrono::milliseconds eta, std::chrono::milliseconds offroute = 1h,
                         std::chrono::milliseconds soc = 1h) {
  NavigationSettings settings;
  settings.nav_update_interval = eta;
  settings.offroute_watchdog_interval = offroute;
  settings.soc_watchdog_interval = soc;
  return settings;
}

// The next update within `patience`, or nothing (also when the stream ended).
std::optional<NavigationUpdate> next_update(UpdateChannel& channel, std::chrono::milliseconds patience = 5s) {
  // Polls every 2 ms. A stream that has ended and a timeout both give nullopt, so callers cannot
  // tell the two apart.
  const auto give_up = std::chrono::steady_clock::now() + patience;
  NavigationUpdate update;
  while (std::chrono::steady_clock::now() < give_up) {
    switch (channel.take(update)) {
      case Take::update: return update;
      case Take::ended: return std::nullopt;
      case Take::waiting: std::this_thread::sleep_for(2ms); break;
    }
  }
  return std::nullopt;
}

// Discards any updates still queued and returns true only once `take` reports the end of the
// stream.
bool ended(UpdateChannel& channel, std::chrono::milliseconds patience = 5s) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  NavigationUpdate update;
  while (std::chrono::steady_clock::now() < give_up) {
    if (channel.take(update) == Take::ended) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Counts the entries under /proc/self/task, one per thread of this process, so this helper works
// only on Linux.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(NavSession, SendsTheFirstUpdateThenEtaUpdatesUntilStopped) {
  const LogCapture log;
  auto channel = std::make_shared<UpdateChannel>();
  auto session = NavigationSessionHandle::start(straight_plan(), std::nullopt, channel, quick(20ms));
  const auto first = next_update(*channel);
  ASSERT_TRUE(first);
  // The first update has the same kind as the ETA ticks that follow. It shows the whole route
  // ahead and the leg's departure charge of 80 %.
  EXPECT_EQ(first->update_kind(), 1);
  EXPECT_EQ(first->remaining_distance_m(), 7584.0);
  EXPECT_EQ(first->current_soc_percent(), 80.0);
  // Without telemetry the car stands at the route's start: the whole route remains. (Its
  // state of charge reads 0, so the battery watchdog's one notice comes among them.)
  int etas = 0;
  int battery_notices = 0;
  // Collects three ETA updates and skips any kind 3 notice, so the loop still counts three
  // whichever place the notice arrives in.
  while (etas < 3) {
    const auto update = next_update(*channel);
    ASSERT_TRUE(update);
    if (update->update_kind() == 3) {
      ++battery_notices;
      continue;
    }
    EXPECT_EQ(update->update_kind(), 1);
    EXPECT_EQ(update->remaining_distance_m(), 7584.0);
    ++etas;
  }
  // The bound is at most one rather than exactly one because the notice may still be queued after
  // the third ETA update.
  EXPECT_LE(battery_notices, 1);
  session.stop();
  EXPECT_TRUE(session.wait_ended(5s));
  EXPECT_TRUE(ended(*channel)) << "the stream ends with the session";
  EXPECT_TRUE(log.contains(" INFO keplo_router::nav_session: Navigation session started: 1 legs, 7584 m total, "
                           "arrival SOC 76.0%"))
      << log.text();
  EXPECT_TRUE(log.contains("Navigation session cancelled")) << log.text();
}

// In the first case the client is gone before the session starts; in the second, after the first
// update. Each case logs its own line, and since `stop` is never called, neither logs a
// cancellation.
TEST(NavSession, EndsWhenTheClientHasGoneBeforeOrAfterTheFirstUpdate) {
  {
    const LogCapture log;
    auto channel = std::make_shared<UpdateChannel>();
    channel->close_receiving();
    auto session = NavigationSessionHandle::start(straight_plan(), std::nullopt, channel, quick(20ms));
    EXPECT_TRUE(session.wait_ended(5s));
    EXPECT_TRUE(log.contains("Navigation stream closed by client before first update")) << log.text();
  }
  {
    const LogCapture log;
    auto channel = std::make_shared<UpdateChannel>();
    auto session = NavigationSessionHandle::start(straight_plan(), std::nullopt, channel, quick(20ms));
    ASSERT_TRUE(next_update(*channel));
    channel->close_receiving();
    EXPECT_TRUE(session.wait_ended(5s));
    EXPECT_TRUE(log.contains("Navigation stream closed by client\n")) << log.text();
    EXPECT_FALSE(log.contains("cancelled"));
  }
}

TEST(NavSession, AStoppedSessionEndsEvenWhenItsClientNeverReads) {
  const LogCapture log;
  auto channel = std::make_shared<UpdateChannel>();
  auto session = NavigationSessionHandle::start(straight_plan(), std::nullopt, channel, quick(1ms));
  // With a 1 ms cadence the session fills the channel quickly; this waits up to about one second
  // for it to reach the bound.
  for (int i = 0; i < 500 && channel->queued() < kUpdateChannelCapacity; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(channel->queued(), kUpdateChannelCapacity) << "the session waits at a full channel";
  // About twenty more ticks pass here, to show that the session waits at the full channel instead
  // of queuing past the capacity.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(channel->queued(), kUpdateChannelCapacity) << "nothing is queued beyond the bound";
  // The session is stopped while it waits on a channel nobody drains, so `stop` has to reach it
  // there.
  session.stop();
  EXPECT_TRUE(session.wait_ended(5s)) << "a full channel held the stopped session";
  EXPECT_TRUE(log.contains("Navigation session cancelled")) << log.text();
}

TEST(NavSession, FollowsTheVehicleSnapshotAndWarnsOnceWhenOffTheRoute) {
  auto cell = std::make_shared<VehicleSnapshotCell>();
  // The charge is 78 % and the odometer flag is false. The fix at 9.05 lies halfway along the
  // polyline, 3792 of 7584 m.
  cell->write_telemetry(78.0, 1000.0, false);
  cell->write_position(47.0, 9.05);
  auto channel = std::make_shared<UpdateChannel>();
  // ETA updates are held off for an hour, and the off-route check runs every 5 ms, needing two
  // ticks in a row before it warns.
  NavigationSettings settings = quick(1h, 5ms);
  settings.offroute_debounce_ticks = 2;
  auto session = NavigationSessionHandle::start(straight_plan(), TelemetryHandle(cell), channel, settings);
  ASSERT_TRUE(next_update(*channel));  // the first update
  // Both the first ETA tick and the snapshot written before the start give an update halfway along.
  const auto eta = next_update(*channel);
  ASSERT_TRUE(eta);
  EXPECT_EQ(eta->update_kind(), 1);
  // A 50 m tolerance allows for the distance the route index projects onto compared with the exact
  // halfway point.
  EXPECT_NEAR(eta->remaining_distance_m(), 7584.0 - 3792.0, 50.0);
  EXPECT_EQ(eta->current_soc_percent(), 78.0);

  cell->write_position(47.01, 9.05);  // about 1.1 km north of the road
  int notices = 0;
  // Forty polls of up to 50 ms give the 5 ms watchdog many ticks off the route, yet the test
  // expects only one notice.
  for (int i = 0; i < 40; ++i) {
    const auto update = next_update(*channel, 50ms);
    if (update && update->update_kind() == 2) {
      ++notices;
      EXPECT_EQ(update->next_instruction(), "Re-routing...");
    }
  }
  EXPECT_EQ(notices, 1) << "one notice per excursion";
  session.stop();
  EXPECT_TRUE(session.wait_ended(5s));
}

TEST(NavSession, ThousandsOfStartsAndStopsLeaveNoThreadsBehind) {
  // Logging is lowered to warnings so the thousand cycles do not flood the capture; the default is
  // restored after the loop.
  keplo_support::log::install(*keplo_support::log::Filter::parse("warn"));
  const std::size_t before = thread_count();
  for (int i = 0; i < 1000; ++i) {
    auto channel = std::make_shared<UpdateChannel>();
    auto session = NavigationSessionHandle::start(straight_plan(), std::nullopt, channel, quick(1ms));
    // On even cycles the client leaves and the session is also stopped, so `stop` meets a session
    // that may already be ending.
    if (i % 2 == 0) channel->close_receiving();  // half of the clients leave, half are stopped
    session.stop();
    ASSERT_TRUE(session.wait_ended(5s)) << "cycle " << i;
  }
  keplo_support::log::install(keplo_support::log::Filter::info_default());
  // A finished session's thread may take a moment to be gone from the process.
  std::size_t after = thread_count();
  // Waits up to about one second for thread counts to settle before comparing them.
  for (int i = 0; i < 100 && after > before; ++i) {
    std::this_thread::sleep_for(10ms);
    after = thread_count();
  }
  // Fewer is fine: an earlier test's session thread may still have been on
  // its way out when `before` was counted.
  EXPECT_LE(after, before);
}

}  // namespace
}  // namespace keplo_router

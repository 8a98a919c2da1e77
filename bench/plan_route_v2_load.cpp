/*
 * Runs a PlanRouteV2 load test. run_plan_route_v2_load starts one thread per client, and each
 * thread opens its own channel through own_connection. All threads then meet the calling thread at
 * a latch before the clock starts. The threads draw trip indices from one shared atomic counter,
 * so each trip is planned once and its answer goes to its own slot in run.answers without a lock.
 * plan builds the request with request_for, stamps the fix time, times the blocking call and
 * classes it as failed, refused or routed; only routed answers go through summarise.
 */
#include "plan_route_v2_load.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <keplo_router.grpc.pb.h>

#include <tolvane_routing/geo.hpp>

namespace plan_route_bench {
namespace {

// Long enough for the slowest trip with many stops on a large network; a call
// that takes longer is reported as failed with DEADLINE_EXCEEDED.
constexpr auto kCallDeadline = std::chrono::milliseconds(600'000);
// The result of WaitForConnected is ignored, so a channel that is not up after this long is still
// used; wait_for_ready then lets each call keep waiting within kCallDeadline.
constexpr auto kConnectDeadline = std::chrono::seconds(30);
// Marks a figure that has nothing to be taken from: no charge stops, or no route points.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

keplo_router::PlanRouteRequest request_for(const BatteryTrip& planned) {
  keplo_router::PlanRouteRequest request;
  const Trip& trip = planned.trip;
  auto* position = request.mutable_current_position();
  position->set_latitude(trip.from_lat);
  position->set_longitude(trip.from_lon);
  auto* destination = request.mutable_destination();
  destination->set_latitude(trip.to_lat);
  destination->set_longitude(trip.to_lon);
  destination->set_label("destination");
  request.mutable_vehicle_config()->set_battery_capacity_kwh(planned.capacity_kwh);
  request.set_initial_soc_percent(planned.initial_soc_percent);
  return request;
}

std::shared_ptr<grpc::Channel> own_connection(const std::string& address) {
  grpc::ChannelArguments arguments;
  // Its own connection, as a second vehicle would have, not a stream on the
  // first client's connection.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // -1 lifts the receive size limit, so long route polylines are not rejected on arrival.
  arguments.SetMaxReceiveMessageSize(-1);
  const auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
  [[maybe_unused]] const bool up = channel->WaitForConnected(std::chrono::system_clock::now() + kConnectDeadline);
  return channel;
}

void summarise(const keplo_router::PlanRouteResponse& response, const BatteryTrip& planned, PlanV2Answer& answer) {
  answer.charge_stops = static_cast<std::size_t>(response.charge_stops_size());
  answer.total_distance_m = response.total_distance_m();
  answer.total_energy_wh = response.total_energy_wh();
  answer.arrival_soc_percent = response.arrival_soc_percent();
  answer.lowest_stop_arrival_soc_percent = kNaN;
  for (const auto& stop : response.charge_stops()) {
    // Negated so that the NaN start, which compares false with anything, takes the first stop.
    // Example: stops arriving at 20, 8 and 12 % give NaN→20→8, and 8 stays.
    if (!(stop.arrival_soc_percent() >= answer.lowest_stop_arrival_soc_percent)) {
      answer.lowest_stop_arrival_soc_percent = stop.arrival_soc_percent();
    }
  }
  answer.end_gap_m = kNaN;
  // Without polyline points end_gap_m stays NaN, which the findings count as not arriving.
  if (response.route_polyline_size() > 0) {
    const auto& last = response.route_polyline(response.route_polyline_size() - 1);
    answer.end_gap_m = tolvane_routing::great_circle_distance_m(last.latitude(), last.longitude(),
                                                                planned.trip.to_lat, planned.trip.to_lon);
  }
  answer.response_bytes = response.ByteSizeLong();
  answer.warnings.assign(response.warnings().begin(), response.warnings().end());
}

PlanV2Answer plan(keplo_router::KeploEvRoutingService::Stub& stub, const BatteryTrip& planned) {
  keplo_router::PlanRouteRequest request = request_for(planned);
  // Set here rather than in request_for, so the fix time is the moment the call is sent.
  request.mutable_current_position()->set_fix_time_unix_ms(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());

  grpc::ClientContext context;
  // Waits for the channel to become ready instead of failing fast while it is still connecting.
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
  keplo_router::PlanRouteResponse response;
  // Only the blocking call is timed, on the steady clock, so request building and summarising are
  // left out.
  const auto started = std::chrono::steady_clock::now();
  const grpc::Status status = stub.PlanRouteV2(&context, request, &response);
  PlanV2Answer answer;
  answer.latency_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // A transport failure is checked first; the response's success flag means nothing without an OK
  // status.
  if (!status.ok()) {
    answer.outcome = Outcome::failed;
    answer.message =
        fmt::format("gRPC status {}: {}", static_cast<int>(status.error_code()), status.error_message());
    return answer;
  }
  if (!response.success()) {
    answer.outcome = Outcome::refused;
    answer.message = response.message();
    return answer;
  }
  answer.outcome = Outcome::routed;
  summarise(response, planned, answer);
  return answer;
}

}  // namespace

PlanV2Run run_plan_route_v2_load(const std::string& address, std::span<const BatteryTrip> trips,
                                 std::size_t clients) {
  PlanV2Run run;
  // Sized up front so each thread writes only the distinct slots it draws, and no two threads
  // touch the same element.
  run.answers.resize(trips.size());
  std::atomic<std::size_t> next{0};
  // Every client and the timer meet here once the connections are up.
  std::latch connected(static_cast<std::ptrdiff_t>(clients + 1));

  std::vector<std::jthread> threads;
  threads.reserve(clients);
  for (std::size_t client = 0; client < clients; ++client) {
    // Captures by reference; the locals outlive the threads because threads.clear() joins them
    // before the return.
    threads.emplace_back([&] {
      const auto stub = keplo_router::KeploEvRoutingService::NewStub(own_connection(address));
      connected.arrive_and_wait();
      // next++ is an atomic fetch-and-add, so each index is handed out once. A thread stops at the
      // first index past the end, and the counter may overrun trips.size() by up to the number of
      // clients.
      for (std::size_t i = next++; i < trips.size(); i = next++) run.answers[i] = plan(*stub, trips[i]);
    });
  }
  connected.arrive_and_wait();
  // Taken after the latch, so connection setup is not in wall_s.
  const auto started = std::chrono::steady_clock::now();
  // Destroying the jthreads joins them, so wall_s ends with the last answer.
  threads.clear();
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return run;
}

}  // namespace plan_route_bench

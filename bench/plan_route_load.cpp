/*
 * Drives PlanRoute calls against a running server from client threads, each on its own gRPC
 * channel, and sorts every answer into routed, refused or failed, with the latency the client
 * measured. plan builds the request from a Trip, stamps it with the current wall-clock time and
 * times the blocking call. run_plan_route_load hands each trip out once through a shared atomic
 * counter and stores its answer at the trip's index. run_plan_route_overload cycles through the
 * trips until a duration has passed and merges each thread's counts under a mutex. Both meet at a
 * latch counted for the clients plus the calling thread, and clearing the jthread vector joins
 * every thread before the result is returned.
 */
#include "plan_route_load.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <keplo_router.grpc.pb.h>

#include <tolvane_routing/geo.hpp>

namespace plan_route_bench {
namespace {

// Long enough for the slowest trip of a large network; a call that takes
// longer is reported as failed with DEADLINE_EXCEEDED.
constexpr auto kCallDeadline = std::chrono::milliseconds(300'000);
// The result of WaitForConnected is ignored, so a channel that is not up after this long is still
// returned, and calls on it wait for readiness within their own deadline.
constexpr auto kConnectDeadline = std::chrono::seconds(30);

// Wall clock rather than steady_clock, because the request's timestamps are Unix epoch
// milliseconds.
std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Leaves the timestamps unset; plan sets them at send time so they are fresh on every call.
keplo_router::KeploEvRouteRequest request_for(const Trip& trip) {
  keplo_router::KeploEvRouteRequest request;
  auto* position = request.mutable_current_position();
  position->set_latitude(trip.from_lat);
  position->set_longitude(trip.from_lon);
  auto* waypoint = request.add_waypoints();
  waypoint->set_latitude(trip.to_lat);
  waypoint->set_longitude(trip.to_lon);
  waypoint->set_label("destination");
  return request;
}

std::shared_ptr<grpc::Channel> own_connection(const std::string& address) {
  grpc::ChannelArguments arguments;
  // Its own connection, as a second dashboard would have, not a stream
  // on the first client's connection.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // -1 removes the receive-size limit, so large route responses are not rejected by the client.
  arguments.SetMaxReceiveMessageSize(-1);
  const auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
  [[maybe_unused]] const bool up = channel->WaitForConnected(std::chrono::system_clock::now() + kConnectDeadline);
  return channel;
}

// Names the codes tallied by the overload run; any other code becomes "status N", for example
// "status 2" for UNKNOWN.
std::string status_name(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::CANCELLED: return "CANCELLED";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "RESOURCE_EXHAUSTED";
    case grpc::StatusCode::UNAVAILABLE: return "UNAVAILABLE";
    case grpc::StatusCode::INTERNAL: return "INTERNAL";
    default: return fmt::format("status {}", static_cast<int>(code));
  }
}

Answer plan(keplo_router::KeploEvRoutingService::Stub& stub, const Trip& trip,
            std::chrono::milliseconds deadline = kCallDeadline, grpc::StatusCode* code = nullptr) {
  keplo_router::KeploEvRouteRequest request = request_for(trip);
  const std::int64_t now_ms = unix_now_ms();
  request.mutable_current_position()->set_fix_time_unix_ms(now_ms);
  request.set_vehicle_can_snapshot_unix_ms(now_ms);

  grpc::ClientContext context;
  // The call waits for the channel to become ready instead of failing at once while it is
  // connecting; the deadline still bounds the wait.
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  keplo_router::KeploEvRouteResponse response;
  // The latency covers only the PlanRoute call, not building or stamping the request.
  const auto started = std::chrono::steady_clock::now();
  const grpc::Status status = stub.PlanRoute(&context, request, &response);
  Answer answer;
  answer.latency_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // Written on every outcome, so it is OK for routed and refused answers.
  if (code != nullptr) *code = status.error_code();
  // A transport status wins over the response body; success is read only when the call itself
  // succeeded.
  if (!status.ok()) {
    answer.outcome = Outcome::failed;
    answer.message =
        fmt::format("gRPC status {}: {}", static_cast<int>(status.error_code()), status.error_message());
  } else if (!response.success()) {
    answer.outcome = Outcome::refused;
    answer.message = response.message();
  } else {
    answer.outcome = Outcome::routed;
  }
  return answer;
}

}  // namespace

// Access classes from this one up are never driven by the router.
constexpr std::uint8_t kFirstClosedAccess = 5;

// True only when the node can be snapped to and has at least one open out-edge and at least one
// open in-edge.
bool drivable_end(const tolvane_routing::MappedGraph& graph, std::uint32_t node) {
  if (!graph.is_routable_snap_node(node)) return false;
  const auto open = [&](std::uint32_t edge) { return graph.search_edge(edge).access < kFirstClosedAccess; };
  const bool leaves = std::ranges::any_of(graph.out_edges(node), open);
  return leaves && std::ranges::any_of(graph.in_edges(node), [&](const auto& in) { return open(in.edge); });
}

// A great-circle distance of 523400 m gives a straight_km of 523.4.
Trip trip_between(const tolvane_routing::MappedGraph& graph, std::uint32_t start, std::uint32_t end) {
  const auto [from_lat, from_lon] = graph.node_lat_lon(start);
  const auto [to_lat, to_lon] = graph.node_lat_lon(end);
  return {from_lat, from_lon, to_lat, to_lon,
          tolvane_routing::great_circle_distance_m(from_lat, from_lon, to_lat, to_lon) / 1000.0};
}

OverloadRun run_plan_route_overload(const std::string& address, std::span<const Trip> trips, std::size_t callers,
                                    std::chrono::milliseconds deadline, std::chrono::seconds duration) {
  std::mutex mutex;
  OverloadRun run;
  std::atomic<std::size_t> next{0};
  std::latch connected(static_cast<std::ptrdiff_t>(callers + 1));
  std::vector<std::jthread> threads;
  threads.reserve(callers);
  for (std::size_t caller = 0; caller < callers; ++caller) {
    // The lambda captures by reference, which holds because threads.clear() joins every thread
    // before the locals go out of scope.
    threads.emplace_back([&] {
      const auto stub = keplo_router::KeploEvRoutingService::NewStub(own_connection(address));
      connected.arrive_and_wait();
      const auto end = std::chrono::steady_clock::now() + duration;
      OverloadRun mine;
      // Each caller's end time is counted from the moment it leaves the latch, and a call started
      // before the end may finish after it.
      while (std::chrono::steady_clock::now() < end) {
        grpc::StatusCode code = grpc::StatusCode::OK;
        // Trips are shared round-robin across callers, so trips must not be empty: the modulo
        // would divide by zero.
        const Answer answer = plan(*stub, trips[next++ % trips.size()], deadline, &code);
        ++mine.calls;
        if (answer.outcome == Outcome::routed) ++mine.routed;
        if (answer.outcome == Outcome::refused) ++mine.refused;
        if (answer.outcome == Outcome::failed) ++mine.failed[status_name(code)];
      }
      // Counts are kept per thread and merged once, so the lock is taken once per caller.
      const std::lock_guard lock(mutex);
      run.calls += mine.calls;
      run.routed += mine.routed;
      run.refused += mine.refused;
      for (const auto& [name, count] : mine.failed) run.failed[name] += count;
    });
  }
  connected.arrive_and_wait();
  threads.clear();
  return run;
}

Answer plan_once(const std::string& address, const Trip& trip, std::chrono::milliseconds deadline) {
  const auto stub = keplo_router::KeploEvRoutingService::NewStub(own_connection(address));
  return plan(*stub, trip, deadline);
}

LoadRun run_plan_route_load(const std::string& address, std::span<const Trip> trips, std::size_t clients) {
  LoadRun run;
  run.answers.resize(trips.size());
  std::atomic<std::size_t> next{0};
  // Every client and the timer meet here once the connections are up.
  std::latch connected(static_cast<std::ptrdiff_t>(clients + 1));

  std::vector<std::jthread> threads;
  threads.reserve(clients);
  for (std::size_t client = 0; client < clients; ++client) {
    threads.emplace_back([&] {
      const auto stub = keplo_router::KeploEvRoutingService::NewStub(own_connection(address));
      connected.arrive_and_wait();
      // Each fetch-add claims a distinct index, so each answers slot is written by exactly one
      // thread and needs no lock; a thread stops once its claimed index passes the end.
      for (std::size_t i = next++; i < trips.size(); i = next++) run.answers[i] = plan(*stub, trips[i]);
    });
  }
  connected.arrive_and_wait();
  // The timer starts after every connection is up, so wall_s covers the calls and excludes
  // connection setup.
  const auto started = std::chrono::steady_clock::now();
  // Clearing the vector joins the threads, so wall_s ends with the last answer.
  threads.clear();
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return run;
}

}  // namespace plan_route_bench

#include "plan_route_load.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <keplo_router.grpc.pb.h>

namespace plan_route_bench {
namespace {

// Long enough for the slowest trip of a large network; a call that takes
// longer is reported as failed with DEADLINE_EXCEEDED.
constexpr auto kCallDeadline = std::chrono::seconds(300);
constexpr auto kConnectDeadline = std::chrono::seconds(30);

std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

Answer plan(keplo_router::KeploEvRoutingService::Stub& stub, const Trip& trip) {
  keplo_router::KeploEvRouteRequest request = request_for(trip);
  const std::int64_t now_ms = unix_now_ms();
  request.mutable_current_position()->set_fix_time_unix_ms(now_ms);
  request.set_vehicle_can_snapshot_unix_ms(now_ms);

  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
  keplo_router::KeploEvRouteResponse response;
  const auto started = std::chrono::steady_clock::now();
  const grpc::Status status = stub.PlanRoute(&context, request, &response);
  Answer answer;
  answer.latency_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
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
      grpc::ChannelArguments arguments;
      // Its own connection, as a second dashboard would have, not a stream
      // on the first client's connection.
      arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
      arguments.SetMaxReceiveMessageSize(-1);
      const auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
      [[maybe_unused]] const bool up =
          channel->WaitForConnected(std::chrono::system_clock::now() + kConnectDeadline);
      const auto stub = keplo_router::KeploEvRoutingService::NewStub(channel);
      connected.arrive_and_wait();
      for (std::size_t i = next++; i < trips.size(); i = next++) run.answers[i] = plan(*stub, trips[i]);
    });
  }
  connected.arrive_and_wait();
  const auto started = std::chrono::steady_clock::now();
  threads.clear();
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return run;
}

}  // namespace plan_route_bench

/*
 * Serves the simulated car over gRPC as two server-streaming services, GPS and vehicle telemetry,
 * both fed from one shared car and one set of stream rules. ComputeNodeServer::start builds a
 * Running bundle holding a StreamHub and the two service objects, registers the services and
 * listens. Each incoming call runs publish, which paces messages to ticks of the drive clock and
 * applies the injected failures. stop first raises the hub's stopping flag so every publish loop
 * wakes and returns, then shuts the gRPC server down and waits before freeing the bundle.
 */
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <navigation.grpc.pb.h>

#include <algorithm>
#include <atomic>
#include <compute_node_sim/compute_node_server.hpp>
#include <compute_node_sim/messages.hpp>
#include <condition_variable>
#include <keplo_support/log.hpp>
#include <mutex>

namespace compute_node_sim {

namespace log = keplo_support::log;
using keplo_support::fail;
using keplo_support::Result;

namespace {

// What the streams of one running server share: the car, the rules, and the
// signal that the server is going down.
class StreamHub {
 public:
  StreamHub(std::shared_ptr<const SimulatedCar> car, StreamRules rules)
      : car_(std::move(car)), rules_(rules) {}

  const SimulatedCar& car() const { return *car_; }
  const StreamRules& rules() const { return rules_; }

  // Waits until `when`; false when the server started stopping first.
  bool sleep_until(DriveClock::Steady::time_point when) {
    std::unique_lock lock(mutex_);
    // Uses the predicate form of wait_until, which returns true only when stopping_ is set. A
    // stop() that comes before or during the wait therefore yields false.
    return !stopped_.wait_until(lock, when, [&] { return stopping_; });
  }
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  // Sets the flag under the lock before notifying, so a waiter cannot miss it between checking and
  // sleeping.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
  }

  // Live stream calls across both services. publish adds one on entry and removes one on each of
  // its return paths.
  std::atomic<int> subscribers{0};

 private:
  std::shared_ptr<const SimulatedCar> car_;
  StreamRules rules_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

// Sends one stream call its messages, one per tick of rate_hz, until the
// client leaves, a rule ends the call or the server stops. make(tick, number)
// builds message number `number` (from 1) of the call for the drive's tick.
template <typename Message, typename Make>
grpc::Status publish(StreamHub& hub, grpc::ServerContext& context, grpc::ServerWriter<Message>& writer,
                     std::string_view stream, double rate_hz, Make make) {
  const std::string peer = context.peer();
  const int subscribers = ++hub.subscribers;
  log::info(kLogTarget, "subscriber connected",
            {{"stream", stream}, {"peer", peer}, {"subscribers", subscribers}});
  const auto leave = [&](std::string_view message, std::uint64_t sent) {
    const int left = --hub.subscribers;
    log::info(kLogTarget, message,
              {{"stream", stream}, {"peer", peer}, {"sent", sent}, {"subscribers", left}});
  };

  const StreamRules& rules = hub.rules();
  const DriveClock& clock = hub.car().clock();
  // Starts at the clock's tick for the present moment at this rate, not at tick zero.
  std::uint64_t tick = clock.tick_at(DriveClock::Steady::now(), rate_hz);
  // sent counts the messages already written. The checks run in this order on every turn, so
  // stopping wins over the injected rules, and --fail-after wins over --end-after when both equal
  // the same count. With fail_after 3, messages 1 to 3 are written and the fourth turn returns
  // UNAVAILABLE.
  for (std::uint64_t sent = 0;; ++sent) {
    if (hub.stopping()) {
      leave("stream dropped: the compute node is going down", sent);
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "compute node shutting down");
    }
    if (rules.fail_after != 0 && sent == rules.fail_after) {
      leave("stream failed as injected (--fail-after)", sent);
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "simulated failure");
    }
    if (rules.end_after != 0 && sent == rules.end_after) {
      leave("stream ended as injected (--end-after)", sent);
      return grpc::Status::OK;
    }
    // Checked before building a message, so a departed client costs no work. A failed Write below
    // ends the call the same way.
    if (context.IsCancelled()) {
      leave("subscriber disconnected", sent);
      return grpc::Status::CANCELLED;
    }
    const Message message = make(tick, sent + 1);
    if (rules.verbose) {
      log::info(kLogTarget, "published",
                {{"stream", stream},
                 {"peer", peer},
                 {"number", sent + 1},
                 {"message", message.ShortDebugString()}});
    }
    if (!writer.Write(message)) {
      leave("subscriber disconnected", sent);
      return grpc::Status::CANCELLED;
    }
    // The next tick, or the current one when the client was slow to take the
    // last message: a late fix is skipped, never sent in a burst.
    tick = std::max(tick + 1, clock.tick_at(DriveClock::Steady::now(), rate_hz));
    // The result is ignored: a stop cuts the sleep short, and the check at the top of the loop
    // then ends the call. With tick 10 just written and the clock already at 14, the next message
    // uses tick 14.
    hub.sleep_until(clock.tick_time(tick, rate_hz));
  }
}

// Numbers start at 1, so every=3 hits messages 3, 6 and 9, and every=0 hits none.
bool is_every(std::uint64_t every, std::uint64_t number) { return every != 0 && number % every == 0; }

class GpsStreams final : public navigation::GpsService::Service {
 public:
  explicit GpsStreams(StreamHub& hub) : hub_(hub) {}

  grpc::Status StreamGps(grpc::ServerContext* context, const navigation::StreamGpsRequest*,
                         grpc::ServerWriter<navigation::GpsUpdate>* writer) override {
    const double rate_hz = hub_.rules().gps_hz;
    // The GPS tick doubles as the fix index, so for a given seed the noise at a given tick repeats
    // on every call.
    return publish(hub_, *context, *writer, "gps", rate_hz, [&](std::uint64_t tick, std::uint64_t number) {
      const SimulatedCar& car = hub_.car();
      auto update = gps_update(car.state_at_tick(tick, rate_hz), car.settings(), tick,
                               car.clock().tick_unix_ms(tick, rate_hz));
      // Only the position is cleared; speed, heading and time are still sent.
      if (is_every(hub_.rules().no_position_every, number)) {
        update.clear_position();
        log::info(kLogTarget, "GPS fix sent without a position as injected (--no-position-every)",
                  {{"peer", context->peer()}, {"number", number}});
      }
      return update;
    });
  }

 private:
  StreamHub& hub_;
};

class TelemetryStreams final : public navigation::VehicleTelemetryService::Service {
 public:
  explicit TelemetryStreams(StreamHub& hub) : hub_(hub) {}

  grpc::Status StreamVehicleTelemetry(
      grpc::ServerContext* context, const navigation::StreamVehicleTelemetryRequest*,
      grpc::ServerWriter<navigation::VehicleTelemetryUpdate>* writer) override {
    // Same pacing as GPS, but at the telemetry rate and on its own tick sequence.
    const double rate_hz = hub_.rules().telemetry_hz;
    return publish(
        hub_, *context, *writer, "telemetry", rate_hz, [&](std::uint64_t tick, std::uint64_t number) {
          const SimulatedCar& car = hub_.car();
          auto update = telemetry_update(car.state_at_tick(tick, rate_hz), car.settings(),
                                         car.clock().tick_unix_ms(tick, rate_hz));
          // Clears only soc_percent; soc_internal_percent is still sent.
          if (is_every(hub_.rules().no_soc_every, number)) {
            update.clear_soc_percent();
            log::info(kLogTarget, "telemetry sent without soc_percent as injected (--no-soc-every)",
                      {{"peer", context->peer()}, {"number", number}});
          }
          return update;
        });
  }

 private:
  StreamHub& hub_;
};

}  // namespace

// Member order matters. hub is constructed first because both services hold a reference to it, and
// server is destroyed first, before the services it serves.
struct ComputeNodeServer::Running {
  Running(std::shared_ptr<const SimulatedCar> car, StreamRules rules)
      : hub(std::move(car), rules), gps(hub), telemetry(hub) {}

  StreamHub hub;
  GpsStreams gps;
  TelemetryStreams telemetry;
  std::unique_ptr<grpc::Server> server;
};

ComputeNodeServer::ComputeNodeServer(std::shared_ptr<const SimulatedCar> car, StreamRules rules)
    : car_(std::move(car)), rules_(rules) {}

// With zero grace, any calls still open are cancelled at once.
ComputeNodeServer::~ComputeNodeServer() { stop(std::chrono::milliseconds(0)); }

Result<int> ComputeNodeServer::start(const std::string& address) {
  if (running_) return fail("the compute node is already serving");
  auto running = std::make_unique<Running>(car_, rules_);
  grpc::ServerBuilder builder;
  int port = 0;
  // port receives the bound port once the server starts, so an address ending in :0 reports the
  // port gRPC picked. It stays 0 when binding failed.
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&running->gps);
  builder.RegisterService(&running->telemetry);
  running->server = builder.BuildAndStart();
  // On failure the bundle is dropped here and running_ stays empty, so start can be tried again.
  if (!running->server || port == 0) return fail("could not listen on {}", address);
  running_ = std::move(running);
  return port;
}

void ComputeNodeServer::stop(std::chrono::milliseconds grace) {
  if (!running_) return;
  // Stopping the hub first wakes publish loops sleeping between ticks, so their calls end without
  // waiting out the grace.
  running_->hub.stop();
  // Calls still open at the deadline are cancelled. Wait then blocks until the server is down, and
  // only after that are the services and hub freed.
  running_->server->Shutdown(std::chrono::system_clock::now() + grace);
  running_->server->Wait();
  running_.reset();
}

// Zero when not serving.
int ComputeNodeServer::subscriber_count() const { return running_ ? running_->hub.subscribers.load() : 0; }

}  // namespace compute_node_sim

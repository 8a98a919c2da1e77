#include <keplo_router/telemetry_sub.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <navigation.grpc.pb.h>

#include <keplo_router/endpoint_uri.hpp>
#include <keplo_support/log.hpp>

namespace keplo_router {
namespace {

namespace log = keplo_support::log;

// Sleeps for `duration`, or less when a stop is requested.
void pause(std::chrono::milliseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mutex);
  never_notified.wait_for(lock, stop, duration, [] { return false; });
}

// The status as text, with the code named as the compute node's tooling names it.
std::string status_text(const grpc::Status& status) {
  static constexpr std::string_view kCodeNames[] = {
      "Ok",       "Cancelled",          "Unknown",           "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",      "OutOfRange",
      "Unimplemented", "Internal",       "Unavailable",       "DataLoss",        "Unauthenticated"};
  const auto code = static_cast<std::size_t>(status.error_code());
  const std::string_view name = code < std::size(kCodeNames) ? kCodeNames[code] : "Unknown";
  return fmt::format("status: {}, message: \"{}\"", name, status.error_message());
}

// A ready plain-text channel to the compute node, or none after logging why.
std::shared_ptr<grpc::Channel> connect(const std::string& address, const TelemetryTimings& timings,
                                       const std::stop_token& stop) {
  const auto uri = parse_endpoint_uri(address);
  if (!uri) {
    log::warn(kTelemetryLogTarget, fmt::format("telemetry invalid URI {}: {}", address, uri.error()));
    return nullptr;
  }
  if (uri->scheme != "http") {
    log::warn(kTelemetryLogTarget,
              fmt::format("telemetry connect to {}: unsupported scheme \"{}\" (the compute node is reached over "
                          "plain-text HTTP/2: http://host:port)",
                          address, uri->scheme));
    return nullptr;
  }
  grpc::ChannelArguments arguments;
  // A connection of its own, dropped with the channel, as a reconnect should be.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = grpc::CreateCustomChannel(uri->grpc_target(), grpc::InsecureChannelCredentials(), arguments);
  const auto deadline = std::chrono::system_clock::now() + timings.connect_bound;
  for (auto state = channel->GetState(true); state != GRPC_CHANNEL_READY; state = channel->GetState(true)) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      log::warn(kTelemetryLogTarget,
                fmt::format("telemetry connect to {}: transport error: connection to {} failed", address,
                            uri->grpc_target()));
      return nullptr;
    }
    if (stop.stop_requested()) return nullptr;
    const auto now = std::chrono::system_clock::now();
    if (now >= deadline) {
      log::warn(kTelemetryLogTarget,
                fmt::format("telemetry connect to {}: transport error: no connection to {} within {} ms", address,
                            uri->grpc_target(), timings.connect_bound.count()));
      return nullptr;
    }
    // In short steps, so that a stop is noticed promptly.
    channel->WaitForStateChange(state, std::min(deadline, now + std::chrono::milliseconds(100)));
  }
  return channel;
}

struct GpsStream {
  using Update = navigation::GpsUpdate;
  static constexpr std::string_view kName = "GPS";
  static std::unique_ptr<grpc::ClientReader<Update>> call(const std::shared_ptr<grpc::Channel>& channel,
                                                          grpc::ClientContext& context) {
    navigation::StreamGpsRequest request;
    request.set_param(1.0);
    return navigation::GpsService::NewStub(channel)->StreamGps(&context, request);
  }
  static void apply(VehicleSnapshotCell& cell, const Update& update) {
    // Without a position the stored one stays; the write still counts as a change.
    if (update.has_position()) {
      cell.write_position(update.position().latitude(), update.position().longitude());
    } else {
      cell.touch();
    }
  }
};

struct TelemetryStream {
  using Update = navigation::VehicleTelemetryUpdate;
  static constexpr std::string_view kName = "Vehicle telemetry";
  static std::unique_ptr<grpc::ClientReader<Update>> call(const std::shared_ptr<grpc::Channel>& channel,
                                                          grpc::ClientContext& context) {
    navigation::StreamVehicleTelemetryRequest request;
    request.set_param(1.0);
    return navigation::VehicleTelemetryService::NewStub(channel)->StreamVehicleTelemetry(&context, request);
  }
  static void apply(VehicleSnapshotCell& cell, const Update& update) {
    // Absent fields write their zero value: a missing state of charge reads as 0.
    cell.write_telemetry(update.soc_percent(), update.odometer_fused_km(), update.source_ok());
  }
};

// One stream's loop, forever (until stopped): connect, call, read, wait, again.
template <typename Stream>
void run_loop(const std::string& address, const TelemetryTimings& timings, VehicleSnapshotCell& cell,
              const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    const auto channel = connect(address, timings, stop);
    if (!channel) {
      pause(timings.after_failed_connect, stop);
      continue;
    }
    grpc::ClientContext context;
    // A stop ends a read that would otherwise wait for the next message.
    const std::stop_callback cancel(stop, [&context] { context.TryCancel(); });
    const auto reader = Stream::call(channel, context);
    typename Stream::Update update;
    bool streaming = reader->Read(&update);
    if (!streaming) {
      // Nothing came: either the call itself failed, or the stream ended at once.
      const grpc::Status status = reader->Finish();
      if (stop.stop_requested()) return;
      if (!status.ok()) {
        log::warn(kTelemetryLogTarget, fmt::format("{} stream RPC failed: {}", Stream::kName, status_text(status)));
        pause(timings.after_stream_end, stop);
        continue;
      }
      log::info(kTelemetryLogTarget, fmt::format("{} stream connected to {}", Stream::kName, address));
    } else {
      log::info(kTelemetryLogTarget, fmt::format("{} stream connected to {}", Stream::kName, address));
      for (; streaming; streaming = reader->Read(&update)) Stream::apply(cell, update);
      // An error item (an undecodable or oversized message, a broken connection) ends the
      // stream as a normal end does.
      static_cast<void>(reader->Finish());
    }
    if (stop.stop_requested()) return;
    log::warn(kTelemetryLogTarget, fmt::format("{} stream ended, reconnecting\u2026", Stream::kName));
    pause(timings.after_stream_end, stop);
  }
}

}  // namespace

TelemetrySubscriber::TelemetrySubscriber(std::string address, TelemetryTimings timings)
    : cell_(std::make_shared<VehicleSnapshotCell>()),
      gps_loop_([cell = cell_, address, timings](std::stop_token stop) {
        run_loop<GpsStream>(address, timings, *cell, stop);
      }),
      telemetry_loop_([cell = cell_, address = std::move(address), timings](std::stop_token stop) {
        run_loop<TelemetryStream>(address, timings, *cell, stop);
      }) {}

TelemetrySubscriber::~TelemetrySubscriber() {
  gps_loop_.request_stop();
  telemetry_loop_.request_stop();
}

std::unique_ptr<TelemetrySubscriber> start_telemetry_subscriber(const std::string& address,
                                                                const TelemetryTimings& timings) {
  return std::make_unique<TelemetrySubscriber>(address, timings);
}

}  // namespace keplo_router

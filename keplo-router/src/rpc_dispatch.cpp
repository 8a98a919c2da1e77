#include <keplo_router/rpc_dispatch.hpp>

#include <chrono>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include <keplo_router/wire_check.hpp>

namespace keplo_router {
namespace {

template <typename Message>
bool decode_strictly(std::string_view bytes, Message& message) {
  return known_fields_have_valid_wire_types(*Message::descriptor(), bytes) &&
         message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// Wraps a typed handler as a MethodInvoker: an undecodable request never reaches it.
// Handlers that search take the caller's stop token; the others run too briefly to need it.
template <typename Request, typename Response, typename Handler>
MethodInvoker unary(std::shared_ptr<const KeploRouterGrpc> service, Handler handler) {
  return [service = std::move(service), handler](std::string_view bytes, std::stop_token caller_gone) -> MethodReply {
    Request request;
    if (!decode_strictly(bytes, request)) {
      return {grpc::Status(grpc::StatusCode::INTERNAL,
                           fmt::format("failed to decode Protobuf message: {}", Request::descriptor()->full_name())),
              {}};
    }
    RpcOutcome<Response> outcome;
    if constexpr (std::is_invocable_v<Handler, const KeploRouterGrpc&, const Request&, std::stop_token>) {
      outcome = ((*service).*handler)(request, std::move(caller_gone));
    } else {
      outcome = ((*service).*handler)(request);
    }
    if (!outcome) {
      return {std::move(outcome.error()), {}};
    }
    return {grpc::Status::OK, outcome->SerializeAsString()};
  };
}

// Wraps a streaming handler: an undecodable request never reaches it.
template <typename Request, typename Handler>
StreamInvoker streaming(std::shared_ptr<const KeploRouterGrpc> service, Handler handler) {
  return [service = std::move(service), handler](std::string_view bytes) -> RpcOutcome<std::shared_ptr<UpdateChannel>> {
    Request request;
    if (!decode_strictly(bytes, request)) {
      return std::unexpected(grpc::Status(
          grpc::StatusCode::INTERNAL,
          fmt::format("failed to decode Protobuf message: {}", Request::descriptor()->full_name())));
    }
    return ((*service).*handler)(std::move(request));
  };
}

std::string concatenate(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) {
    return bytes;
  }
  bytes.reserve(buffer.Length());
  for (const auto& slice : slices) {
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return bytes;
}

// One call: read the single request, run its method on a worker, answer once.
class UnaryCallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  UnaryCallReactor(const grpc::GenericCallbackServerContext* context, const MethodInvoker* method,
                   WorkerPool& workers)
      : context_(context), method_(method), workers_(workers) {
    if (method_ == nullptr) {
      // Trailers only: HTTP 200, grpc-status 12, no message.
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
      return;
    }
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "Missing request message."));
      return;
    }
    const std::size_t length = request_.Length();
    if (length > kMaxRequestMessageBytes) {
      Finish(grpc::Status(grpc::StatusCode::OUT_OF_RANGE,
                          fmt::format("Error, message length too large: found {} bytes, the limit is: {} bytes",
                                      length, kMaxRequestMessageBytes)));
      return;
    }
    if (!workers_.try_post([this] { respond(); })) {
      request_.Clear();
      Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                          fmt::format("server busy: {} requests are already waiting; try again shortly",
                                      workers_.max_waiting())));
    }
  }

  // The caller cancelled, its deadline passed or its connection went away. The
  // transport calls this on its own thread, possibly while a worker runs the call.
  void OnCancel() override { caller_gone_.request_stop(); }

  void OnDone() override { delete this; }

 private:
  bool caller_gone() const {
    return caller_gone_.stop_requested() || context_->deadline() <= std::chrono::system_clock::now();
  }

  void respond() {
    if (caller_gone()) {
      // Nobody waits for the answer: do not start the work at all.
      request_.Clear();
      Finish(grpc::Status::CANCELLED);
      return;
    }
    MethodReply reply = (*method_)(concatenate(request_), caller_gone_.get_token());
    request_.Clear();
    if (caller_gone_.stop_requested()) {
      // The work was cut short, and its answer would reach nobody anyway.
      Finish(grpc::Status::CANCELLED);
      return;
    }
    if (!reply.status.ok()) {
      Finish(reply.status);
      return;
    }
    grpc::Slice slice(reply.response_bytes);
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  const grpc::GenericCallbackServerContext* context_;
  const MethodInvoker* method_;
  WorkerPool& workers_;
  std::stop_source caller_gone_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

// A server-streaming call: read the single request, open the stream on a
// worker, then write each message the channel gives until it ends. Writes go
// out one at a time; the channel says when the next one is ready.
//
// Several threads act on one call: gRPC's (reads, writes, cancellation), a
// worker (opening the stream) and the session's (a message is ready). Each
// holds the call while it works on it, and the call is finished only when the
// last of them lets go: gRPC may delete the reactor as soon as Finish is
// called, possibly inside that very call.
class StreamingCallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  StreamingCallReactor(const grpc::GenericCallbackServerContext* context, const StreamInvoker* method,
                       WorkerPool& workers)
      : context_(context), method_(method), workers_(workers) {
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    hold();
    if (!ok) {
      finish(grpc::Status(grpc::StatusCode::INTERNAL, "Missing request message."));
    } else if (const std::size_t length = request_.Length(); length > kMaxRequestMessageBytes) {
      finish(grpc::Status(grpc::StatusCode::OUT_OF_RANGE,
                          fmt::format("Error, message length too large: found {} bytes, the limit is: {} bytes",
                                      length, kMaxRequestMessageBytes)));
    } else {
      hold();  // for the worker, which lets go at the end of open()
      if (!workers_.try_post([this] { open(); })) {
        release_without_finishing();
        request_.Clear();
        finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                            fmt::format("server busy: {} requests are already waiting; try again shortly",
                                        workers_.max_waiting())));
      }
    }
    release();
  }

  void OnWriteDone(bool ok) override {
    hold();
    {
      std::lock_guard lock(mutex_);
      writing_ = false;
    }
    if (ok) {
      pump();
    } else {
      // The client is gone: the session learns it at its next update.
      close_channel();
      finish(grpc::Status::CANCELLED);
    }
    release();
  }

  void OnCancel() override {
    hold();
    caller_gone_.request_stop();
    close_channel();
    // With no write in flight nothing else would end the call; a write in
    // flight ends with OnWriteDone(false), and a stream still being opened is
    // ended by open() itself.
    bool idle = false;
    {
      std::lock_guard lock(mutex_);
      idle = !writing_ && channel_ != nullptr;
    }
    if (idle) finish(grpc::Status::CANCELLED);
    release();
  }

  void OnDone() override {
    close_channel();
    delete this;
  }

 private:
  void open() {
    if (caller_gone_.stop_requested() || context_->deadline() <= std::chrono::system_clock::now()) {
      request_.Clear();
      finish(grpc::Status::CANCELLED);
      release();
      return;
    }
    auto opened = (*method_)(concatenate(request_));
    request_.Clear();
    if (!opened) {
      finish(std::move(opened.error()));
      release();
      return;
    }
    std::shared_ptr<UpdateChannel> channel = std::move(*opened);
    channel->set_on_ready([this] {
      hold();
      pump();
      release();
    });
    {
      std::lock_guard lock(mutex_);
      channel_ = channel;
    }
    if (caller_gone_.stop_requested()) {
      // Cancelled while the stream was being opened.
      close_channel();
      finish(grpc::Status::CANCELLED);
    } else {
      pump();
    }
    release();
  }

  // Writes the next message if none is in flight; finishes once the channel has ended.
  void pump() {
    bool ended = false;
    {
      std::lock_guard lock(mutex_);
      if (finish_requested_ || writing_ || !channel_) return;
      NavigationUpdate update;
      switch (channel_->take(update)) {
        case UpdateChannel::Take::update: {
          grpc::Slice slice(update.SerializeAsString());
          response_ = grpc::ByteBuffer(&slice, 1);
          writing_ = true;
          break;
        }
        case UpdateChannel::Take::waiting: return;
        case UpdateChannel::Take::ended: ended = true; break;
      }
    }
    if (ended) {
      finish(grpc::Status::OK);
    } else {
      StartWrite(&response_);
    }
  }

  // Never under `mutex_`: closing waits for a pump() running on the channel's side.
  void close_channel() {
    std::shared_ptr<UpdateChannel> channel;
    {
      std::lock_guard lock(mutex_);
      channel = channel_;
    }
    if (channel) channel->close_receiving();
  }

  void hold() {
    std::lock_guard lock(mutex_);
    ++holders_;
  }

  void release_without_finishing() {
    std::lock_guard lock(mutex_);
    --holders_;
  }

  // The last holder to let go finishes the call if that was asked for; nothing
  // of this object is touched after Finish.
  void release() {
    grpc::Status status;
    {
      std::lock_guard lock(mutex_);
      if (--holders_ > 0 || !finish_requested_ || finish_called_) return;
      finish_called_ = true;
      status = std::move(finish_status_);
    }
    Finish(std::move(status));
  }

  // Asks for the call to end with `status` (the first request wins); it ends
  // when the last holder lets go.
  void finish(grpc::Status status) {
    std::lock_guard lock(mutex_);
    if (finish_requested_) return;
    finish_requested_ = true;
    finish_status_ = std::move(status);
  }

  const grpc::GenericCallbackServerContext* context_;
  const StreamInvoker* method_;
  WorkerPool& workers_;
  std::stop_source caller_gone_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  std::mutex mutex_;
  std::shared_ptr<UpdateChannel> channel_;
  bool writing_ = false;
  int holders_ = 0;
  bool finish_requested_ = false;
  bool finish_called_ = false;
  grpc::Status finish_status_;
};

}  // namespace

MethodTable routing_service_methods(std::shared_ptr<const KeploRouterGrpc> service) {
  const auto path = [](std::string_view method) { return fmt::format("{}{}", kServicePathPrefix, method); };
  MethodTable methods;
  methods.emplace(path("PlanRoute"),
                  unary<KeploEvRouteRequest, KeploEvRouteResponse>(service, &KeploRouterGrpc::plan_route));
  methods.emplace(path("PlanRouteV2"),
                  unary<PlanRouteRequest, PlanRouteResponse>(service, &KeploRouterGrpc::plan_route_v2));
  methods.emplace(path("StartNavigation"),
                  streaming<StartNavigationRequest>(service, &KeploRouterGrpc::start_navigation));
  methods.emplace(path("StopNavigation"), unary<StopNavigationRequest, google::protobuf::Empty>(
                                              service, &KeploRouterGrpc::stop_navigation));
  methods.emplace(path("UpdateWaypoints"),
                  unary<UpdateWaypointsRequest, PlanRouteResponse>(service, &KeploRouterGrpc::update_waypoints));
  return methods;
}

RoutingServiceDispatcher::RoutingServiceDispatcher(MethodTable methods, WorkerPool& workers,
                                                   PeriodicHeapTrim* heap_trim)
    : workers_(workers), heap_trim_(heap_trim), methods_(std::move(methods)) {}

grpc::ServerGenericBidiReactor* RoutingServiceDispatcher::CreateReactor(
    grpc::GenericCallbackServerContext* context) {
  if (heap_trim_ != nullptr) heap_trim_->note_activity();
  const auto found = methods_.find(context->method());
  if (found == methods_.end()) return new UnaryCallReactor(context, nullptr, workers_);
  if (const auto* stream = std::get_if<StreamInvoker>(&found->second)) {
    return new StreamingCallReactor(context, stream, workers_);
  }
  return new UnaryCallReactor(context, &std::get<MethodInvoker>(found->second), workers_);
}

}  // namespace keplo_router

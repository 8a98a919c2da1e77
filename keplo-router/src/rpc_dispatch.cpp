#include <keplo_router/rpc_dispatch.hpp>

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
template <typename Request, typename Response>
MethodInvoker unary(std::shared_ptr<const KeploRouterGrpc> service,
                    RpcOutcome<Response> (KeploRouterGrpc::*handler)(const Request&) const) {
  return [service = std::move(service), handler](std::string_view bytes) -> MethodReply {
    Request request;
    if (!decode_strictly(bytes, request)) {
      return {grpc::Status(grpc::StatusCode::INTERNAL,
                           fmt::format("failed to decode Protobuf message: {}", Request::descriptor()->full_name())),
              {}};
    }
    auto outcome = ((*service).*handler)(request);
    if (!outcome) {
      return {std::move(outcome.error()), {}};
    }
    return {grpc::Status::OK, outcome->SerializeAsString()};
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
  UnaryCallReactor(const MethodInvoker* method, WorkerPool& workers) : method_(method), workers_(workers) {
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
    workers_.post([this] { respond(); });
  }

  void OnDone() override { delete this; }

 private:
  void respond() {
    MethodReply reply = (*method_)(concatenate(request_));
    request_.Clear();
    if (!reply.status.ok()) {
      Finish(reply.status);
      return;
    }
    grpc::Slice slice(reply.response_bytes);
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  const MethodInvoker* method_;
  WorkerPool& workers_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

}  // namespace

RoutingServiceDispatcher::RoutingServiceDispatcher(std::shared_ptr<const KeploRouterGrpc> service,
                                                   WorkerPool& workers)
    : service_(std::move(service)), workers_(workers) {
  const auto path = [](std::string_view method) { return fmt::format("{}{}", kServicePathPrefix, method); };
  methods_.emplace(path("PlanRoute"), unary(service_, &KeploRouterGrpc::plan_route));
  methods_.emplace(path("PlanRouteV2"), unary(service_, &KeploRouterGrpc::plan_route_v2));
  methods_.emplace(path("StartNavigation"), unary(service_, &KeploRouterGrpc::start_navigation));
  methods_.emplace(path("StopNavigation"), unary(service_, &KeploRouterGrpc::stop_navigation));
  methods_.emplace(path("UpdateWaypoints"), unary(service_, &KeploRouterGrpc::update_waypoints));
}

grpc::ServerGenericBidiReactor* RoutingServiceDispatcher::CreateReactor(
    grpc::GenericCallbackServerContext* context) {
  const auto found = methods_.find(context->method());
  return new UnaryCallReactor(found == methods_.end() ? nullptr : &found->second, workers_);
}

}  // namespace keplo_router

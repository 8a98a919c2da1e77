#pragma once

// Serves KeploEvRoutingService through gRPC's generic (raw bytes) interface so
// the wire behaviour is ours: exact method paths, UNIMPLEMENTED with an empty
// body for anything else, our own message size refusal, and a strict decode
// before any handler runs. Work is done only for callers still waiting: a
// call whose caller has gone (cancelled, or past its deadline) is not started,
// and a running one is asked to stop; a call that finds every worker busy and
// the waiting queue full is refused at once with RESOURCE_EXHAUSTED.

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <grpcpp/generic/async_generic_service.h>

#include <keplo_router/grpc_service.hpp>
#include <keplo_router/heap_trim.hpp>
#include <keplo_router/update_channel.hpp>
#include <keplo_router/worker_pool.hpp>

namespace keplo_router {

inline constexpr std::string_view kServicePathPrefix = "/keplo_router.KeploEvRoutingService/";
// The largest request message a handler accepts.
inline constexpr std::size_t kMaxRequestMessageBytes = 4194304;
// The largest message the transport takes in; our own size check then refuses
// anything over kMaxRequestMessageBytes with the protocol's exact answer.
// Larger messages are reset by the transport itself (RESOURCE_EXHAUSTED).
inline constexpr int kTransportReceiveLimitBytes = 16 * 1024 * 1024;
// What the transport may hold in memory across all connections: requests
// being received wait for room (or are reset) beyond it, so that a few clients
// sending huge messages cannot take the car computer's memory.
inline constexpr std::size_t kTransportMemoryQuotaBytes = 64 * 1024 * 1024;

// The result of running one method on one decoded request.
struct MethodReply {
  grpc::Status status;
  std::string response_bytes;  // meaningful only when status is OK
};

// Decodes the request bytes, runs the handler and encodes its response. The
// handler's searches give up once `caller_gone` is requested.
using MethodInvoker = std::function<MethodReply(std::string_view request_bytes, std::stop_token caller_gone)>;
// Method paths ("/package.Service/Method") and what runs for each.
// Decodes the request of a server-streaming method and opens its stream: the
// messages the channel gives are sent as they come, and the call ends when the
// channel does. An error status ends the call at once.
using StreamInvoker = std::function<RpcOutcome<std::shared_ptr<UpdateChannel>>(std::string_view request_bytes)>;
using Method = std::variant<MethodInvoker, StreamInvoker>;
using MethodTable = std::unordered_map<std::string, Method>;

// The five methods of KeploEvRoutingService on `service`.
MethodTable routing_service_methods(std::shared_ptr<const KeploRouterGrpc> service);

class RoutingServiceDispatcher final : public grpc::CallbackGenericService {
 public:
  // Every call is noted to `heap_trim` when one is given.
  RoutingServiceDispatcher(MethodTable methods, WorkerPool& workers, PeriodicHeapTrim* heap_trim = nullptr);

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

 private:
  WorkerPool& workers_;
  PeriodicHeapTrim* heap_trim_;
  MethodTable methods_;
};

}  // namespace keplo_router

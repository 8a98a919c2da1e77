#pragma once

// Serves KeploEvRoutingService through gRPC's generic (raw bytes) interface so
// the wire behaviour is ours: exact method paths, UNIMPLEMENTED with an empty
// body for anything else, our own message size refusal, and a strict decode
// before any handler runs.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <grpcpp/generic/async_generic_service.h>

#include <keplo_router/grpc_service.hpp>
#include <keplo_router/worker_pool.hpp>

namespace keplo_router {

inline constexpr std::string_view kServicePathPrefix = "/keplo_router.KeploEvRoutingService/";
// The largest request message a handler accepts.
inline constexpr std::size_t kMaxRequestMessageBytes = 4194304;
// What the transport buffers before our own size check refuses a message. Larger
// messages are refused by the transport itself (RESOURCE_EXHAUSTED) so that one
// client cannot make the process hold gigabytes.
inline constexpr int kTransportReceiveLimitBytes = 64 * 1024 * 1024;

// The result of running one method on one decoded request.
struct MethodReply {
  grpc::Status status;
  std::string response_bytes;  // meaningful only when status is OK
};

// Decodes the request bytes, runs the handler and encodes its response.
using MethodInvoker = std::function<MethodReply(std::string_view request_bytes)>;

class RoutingServiceDispatcher final : public grpc::CallbackGenericService {
 public:
  RoutingServiceDispatcher(std::shared_ptr<const KeploRouterGrpc> service, WorkerPool& workers);

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

 private:
  std::shared_ptr<const KeploRouterGrpc> service_;
  WorkerPool& workers_;
  std::unordered_map<std::string, MethodInvoker> methods_;
};

}  // namespace keplo_router

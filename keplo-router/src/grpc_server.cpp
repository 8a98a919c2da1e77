/*
 * Owns a running gRPC server whose generic callback service hands calls to a dispatcher backed by
 * a worker pool and a periodic heap trimmer. start builds the object first, so that the builder
 * can write the bound port into it and register its dispatcher. It then fails if building or
 * binding did not work.
 */
#include <keplo_router/grpc_server.hpp>

#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

namespace keplo_router {

// dispatcher_ is handed workers_ and heap_trim_, which must already be constructed when it is.
RunningServer::RunningServer(MethodTable methods, const ServeLimits& limits)
    : heap_trim_(limits.heap_trim_interval),
      workers_(limits.worker_threads, limits.max_waiting_requests),
      dispatcher_(std::move(methods), workers_, &heap_trim_) {}

// Shutting down and waiting first lets calls in flight finish while the dispatcher and workers are
// still alive.
RunningServer::~RunningServer() {
  if (server_) {
    server_->Shutdown();
    server_->Wait();
  }
}

keplo_support::Result<std::unique_ptr<RunningServer>> RunningServer::start(
    std::shared_ptr<const KeploRouterGrpc> service, const SocketAddress& address) {
  // Uses the default serve limits.
  return start(routing_service_methods(std::move(service)), address);
}

keplo_support::Result<std::unique_ptr<RunningServer>> RunningServer::start(MethodTable methods,
                                                                           const SocketAddress& address,
                                                                           const ServeLimits& limits) {
  std::unique_ptr<RunningServer> running(new RunningServer(std::move(methods), limits));

  grpc::ServerBuilder builder;
  // Without this a second server could bind the same port and split the traffic.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.SetMaxReceiveMessageSize(kTransportReceiveLimitBytes);
  grpc::ResourceQuota quota("keplo-router-server transport");
  quota.Resize(kTransportMemoryQuotaBytes);
  builder.SetResourceQuota(quota);
  builder.AddListeningPort(address.to_string(), grpc::InsecureServerCredentials(), &running->port_);
  builder.RegisterCallbackGenericService(&running->dispatcher_);
  running->server_ = builder.BuildAndStart();
  // A port of 0 means nothing was bound. The server is dropped so that the destructor has nothing
  // to shut down.
  if (!running->server_ || running->port_ == 0) {
    running->server_.reset();
    return keplo_support::fail("transport error: could not bind {} (address in use or not available)",
                               address.to_string());
  }
  return running;
}

// Blocks until the server shuts down. server_ is set on every object start returns.
void RunningServer::wait() { server_->Wait(); }

}  // namespace keplo_router

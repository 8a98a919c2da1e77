#include <keplo_router/grpc_server.hpp>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

namespace keplo_router {

RunningServer::RunningServer(std::shared_ptr<const KeploRouterGrpc> service)
    : dispatcher_(std::move(service), workers_) {}

RunningServer::~RunningServer() {
  if (server_) {
    server_->Shutdown();
    server_->Wait();
  }
}

keplo_support::Result<std::unique_ptr<RunningServer>> RunningServer::start(
    std::shared_ptr<const KeploRouterGrpc> service, const SocketAddress& address) {
  std::unique_ptr<RunningServer> running(new RunningServer(std::move(service)));

  grpc::ServerBuilder builder;
  // Without this a second server could bind the same port and split the traffic.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.SetMaxReceiveMessageSize(kTransportReceiveLimitBytes);
  builder.AddListeningPort(address.to_string(), grpc::InsecureServerCredentials(), &running->port_);
  builder.RegisterCallbackGenericService(&running->dispatcher_);
  running->server_ = builder.BuildAndStart();
  if (!running->server_ || running->port_ == 0) {
    running->server_.reset();
    return keplo_support::fail("transport error: could not bind {} (address in use or not available)",
                               address.to_string());
  }
  return running;
}

void RunningServer::wait() { server_->Wait(); }

}  // namespace keplo_router

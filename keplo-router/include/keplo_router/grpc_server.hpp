#pragma once

// The gRPC listener: binds the address, serves KeploEvRoutingService on a
// worker pool, and runs until the process ends (or a test shuts it down).

#include <chrono>
#include <memory>

#include <grpcpp/server.h>

#include <keplo_router/grpc_service.hpp>
#include <keplo_router/heap_trim.hpp>
#include <keplo_router/rpc_dispatch.hpp>
#include <keplo_router/socket_address.hpp>
#include <keplo_router/worker_pool.hpp>
#include <keplo_support/error.hpp>

namespace keplo_router {

// How much work the server takes on at once.
struct ServeLimits {
  // Worker threads; one per CPU when 0.
  unsigned worker_threads = 0;
  // Requests that may wait for a worker; kWaitingJobsPerWorker per worker when 0.
  std::size_t max_waiting_requests = 0;
  // How often freed memory is given back to the system while calls come in.
  std::chrono::milliseconds heap_trim_interval{10'000};
};

class RunningServer {
 public:
  // Binds `address` (port 0 picks a free port) and starts serving.
  static keplo_support::Result<std::unique_ptr<RunningServer>> start(std::shared_ptr<const KeploRouterGrpc> service,
                                                                     const SocketAddress& address);
  // The same transport for any table of methods (tests serve their own).
  static keplo_support::Result<std::unique_ptr<RunningServer>> start(MethodTable methods,
                                                                     const SocketAddress& address,
                                                                     const ServeLimits& limits = {});
  ~RunningServer();

  int port() const { return port_; }
  // Blocks until the server is shut down.
  void wait();

 private:
  RunningServer(MethodTable methods, const ServeLimits& limits);

  PeriodicHeapTrim heap_trim_;
  // Declared before the dispatcher so it is destroyed after it: calls in flight still post to it.
  WorkerPool workers_;
  RoutingServiceDispatcher dispatcher_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace keplo_router

// How the server treats work nobody waits for any more, and load beyond what
// its workers can take: served over a real loopback connection with methods of
// the test's own, so that a call can be held on a worker for as long as a case
// needs.

#include <keplo_router/grpc_server.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <list>
#include <thread>
#include <mutex>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <gtest/gtest.h>

namespace keplo_router {
namespace {

using namespace std::chrono_literals;

// A gate the held calls wait at, with counts of what ran.
class Gate {
 public:
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until the gate opens or the caller gives up; true when given up.
  bool wait(std::stop_token caller_gone) {
    std::unique_lock lock(mutex_);
    ++holding_;
    changed_.notify_all();
    changed_.wait_for(lock, caller_gone, 20s, [&] { return open_; });
    return !open_ && caller_gone.stop_requested();
  }
  // Waits until `count` calls are held at the gate.
  bool holding(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return holding_ >= count; });
  }
 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool open_ = false;
  int holding_ = 0;
};

// One call in flight from the test's client.
struct PendingCall {
  grpc::ClientContext context;
  grpc::ByteBuffer request;
  grpc::ByteBuffer response;
  std::promise<grpc::Status> status;
};

class ServerLoad : public testing::Test {
 protected:
  void start(const ServeLimits& limits) {
    MethodTable methods;
    methods.emplace("/test.Load/Hold", [this](std::string_view, std::stop_token caller_gone) {
      if (gate_.wait(caller_gone)) stopped_by_caller_ = true;
      return MethodReply{grpc::Status::OK, "held"};
    });
    methods.emplace("/test.Load/Count", [this](std::string_view, std::stop_token) {
      ++counted_;
      return MethodReply{grpc::Status::OK, "counted"};
    });
    auto address = parse_socket_address("127.0.0.1:0");
    ASSERT_TRUE(address);
    auto started = RunningServer::start(std::move(methods), *address, limits);
    ASSERT_TRUE(started) << started.error().to_string();
    server_ = std::move(*started);
    channel_ = grpc::CreateChannel(fmt::format("127.0.0.1:{}", server_->port()), grpc::InsecureChannelCredentials());
    stub_ = std::make_unique<grpc::GenericStub>(channel_);
  }

  void TearDown() override {
    gate_.open();
    for (auto& call : calls_) call.context.TryCancel();
    for (auto& call : futures_) call.wait();
    server_.reset();
  }

  std::shared_future<grpc::Status> send(const std::string& method, std::chrono::milliseconds deadline = 20s) {
    PendingCall& call = calls_.emplace_back();
    call.context.set_deadline(std::chrono::system_clock::now() + deadline);
    grpc::Slice slice(std::string("x"));
    call.request = grpc::ByteBuffer(&slice, 1);
    std::shared_future<grpc::Status> done = call.status.get_future().share();
    futures_.push_back(done);
    stub_->UnaryCall(&call.context, method, grpc::StubOptions(), &call.request, &call.response,
                     [&call](grpc::Status status) { call.status.set_value(std::move(status)); });
    return done;
  }

  Gate gate_;
  std::atomic<int> counted_ = 0;
  std::atomic<bool> stopped_by_caller_ = false;
  std::unique_ptr<RunningServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<grpc::GenericStub> stub_;
  std::list<PendingCall> calls_;
  std::vector<std::shared_future<grpc::Status>> futures_;
};

TEST_F(ServerLoad, CallsBeyondTheWaitingQueueAreRefusedAtOnceAndTheRestServed) {
  start({.worker_threads = 1, .max_waiting_requests = 2});
  // One call holds the only worker, two may wait, the other seven are turned away.
  std::vector<std::shared_future<grpc::Status>> held{send("/test.Load/Hold")};
  ASSERT_TRUE(gate_.holding(1));  // the worker has taken it: the queue is empty again
  for (int i = 0; i < 9; ++i) held.push_back(send("/test.Load/Hold"));
  const auto ready = [](const std::shared_future<grpc::Status>& call) {
    return call.wait_for(0s) == std::future_status::ready;
  };
  for (int i = 0; i < 400 && std::ranges::count_if(held, ready) < 7; ++i) std::this_thread::sleep_for(25ms);
  int refused = 0;
  std::vector<std::shared_future<grpc::Status>> served;
  for (auto& call : held) {
    if (ready(call)) {
      EXPECT_EQ(call.get().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
      EXPECT_EQ(call.get().error_message(), "server busy: 2 requests are already waiting; try again shortly");
      ++refused;
    } else {
      served.push_back(call);
    }
  }
  EXPECT_EQ(refused, 7);
  gate_.open();
  for (auto& call : served) EXPECT_TRUE(call.get().ok()) << call.get().error_message();
  EXPECT_TRUE(send("/test.Load/Count").get().ok());
}

TEST_F(ServerLoad, CallsWhoseCallerHasGoneAreNeverStarted) {
  start({.worker_threads = 1, .max_waiting_requests = 16});
  send("/test.Load/Hold");
  ASSERT_TRUE(gate_.holding(1));
  // These wait behind the held call until their deadlines pass, or are cancelled by their caller.
  std::vector<std::shared_future<grpc::Status>> expired;
  for (int i = 0; i < 5; ++i) expired.push_back(send("/test.Load/Count", 200ms));
  auto cancelled = send("/test.Load/Count");
  calls_.back().context.TryCancel();
  for (auto& call : expired) EXPECT_EQ(call.get().error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(cancelled.get().error_code(), grpc::StatusCode::CANCELLED);
  // The server's deadline runs from when the call reached it, which on a busy machine can be a
  // little after the client sent it: give it time to pass there too.
  std::this_thread::sleep_for(1s);

  gate_.open();
  EXPECT_TRUE(send("/test.Load/Count").get().ok());
  EXPECT_EQ(counted_, 1);  // only the caller that still waited
}

TEST_F(ServerLoad, ARunningCallIsToldToStopWhenItsDeadlinePasses) {
  start({.worker_threads = 1, .max_waiting_requests = 4});
  EXPECT_EQ(send("/test.Load/Hold", 300ms).get().error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  // The worker sees the stop soon after; the gate would hold it for 20 s otherwise.
  for (int i = 0; i < 200 && !stopped_by_caller_; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(stopped_by_caller_);
  EXPECT_TRUE(send("/test.Load/Count").get().ok());
}

TEST(PeriodicHeapTrim, TrimsOnlyAfterCallsWereServed) {
  PeriodicHeapTrim trim(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(trim.trims(), 0u);
  trim.note_activity();
  for (int i = 0; i < 500 && trim.trims() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(trim.trims(), 1u);
}

}  // namespace
}  // namespace keplo_router

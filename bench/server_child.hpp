#pragma once

// The real keplo-router-server as a child process of a benchmark: started with
// its output in a log file, waited for until it accepts connections on its
// loopback port, measured through /proc/<pid>/status, and killed when the
// benchmark is done with it or leaves on any path (the child also gets SIGKILL
// when the thread that started it ends, so a crashed benchmark leaves no
// server behind).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include <keplo_support/error.hpp>

namespace plan_route_bench {

// Memory figures of a process, in KiB, from /proc/<pid>/status.
struct ProcessMemory {
  std::uint64_t peak_resident_kib = 0;  // VmHWM
  std::uint64_t resident_kib = 0;       // VmRSS
  std::uint64_t anonymous_kib = 0;      // RssAnon
  std::uint64_t file_kib = 0;           // RssFile: pages of mapped files, the graph among them
};

keplo_support::Result<ProcessMemory> read_process_memory(pid_t pid);

// A loopback port that was free a moment ago.
keplo_support::Result<int> free_loopback_port();

class ServerChild {
 public:
  // Starts `program` with `arguments`; standard output and error go to `log_path`.
  // Call it before the process starts any thread that it does not control.
  static keplo_support::Result<ServerChild> start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::filesystem::path& log_path);

  ServerChild(ServerChild&& other) noexcept;
  ServerChild& operator=(ServerChild&&) = delete;
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;
  ~ServerChild();

  // Waits until the log holds `ready_line` and 127.0.0.1:`port` accepts a TCP
  // connection; fails when the server ends first or `timeout` passes.
  keplo_support::Result<void> wait_until_serving(const std::string& ready_line, int port,
                                                 std::chrono::milliseconds timeout);

  // Empty while the server runs; otherwise how it ended ("exited with status 1").
  const std::string& ended();

  // The last lines of the server's log, for error reports.
  std::string log_tail(std::size_t lines) const;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& log_path() const { return log_path_; }

  // Kills the server and reaps it; does nothing once it has been reaped.
  void stop();

 private:
  ServerChild(pid_t pid, std::filesystem::path log_path)
      : pid_(pid), running_(true), log_path_(std::move(log_path)) {}

  void reaped(int status);

  pid_t pid_ = -1;
  bool running_ = false;
  std::filesystem::path log_path_;
  std::string end_;
};

}  // namespace plan_route_bench

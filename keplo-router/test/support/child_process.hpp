#pragma once

// Runs the real server binary for end-to-end tests: arguments, a clean
// environment (no inherited KEPLO_* settings), captured output, and a deadline.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace keplo_test {

struct ProcessOutput {
  int exit_status = -1;  // -1 when the process was killed or timed out
  std::string stdout_text;
  std::string stderr_text;
};

using EnvironmentOverrides = std::map<std::string, std::string>;

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const EnvironmentOverrides& environment = {});
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads output until `text` has appeared `times` times on standard output or the deadline passes.
  bool wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout, std::size_t times = 1);
  // Reads output until the process exits or the deadline passes (then kills it).
  ProcessOutput wait_for_exit(std::chrono::milliseconds timeout);
  void kill();
  pid_t pid() const { return pid_; }

  const std::string& stdout_text() const { return output_.stdout_text; }
  const std::string& stderr_text() const { return output_.stderr_text; }

 private:
  // Pumps both pipes once, waiting at most `wait`; false when both are closed.
  bool pump(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  ProcessOutput output_;
};

ProcessOutput run_to_exit(const std::string& program, const std::vector<std::string>& arguments,
                          const EnvironmentOverrides& environment = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A loopback port that was free a moment ago.
int free_loopback_port();

}  // namespace keplo_test

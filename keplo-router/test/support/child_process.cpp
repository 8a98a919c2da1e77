/*
 * Starts a program in a forked child with its own argument list and an environment stripped of
 * inherited KEPLO_ variables, and captures its standard output and error through two pipes. The
 * constructor forks and execs. pump does one poll-and-read pass over both pipes, and
 * wait_for_stdout and wait_for_exit loop over pump until a steady-clock deadline passes. A pipe
 * whose read end reports end of file or an error is closed and its descriptor set to -1, which is
 * how the loops learn that the child has closed its output. kill sends SIGKILL and reaps the
 * child; the destructor calls it, then closes any pipe still open.
 */
#include "child_process.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace keplo_test {
namespace {

// Drops every inherited KEPLO_ entry and every inherited entry whose name is overridden, then
// appends the overrides in key order. With PATH=/bin and KEPLO_X=1 inherited and overrides {PATH:
// /usr}, the result is just PATH=/usr.
std::vector<std::string> child_environment(const EnvironmentOverrides& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.starts_with("KEPLO_")) continue;
    const auto name = text.substr(0, text.find('='));
    if (!overrides.contains(name)) entries.push_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers point into texts, so texts must outlive the result and must not be resized. The
// trailing null ends the list, as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const EnvironmentOverrides& environment) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_texts = child_environment(environment);
  // Both lists are built before fork, so the child only calls dup2, execve and _exit.
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // In the child the pipe write ends become stdout and stderr, and the original pipe descriptors
  // close on exec. 127 is the exit status when execve fails.
  if (pid_ == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  stdout_fd_ = out_pipe[0];
  stderr_fd_ = err_pipe[0];
}

ChildProcess::~ChildProcess() {
  kill();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

bool ChildProcess::pump(std::chrono::milliseconds wait) {
  std::array<pollfd, 2> fds{{{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}}};
  if (stdout_fd_ < 0 && stderr_fd_ < 0) return false;
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  // A timeout or a failed poll reads nothing but reports the pipes as still open.
  if (ready <= 0) return true;
  std::array<std::pair<int*, std::string*>, 2> streams{
      {{&stdout_fd_, &output_.stdout_text}, {&stderr_fd_, &output_.stderr_text}}};
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // poll ignores a descriptor of -1, so a closed pipe can stay in the array and simply shows no
    // events.
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    // A read interrupted by a signal keeps the pipe open; end of file or any other error closes
    // it.
    const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
    if (count > 0) {
      streams[i].second->append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      ::close(*streams[i].first);
      *streams[i].first = -1;
    }
  }
  return stdout_fd_ >= 0 || stderr_fd_ >= 0;
}

namespace {

std::size_t occurrences(const std::string& haystack, const std::string& text) {
  std::size_t count = 0;
  // Counts non-overlapping matches: "aa" in "aaaa" counts 2.
  for (auto at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size())) ++count;
  return count;
}

}  // namespace

bool ChildProcess::wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout, std::size_t times) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (occurrences(output_.stdout_text, text) < times) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Pumps in slices of at most 100 ms. When the deadline passes or both pipes close, the count
    // is checked once more before giving up.
    if (left.count() <= 0 || !pump(std::min(left, std::chrono::milliseconds(100)))) {
      return occurrences(output_.stdout_text, text) >= times;
    }
  }
  return true;
}

ProcessOutput ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline && pump(std::chrono::milliseconds(100))) {
  }
  // If output is still open at the deadline, the child is killed and exit_status stays -1.
  if (stdout_fd_ >= 0 || stderr_fd_ >= 0) {
    kill();
    return output_;
  }
  int status = 0;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // A child ended by a signal also reports -1.
      output_.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return output_;
    }
    ::usleep(10000);
  }
  kill();
  return output_;
}

void ChildProcess::kill() {
  // The blocking waitpid reaps the child. Setting pid_ to -1 makes later calls and the destructor
  // do nothing.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

ProcessOutput run_to_exit(const std::string& program, const std::vector<std::string>& arguments,
                          const EnvironmentOverrides& environment, std::chrono::milliseconds timeout) {
  ChildProcess child(program, arguments, environment);
  return child.wait_for_exit(timeout);
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads. Once the socket is
  // closed, another process may take that port.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace keplo_test

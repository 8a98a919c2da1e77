/*
 * Runs a server program as a child process, with standard input from /dev/null and both output
 * streams in a log file, and watches it until it is ready. A ServerChild owns one pid; reaped() is
 * the single place that clears running_ and records how the child ended. Both ended(), which
 * checks without blocking, and stop(), which kills and then waits, go through it. The destructor
 * calls stop(), and a move clears running_ in the source, so exactly one object kills and reaps
 * each child. Memory figures come separately from /proc/<pid>/status.
 */
#include "server_child.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace plan_route_bench {

using keplo_support::fail;
using keplo_support::Result;

namespace {

// The whole file as text. A file that cannot be opened reads as empty, so a log not yet written
// simply does not hold the ready line.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh blocking connect on each call, closed at once; false when the socket cannot be opened or
// the connection is refused.
bool loopback_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

// Values are the kB figures of the status file; VmHWM must be present, while a missing VmRSS,
// RssAnon or RssFile line leaves that field at 0.
Result<ProcessMemory> read_process_memory(pid_t pid) {
  const std::string path = fmt::format("/proc/{}/status", pid);
  std::ifstream in(path);
  if (!in) return fail("read {}", path);
  ProcessMemory memory;
  bool peak_seen = false;
  std::string line;
  while (std::getline(in, line)) {
    std::uint64_t* field = nullptr;
    if (line.starts_with("VmHWM:")) {
      field = &memory.peak_resident_kib;
      peak_seen = true;
    } else if (line.starts_with("VmRSS:")) {
      field = &memory.resident_kib;
    } else if (line.starts_with("RssAnon:")) {
      field = &memory.anonymous_kib;
    } else if (line.starts_with("RssFile:")) {
      field = &memory.file_kib;
    }
    // Every matched prefix contains ':', so find always succeeds; strtoull skips the whitespace
    // after it and stops at " kB", e.g. "VmRSS:\t  123456 kB" gives 123456.
    if (field != nullptr) *field = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
  }
  if (!peak_seen) return fail("no VmHWM line in {}", path);
  return memory;
}

// Binding port 0 lets the kernel choose a port, which getsockname reads back; the socket is then
// closed, so another process may take the port before the server binds it.
Result<int> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return keplo_support::os_error(errno).context("open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // errno is saved before close, which may overwrite it.
  const int error = errno;
  ::close(fd);
  if (!bound) return keplo_support::os_error(error).context("find a free loopback port");
  return static_cast<int>(ntohs(address.sin_port));
}

Result<ServerChild> ServerChild::start(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments,
                                       const std::filesystem::path& log_path) {
  // O_TRUNC empties a log left by an earlier run, so wait_until_serving cannot find a stale ready
  // line.
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) return keplo_support::os_error(errno).context("open server log {}", log_path.string());
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) {
    ::close(log_fd);
    return keplo_support::os_error(errno).context("open /dev/null");
  }
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of texts, which must stay unchanged until execv.
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  // Taken before fork so the child can tell whether it has already been reparented.
  const pid_t parent = ::getpid();
  static constexpr char kExecFailed[] = "plan_route_bench: could not execute the server\n";

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would never come, so the child
    // leaves instead of running unowned.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    // Reached only when execv failed; the message lands in the log because stderr was already
    // redirected, and sizeof - 1 leaves out the terminating NUL.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kExecFailed, sizeof kExecFailed - 1);
    ::_exit(127);
  }
  // Saved before the close calls can change errno; the parent's copies of both descriptors are
  // closed whether or not fork succeeded.
  const int fork_error = errno;
  ::close(log_fd);
  ::close(null_fd);
  if (pid < 0) return keplo_support::os_error(fork_error).context("start {}", program.string());
  return ServerChild(pid, log_path);
}

// Clearing running_ in the source makes its destructor's stop() do nothing, so the server is
// killed only once.
ServerChild::ServerChild(ServerChild&& other) noexcept
    : pid_(other.pid_),
      running_(other.running_),
      log_path_(std::move(other.log_path_)),
      end_(std::move(other.end_)) {
  other.running_ = false;
}

ServerChild::~ServerChild() { stop(); }

void ServerChild::reaped(int status) {
  running_ = false;
  if (WIFEXITED(status)) {
    end_ = fmt::format("exited with status {}", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    end_ = fmt::format("ended by signal {} ({})", WTERMSIG(status), ::strsignal(WTERMSIG(status)));
  } else {
    end_ = "ended";
  }
}

const std::string& ServerChild::ended() {
  if (running_) {
    int status = 0;
    // waitpid returns 0 while the child still runs; once reaped, end_ stays fixed and no further
    // wait is made.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped(status);
  }
  return end_;
}

// Polls every 50 ms and checks the end of the server first, so a crashed server fails at once
// instead of at the deadline.
Result<void> ServerChild::wait_until_serving(const std::string& ready_line, int port,
                                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ready_logged = false;
  while (true) {
    if (!ended().empty()) return fail("the server {} before serving", end_);
    // The log is read only until the ready line has appeared; after that, each round only tries a
    // connection.
    if (!ready_logged) ready_logged = read_text(log_path_).find(ready_line) != std::string::npos;
    if (ready_logged && loopback_accepts(port)) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      // The timeout is reported in whole seconds, truncated: 1500 ms reads as "1 s".
      return fail("the server was not serving on port {} after {} s", port,
                  std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Walks back from the end, counting newlines, and skips a final newline so it does not count as an
// empty last line. For "a\nb\nc\n" with lines = 2 this stops at index 2 and gives "b\nc\n"; with
// fewer lines, or lines = 0, it gives the whole text.
std::string ServerChild::log_tail(std::size_t lines) const {
  const std::string text = read_text(log_path_);
  std::size_t begin = text.size();
  if (begin > 0 && text[begin - 1] == '\n') --begin;
  for (std::size_t seen = 0; begin > 0; --begin) {
    if (text[begin - 1] == '\n' && ++seen == lines) break;
  }
  return text.substr(begin);
}

void ServerChild::stop() {
  if (!running_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Retried only when a signal interrupted the wait; SIGKILL cannot be caught, so the blocking
  // wait ends.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped(status);
}

}  // namespace plan_route_bench

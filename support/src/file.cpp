/*
 * Reads a whole file through POSIX calls in 64 KiB chunks and returns it only if the bytes are
 * valid UTF-8; an open or read failure returns the operating-system error.
 */
#include <keplo_support/file.hpp>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <keplo_support/utf8.hpp>

namespace keplo_support {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      // An interrupted read is retried; errno is saved before `close`, which may change it.
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return os_error(code);
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace keplo_support

#include <tolvane_routing/mapped_file.hpp>

#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane_routing {

keplo_support::Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return keplo_support::os_error(errno).context("Failed to open {}", path.string());
  struct stat metadata {};
  if (::fstat(fd, &metadata) != 0) {
    const int code = errno;
    ::close(fd);
    return keplo_support::os_error(code).context("Failed to read the size of {}", path.string());
  }
  MappedFile file;
  const auto length = static_cast<std::size_t>(metadata.st_size);
  if (length > 0) {
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
      const int code = errno;
      ::close(fd);
      return keplo_support::os_error(code).context("Failed to memory-map {}", path.string());
    }
    file.mapping_ = mapping;
    file.bytes_ = ByteView(static_cast<const std::byte*>(mapping), length);
  }
  ::close(fd);
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)), bytes_(std::exchange(other.bytes_, {})) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    mapping_ = std::exchange(other.mapping_, nullptr);
    bytes_ = std::exchange(other.bytes_, {});
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() {
  if (mapping_ != nullptr) ::munmap(mapping_, bytes_.size());
  mapping_ = nullptr;
  bytes_ = {};
}

}  // namespace tolvane_routing

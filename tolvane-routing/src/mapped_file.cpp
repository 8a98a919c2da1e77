/*
 * Maps a whole file read-only into memory and exposes it as a byte view that the object owns. open
 * tags each failure with the step that failed: opening the descriptor, or any later step (fstat,
 * the length check, mmap). A move hands the mapping over and empties the source, and release
 * unmaps it.
 */
#include <tolvane_routing/mapped_file.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane_routing {

std::expected<MappedFile, MappedFile::Failure> MappedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Failure{Step::open, keplo_support::os_error(errno)});
  // Every failure after a successful open must close the descriptor, and each is reported as a
  // map-step failure.
  const auto failed = [fd](keplo_support::Error error) {
    ::close(fd);
    return std::unexpected(Failure{Step::map, std::move(error)});
  };
  struct stat metadata {};
  if (::fstat(fd, &metadata) != 0) return failed(keplo_support::os_error(errno));
  if (metadata.st_size < 0 || static_cast<std::uint64_t>(metadata.st_size) > SIZE_MAX) {
    return failed(keplo_support::fail("file length {} cannot be mapped", metadata.st_size));
  }
  MappedFile file;
  const auto length = static_cast<std::size_t>(metadata.st_size);
  // POSIX mmap rejects a zero length, so an empty file yields an object with no mapping and an
  // empty view.
  if (length > 0) {
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return failed(keplo_support::os_error(errno));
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

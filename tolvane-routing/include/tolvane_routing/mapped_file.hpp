#pragma once

// A whole file mapped read-only into memory, unmapped when the last owner
// lets go. What it holds is untrusted: readers check every offset they take
// from it against bytes().size() before loading.

#include <expected>
#include <filesystem>

#include <keplo_support/error.hpp>
#include <tolvane_routing/byte_view.hpp>

namespace tolvane_routing {

class MappedFile {
 public:
  // Which step failed, so that each reader words its own message: opening
  // the file, or reading its size and mapping it.
  enum class Step { open, map };
  struct Failure {
    Step step;
    keplo_support::Error error;  // the operating system's reason
  };

  static std::expected<MappedFile, Failure> open(const std::filesystem::path& path);

  // Nothing mapped.
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Empty for an empty file.
  ByteView bytes() const { return bytes_; }

 private:
  void release();

  void* mapping_ = nullptr;
  ByteView bytes_;
};

}  // namespace tolvane_routing

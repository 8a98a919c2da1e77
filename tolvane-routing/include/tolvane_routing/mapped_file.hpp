#pragma once

// A whole file mapped read-only into memory, unmapped when the last owner
// lets go. What it holds is untrusted: readers check every offset they take
// from it against bytes().size() before loading.

#include <filesystem>

#include <keplo_support/error.hpp>
#include <tolvane_routing/byte_view.hpp>

namespace tolvane_routing {

class MappedFile {
 public:
  static keplo_support::Result<MappedFile> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Empty for an empty file.
  ByteView bytes() const { return bytes_; }

 private:
  MappedFile() = default;
  void release();

  void* mapping_ = nullptr;
  ByteView bytes_;
};

}  // namespace tolvane_routing

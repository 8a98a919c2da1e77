#pragma once

// Little-endian, unaligned reads from a byte range whose length is known. The
// checked reads answer none for anything that does not lie wholly inside; the
// `load_*` reads are for offsets that a validation pass has already proven to
// be inside, and assert it in debug builds.

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace tolvane_routing {

static_assert(std::endian::native == std::endian::little, "the file formats are read in place as little-endian");

class ByteView {
 public:
  ByteView() = default;
  ByteView(const std::byte* data, std::uint64_t size) : data_(data), size_(size) {}

  std::uint64_t size() const { return size_; }
  const std::byte* data() const { return data_; }

  // True when [offset, offset + length) lies inside the view, without overflow.
  bool contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  template <typename T>
  T load(std::uint64_t offset) const {
    assert(contains(offset, sizeof(T)));
    T value;
    std::memcpy(&value, data_ + offset, sizeof(T));
    return value;
  }

  template <typename T>
  std::optional<T> read(std::uint64_t offset) const {
    if (!contains(offset, sizeof(T))) return std::nullopt;
    return load<T>(offset);
  }

  std::uint8_t load_u8(std::uint64_t offset) const { return load<std::uint8_t>(offset); }
  std::uint16_t load_u16(std::uint64_t offset) const { return load<std::uint16_t>(offset); }
  std::uint32_t load_u32(std::uint64_t offset) const { return load<std::uint32_t>(offset); }
  std::uint64_t load_u64(std::uint64_t offset) const { return load<std::uint64_t>(offset); }
  std::int64_t load_i64(std::uint64_t offset) const { return load<std::int64_t>(offset); }
  float load_f32(std::uint64_t offset) const { return load<float>(offset); }

  std::optional<std::uint32_t> read_u32(std::uint64_t offset) const { return read<std::uint32_t>(offset); }

  // The bytes [offset, offset + length) as text, or none when they do not fit.
  std::optional<std::string_view> chars(std::uint64_t offset, std::uint64_t length) const {
    if (!contains(offset, length)) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(data_ + offset), static_cast<std::size_t>(length));
  }

  bool has_magic(std::uint64_t offset, std::string_view magic) const {
    const auto text = chars(offset, magic.size());
    return text && *text == magic;
  }

 private:
  const std::byte* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// a + b and a * b that stop at the largest value instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace tolvane_routing

/*
 * Checks that a byte string is well-formed UTF-8, one encoded character at a time, and returns
 * false at the first bad byte; ASCII bytes, NUL included, pass alone.
 */
#include <keplo_support/utf8.hpp>

#include <cstdint>

namespace keplo_support {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t second_min = 0x80;
    std::uint8_t second_max = 0xBF;
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above reach the final else and fail.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_min = 0xA0;  // overlong
      if (lead == 0xED) second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_min = 0x90;  // overlong
      if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Checked before any continuation byte is read, so a sequence cut off at the end fails instead
    // of reading past the view.
    if (bytes.size() - i < length) {
      return false;
    }
    // Only the second byte has a narrowed range; the overlong, surrogate and upper-limit cases
    // above are all decided by it.
    const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
    if (second < second_min || second > second_max) {
      return false;
    }
    for (std::size_t k = 2; k < length; ++k) {
      const auto continuation = static_cast<std::uint8_t>(bytes[i + k]);
      if (continuation < 0x80 || continuation > 0xBF) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

}  // namespace keplo_support

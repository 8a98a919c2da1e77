#include <keplo_support/utf8.hpp>

#include <gtest/gtest.h>

namespace keplo_support {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsEveryMalformedShape) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {""sv, true},
      {"Vaduz"sv, true},
      {"Stra\xC3\x9F" "e \xC2\xB7 \xE2\x80\xA6 \xF0\x9F\x9A\x97"sv, true},
      {"\xF4\x8F\xBF\xBF"sv, true},        // U+10FFFF
      {"\x80"sv, false},                   // lone continuation byte
      {"\xC3"sv, false},                   // truncated sequence
      {"\xC0\xAF"sv, false},               // overlong '/'
      {"\xE0\x80\xAF"sv, false},           // overlong three-byte
      {"\xED\xA0\x80"sv, false},           // UTF-16 surrogate
      {"\xF4\x90\x80\x80"sv, false},       // above U+10FFFF
      {"\xE2\x28\xA1"sv, false},           // bad continuation
      {"\xFF"sv, false},
      {"a\0b"sv, true},                    // NUL is valid UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace keplo_support

#pragma once

#include <filesystem>
#include <string>

#include <keplo_support/error.hpp>

namespace keplo_support {

// The whole file as text; fails with the operating-system error, or with
// "stream did not contain valid UTF-8" when the bytes are not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace keplo_support

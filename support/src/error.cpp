#include <keplo_support/error.hpp>

#include <fmt/ranges.h>

namespace keplo_support {

std::string Error::to_string() const { return fmt::format("{}", fmt::join(chain_, ": ")); }

}  // namespace keplo_support

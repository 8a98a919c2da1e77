/*
 * Renders errors: an operating-system code becomes its system message with the code appended, and
 * an error chain becomes its messages joined by ": ".
 */
#include <keplo_support/error.hpp>

#include <system_error>

#include <fmt/ranges.h>

namespace keplo_support {

Error os_error(int code) {
  return Error::format("{} (os error {})", std::system_category().message(code), code);
}

std::string Error::to_string() const { return fmt::format("{}", fmt::join(chain_, ": ")); }

}  // namespace keplo_support

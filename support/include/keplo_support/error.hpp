#pragma once

// Failures as values. An Error is a chain of messages, outermost context first;
// rendering joins them with ": " so a start-up failure reads from what was being
// done down to the operating system's reason.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace keplo_support {

class [[nodiscard]] Error {
 public:
  explicit Error(std::string cause) { chain_.push_back(std::move(cause)); }

  template <typename... Args>
  static Error format(fmt::format_string<Args...> text, Args&&... args) {
    return Error(fmt::format(text, std::forward<Args>(args)...));
  }

  // Wraps this error in one more context message, which becomes the outermost.
  template <typename... Args>
  Error context(fmt::format_string<Args...> text, Args&&... args) && {
    chain_.insert(chain_.begin(), fmt::format(text, std::forward<Args>(args)...));
    return std::move(*this);
  }

  template <typename... Args>
  Error context(fmt::format_string<Args...> text, Args&&... args) const& {
    return Error(*this).context(text, std::forward<Args>(args)...);
  }

  // Messages from the outermost context down to the root cause.
  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& root_cause() const { return chain_.back(); }

  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(Error error) : std::expected<T, Error>(std::unexpect, std::move(error)) {}
};

// An operating-system error code as a cause: "No such file or directory (os error 2)".
Error os_error(int code);

// Shorthand for returning a failure from a function that returns Result<T>.
template <typename... Args>
Error fail(fmt::format_string<Args...> text, Args&&... args) {
  return Error::format(text, std::forward<Args>(args)...);
}

}  // namespace keplo_support

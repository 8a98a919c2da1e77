#pragma once

// Structured log lines on standard output: timestamp, level, target, message,
// then key=value fields. Targets are module paths (`keplo_router::spine`); the
// filter decides per target which levels are written.

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace spdlog::sinks {
class sink;
}

namespace keplo_support::log {

enum class Level { trace, debug, info, warn, error, off };

std::string_view level_name(Level level);

// One key=value pair of a log line; the value is formatted when the field is built.
struct Field {
  template <typename T>
  Field(std::string_view field_key, const T& field_value)
      : key(field_key), value(fmt::format("{}", field_value)) {}

  std::string_view key;
  std::string value;
};

// Which levels are written for which targets. Directives are separated by
// commas; each is either a level (the default for every target) or
// `target=level`, where the target matches itself and every module below it
// (`keplo_router` covers `keplo_router::spine`). The longest matching target wins.
class Filter {
 public:
  // The filter used when none is given or the given one does not parse.
  static Filter info_default();
  static std::optional<Filter> parse(std::string_view directives);

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };

  Level default_level_ = Level::info;
  std::vector<Directive> directives_;
};

// The filter named by the environment variable `variable`; "info" when unset or unparsable.
Filter filter_from_environment(const char* variable);

// Installs the process-wide filter and sink. Without a sink, lines go to standard
// output; every line is flushed as it is written.
void install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink = nullptr);

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::info, target, message, fields);
}

inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::warn, target, message, fields);
}

// The text after the timestamp of one line, as `write` renders it.
std::string format_event(Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields);

}  // namespace keplo_support::log

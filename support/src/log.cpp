/*
 * Keeps one process-wide logging setup, a level filter plus an spdlog logger, and turns each event
 * into a single text line. install() swaps in a new immutable Installed pair with one atomic
 * store. write() loads whichever pair is current, asks its Filter whether the level and target
 * pass, builds the line with format_event and hands it to spdlog, which adds a UTC timestamp and
 * flushes. Filter::parse reads comma-separated directives: a bare level sets the default, and
 * "target=level" sets a threshold for that target and its "::" sub-paths, with the longest
 * matching target winning.
 */
#include <keplo_support/log.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace keplo_support::log {
namespace {

// Filter and logger travel together so that one atomic load gives write() a matching pair; the
// object is shared as const and is not changed after it is built.
struct Installed {
  Filter filter;
  std::shared_ptr<spdlog::logger> logger;
};

// A null sink means standard output. The logger lets every level through (trace) because Filter
// has already decided, and the pattern only puts a microsecond UTC timestamp ending in Z and a
// space before the prebuilt line.
std::shared_ptr<spdlog::logger> make_logger(std::shared_ptr<spdlog::sinks::sink> sink) {
  if (!sink) {
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  }
  auto logger = std::make_shared<spdlog::logger>("keplo", std::move(sink));
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc));
  logger->set_level(spdlog::level::trace);
  // Supervisors and tests read the log through a pipe: a line must not wait in a buffer.
  logger->flush_on(spdlog::level::trace);
  return logger;
}

// The one piece of process-wide logging state: replaced whole by install(), read
// by every write() without a lock.
std::atomic<std::shared_ptr<const Installed>>& installed() {
  // Initialised on first use to the info filter and a stdout logger, so write() works before any
  // install().
  static std::atomic<std::shared_ptr<const Installed>> state{
      std::make_shared<const Installed>(Installed{Filter::info_default(), make_logger(nullptr)})};
  return state;
}

// Matches without regard to case by OR-ing 0x20 into each input byte, which lowercases ASCII
// letters: "WARN" and "Warn" both give Level::warn. The length must match exactly and no spaces
// are trimmed here; an unknown name gives nullopt.
std::optional<Level> parse_level(std::string_view text) {
  constexpr std::pair<std::string_view, Level> kNames[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::error}, {"off", Level::off},
  };
  for (const auto& [name, level] : kNames) {
    if (text.size() == name.size() &&
        std::equal(text.begin(), text.end(), name.begin(),
                   [](char a, char b) { return (a | 0x20) == b; })) {
      return level;
    }
  }
  return std::nullopt;
}

// Targets may use only ASCII letters, digits, '_', ':' and '-'; a space or '.' in a target makes
// the whole directive list invalid.
bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-';
}

// Covers the target itself and anything below it by whole "::" segments: "keplo_router" covers
// "keplo_router::spine" (rest "::spine") but not "keplo_router_server" (rest "_server").
bool target_covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) {
    return false;
  }
  const std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

// Empty values, spaces, quotes, '=', backslashes and bytes below 0x20 would make key=value
// ambiguous, so such values get quoted.
bool needs_quotes(std::string_view value) {
  if (value.empty()) {
    return true;
  }
  for (const char c : value) {
    if (c == ' ' || c == '"' || c == '=' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      return true;
    }
  }
  return false;
}

// Bare values are copied unchanged. Quoted ones escape the quote, backslash, newline, CR and tab,
// and copy other control bytes raw, so a"b becomes "a\"b".
void append_value(std::string& line, std::string_view value) {
  if (!needs_quotes(value)) {
    line.append(value);
    return;
  }
  line.push_back('"');
  for (const char c : value) {
    switch (c) {
      case '"': line.append("\\\""); break;
      case '\\': line.append("\\\\"); break;
      case '\n': line.append("\\n"); break;
      case '\r': line.append("\\r"); break;
      case '\t': line.append("\\t"); break;
      default: line.push_back(c);
    }
  }
  line.push_back('"');
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
    case Level::off: return "OFF";
  }
  // Reached only for a Level value outside the enumerators.
  return "?";
}

Filter Filter::info_default() { return Filter{}; }

// Splits on commas and trims spaces at both ends of each directive. Empty pieces are skipped, so
// "warn," parses, but a text with no directive at all, such as "" or " , ", is rejected. One bad
// level or target rejects the whole text. A later bare level overrides an earlier one.
std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  bool any = false;
  while (!directives.empty()) {
    const auto comma = directives.find(',');
    std::string_view directive = directives.substr(0, comma);
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (directive.empty()) {
      continue;
    }
    const auto equals = directive.find('=');
    if (equals == std::string_view::npos) {
      const auto level = parse_level(directive);
      if (!level) {
        return std::nullopt;
      }
      filter.default_level_ = *level;
    } else {
      const std::string_view target = directive.substr(0, equals);
      const auto level = parse_level(directive.substr(equals + 1));
      // "a = info" fails twice over: the target "a " holds a space and the level " info" is not
      // trimmed.
      if (target.empty() || !level || !std::all_of(target.begin(), target.end(), is_target_char)) {
        return std::nullopt;
      }
      filter.directives_.push_back({std::string(target), *level});
    }
    any = true;
  }
  if (!any) {
    return std::nullopt;
  }
  return filter;
}

// Starts from the default level and takes the level of the longest directive target that covers
// this target; on equal length the later directive wins because of >=. With
// "warn,keplo_router=info,keplo_router::spine=off", the target keplo_router::spine is covered by
// two directives, and length 19 beats 12, so its threshold is off. Off on either side always
// yields false.
bool Filter::enabled(Level level, std::string_view target) const {
  Level threshold = default_level_;
  std::size_t best_length = 0;
  bool matched = false;
  for (const auto& directive : directives_) {
    if (target_covers(directive.target, target) &&
        (!matched || directive.target.size() >= best_length)) {
      threshold = directive.level;
      best_length = directive.target.size();
      matched = true;
    }
  }
  return level != Level::off && threshold != Level::off && level >= threshold;
}

// An unset variable and text that does not parse, the empty string included, both give the info
// default, so a bad setting never stops the program.
Filter filter_from_environment(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) {
    return Filter::info_default();
  }
  return Filter::parse(text).value_or(Filter::info_default());
}

// Builds the new pair before the single store. A write() that already holds the old pair finishes
// with it, and the old logger lives until its last holder lets it go.
void install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
  installed().store(
      std::make_shared<const Installed>(Installed{std::move(filter), make_logger(std::move(sink))}));
}

std::string format_event(Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields) {
  // "{:>5}" right-aligns the level, so INFO becomes " INFO" and lines up with WARN and ERROR.
  // Field keys are appended without quoting.
  std::string line = fmt::format("{:>5} {}: {}", level_name(level), target, message);
  for (const auto& field : fields) {
    line.push_back(' ');
    line.append(field.key);
    line.push_back('=');
    append_value(line, field.value);
  }
  return line;
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  // One load per event, so the filter and logger used here come from the same install().
  const auto state = installed().load();
  if (!state->filter.enabled(level, target)) {
    return;
  }
  const std::string line = format_event(level, target, message, fields);
  // The finished line goes in as a string with no format arguments, and the test expects braces in
  // it to print unchanged. It is logged at info because the real level is already part of the text
  // and the logger's own gate is set to trace.
  state->logger->log(spdlog::source_loc{}, spdlog::level::info, spdlog::string_view_t(line));
}

}  // namespace keplo_support::log

/*
 * Turns the argument list into a CommandLine. Each argument is either -h/--help, which ends
 * parsing at once, or one of five --name options whose value follows after '=' or comes as the
 * next argument. Three helpers built on std::from_chars check and convert the values, so leading
 * spaces, a leading '+' and trailing text are all refused. A repeated option overwrites the
 * earlier value, and --out must appear unless help was asked for.
 */
#include "cli.hpp"

#include <charconv>
#include <cmath>
#include <optional>

namespace graph_synth {

using keplo_support::fail;
using keplo_support::Result;

namespace {

// Accepts only text that from_chars consumes entirely, so "12x" gives nothing rather than 12; an
// empty string also fails.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Takes a k/K or m/M suffix: "200k" becomes 200 * 1000 = 200000 and "2M" becomes 2000000. A
// lower-case m also means a million.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t scale = 1;
  if (text.ends_with('k') || text.ends_with('K')) {
    scale = 1'000;
  } else if (text.ends_with('M') || text.ends_with('m')) {
    scale = 1'000'000;
  }
  if (scale != 1) text.remove_suffix(1);
  const auto value = parse_number<std::uint64_t>(text);
  // Dividing before multiplying refuses any value whose scaled product would wrap past 64 bits.
  if (!value || *value > UINT64_MAX / scale) return std::nullopt;
  return *value * scale;
}

// from_chars reads "inf" and "nan" for doubles. Refusing them here means later checks, such as > 0
// and the degree ranges, only ever see real numbers.
std::optional<double> parse_finite(std::string_view text) {
  const auto value = parse_number<double>(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

Result<CommandLine> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      line.help = true;
      return line;
    }
    if (!arg.starts_with("--")) return fail("unexpected argument '{}'", arg);
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Splitting at the first '=' lets "--out=a=b" keep "a=b" as the path.
    if (const auto equals = arg.find('='); equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    // The name is checked before any value is taken, so an unknown option fails even when nothing
    // follows it.
    if (name != "--out" && name != "--nodes" && name != "--extent-km" && name != "--seed" &&
        name != "--center") {
      return fail("unknown option '{}'", name);
    }
    // Without '=', the next argument becomes the value even if it starts with "--", and i moves
    // past it.
    if (!value) {
      if (i + 1 >= args.size()) return fail("a value is required for {}", name);
      value = args[++i];
    }
    if (name == "--out") {
      if (value->empty()) return fail("--out needs a path");
      line.output = std::string(*value);
    } else if (name == "--nodes") {
      const auto nodes = parse_count(*value);
      if (!nodes) return fail("--nodes takes a whole number, not '{}'", *value);
      line.options.target_nodes = *nodes;
    } else if (name == "--extent-km") {
      const auto extent = parse_finite(*value);
      if (!extent || *extent <= 0.0) return fail("--extent-km takes a positive number, not '{}'", *value);
      line.options.extent_km = *extent;
    } else if (name == "--seed") {
      const auto seed = parse_number<std::uint64_t>(*value);
      if (!seed) return fail("--seed takes a whole number, not '{}'", *value);
      line.options.seed = *seed;
    } else {
      // A missing comma, or a side that is not a finite number, leaves an empty optional, so one
      // check below covers every bad form. For example, "47.0,9.5" splits into 47.0 and 9.5.
      const auto comma = value->find(',');
      const auto lat = comma == std::string_view::npos ? std::nullopt : parse_finite(value->substr(0, comma));
      const auto lon =
          comma == std::string_view::npos ? std::nullopt : parse_finite(value->substr(comma + 1));
      if (!lat || !lon || std::abs(*lat) > 90.0 || std::abs(*lon) > 180.0) {
        return fail("--center takes LAT,LON in degrees, not '{}'", *value);
      }
      line.options.center_lat = *lat;
      line.options.center_lon = *lon;
    }
  }
  // This point is reached only when help was not requested, since help returns early.
  if (line.output.empty()) return fail("--out is required");
  return line;
}

}  // namespace graph_synth

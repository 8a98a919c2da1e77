/*
 * Turns the simulator's argument list into a CommandLine, or into an error naming the first bad
 * argument. Each option pairs a name with an Assign callback built by a small family of validators
 * (number, positive, non_negative, count, text, lat_lon), which parse the value, check its range
 * and then store it. Options whose meaning depends on other options record into a Seen struct
 * during the scan. Checks after the scan then settle the route source, the planned-route defaults,
 * the detour and the consumption override. Help ends parsing at once and returns what was read so
 * far.
 */
#include <charconv>
#include <cmath>
#include <compute_node_sim/cli.hpp>
#include <functional>
#include <optional>

namespace compute_node_sim {

using keplo_support::Error;
using keplo_support::fail;
using keplo_support::Result;

namespace {

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

// Splits at the first comma, so '59.9,10.7' gives lat 59.9 and lon 10.7. '1,2,3' fails because
// '2,3' is not a whole number, and spaces around either part fail too. Latitude must lie within
// ±90 and longitude within ±180, ends included.
std::optional<LatLon> parse_lat_lon(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto lat = parse_number<double>(text.substr(0, comma));
  const auto lon = parse_number<double>(text.substr(comma + 1));
  if (!lat || !lon || std::abs(*lat) > 90.0 || std::abs(*lon) > 180.0) return std::nullopt;
  return LatLon{*lat, *lon};
}

std::chrono::milliseconds to_ms(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// What one option does with its value; a failure names the option and the value.
using Assign =
    std::function<std::optional<Error>(CommandLine&, std::string_view name, std::string_view value)>;

// A number above `low` (or at it, when low_inclusive) and at most `high`.
Assign number(double low, bool low_inclusive, double high, std::function<void(CommandLine&, double)> set) {
  return [=](CommandLine& line, std::string_view name, std::string_view value) -> std::optional<Error> {
    const auto parsed = parse_number<double>(value);
    // low_inclusive decides whether the bound itself passes: through positive a value of 0 fails,
    // through non_negative it passes.
    if (!parsed || *parsed < low || (!low_inclusive && *parsed == low) || *parsed > high) {
      // Builds the message from the bounds, so --soc=120 reads "--soc takes a number from 0 to
      // 100, not '120'". An infinite high drops the upper part.
      return fail("{} takes a number {} {}{}, not '{}'", name, low_inclusive ? "from" : "above", low,
                  std::isinf(high) ? "" : fmt::format(" to {}", high), value);
    }
    set(line, *parsed);
    return std::nullopt;
  };
}

// Any finite number above zero, with no upper bound in the check or in the message.
Assign positive(std::function<void(CommandLine&, double)> set) {
  return number(0.0, false, INFINITY, std::move(set));
}
// Zero or any finite number above it.
Assign non_negative(std::function<void(CommandLine&, double)> set) {
  return number(0.0, true, INFINITY, std::move(set));
}

// A whole number of at least 1.
Assign count(std::function<void(CommandLine&, std::uint64_t)> set) {
  return [=](CommandLine& line, std::string_view name, std::string_view value) -> std::optional<Error> {
    const auto parsed = parse_number<std::uint64_t>(value);
    // Zero is refused, so a count field still at 0 means the option was not given; publish and
    // is_every treat 0 as switched off.
    if (!parsed || *parsed == 0) return fail("{} takes a whole number of at least 1, not '{}'", name, value);
    set(line, *parsed);
    return std::nullopt;
  };
}

Assign text(std::function<void(CommandLine&, std::string_view)> set) {
  return [=](CommandLine& line, std::string_view name, std::string_view value) -> std::optional<Error> {
    // Refuses an empty value such as --gpx=, so an empty string field still means the option was
    // absent. The route-source count after the scan relies on this.
    if (value.empty()) return fail("{} needs a value", name);
    set(line, value);
    return std::nullopt;
  };
}

// Creates the planned route on first use. Any of --route-from, --route-to, --server or --graph
// therefore makes a planned route one of the route sources.
RouteRequest& planned(CommandLine& line) {
  if (!line.planned) line.planned.emplace();
  return *line.planned;
}

Assign lat_lon(std::function<void(CommandLine&, LatLon)> set) {
  return [=](CommandLine& line, std::string_view name, std::string_view value) -> std::optional<Error> {
    const auto parsed = parse_lat_lon(value);
    if (!parsed) return fail("{} takes LAT,LON in degrees, not '{}'", name, value);
    set(line, *parsed);
    return std::nullopt;
  };
}

struct Option {
  std::string_view name;
  Assign assign;
};

// Set while parsing, checked afterwards.
struct Seen {
  bool from = false, to = false, server = false, graph = false;
  // Values held back until the scan ends, because their checks or their effect depend on other
  // options.
  std::optional<double> connect_timeout_s, detour_at_km, detour_m, detour_length_m, actual_consumption;
};

}  // namespace

Result<CommandLine> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  Seen seen;
  // Lambdas that write into seen capture it by reference; both live only for this call, so the
  // references stay valid while the table is used.
  const Option options[] =
      {
          {"--gpx", text([](CommandLine& l, std::string_view v) { l.gpx = v; })},
          {"--route-json", text([](CommandLine& l, std::string_view v) { l.route_json = v; })},
          {"--route-from", lat_lon([&](CommandLine& l, LatLon p) {
             planned(l).from = p;
             seen.from = true;
           })},
          {"--route-to", lat_lon([&](CommandLine& l, LatLon p) {
             planned(l).to = p;
             seen.to = true;
           })},
          {"--server", text([&](CommandLine& l, std::string_view v) {
             planned(l).server = v;
             seen.server = true;
           })},
          {"--graph", text([&](CommandLine& l, std::string_view v) {
             planned(l).graph = v;
             seen.graph = true;
           })},
          {"--connect-timeout-s", positive([&](CommandLine&, double v) { seen.connect_timeout_s = v; })},
          {"--speed-kmh", positive([](CommandLine& l, double v) { l.drive.speed_kmh = v; })},
          {"--time-scale", positive([](CommandLine& l, double v) { l.drive.time_scale = v; })},
          {"--soc",
           number(0.0, true, 100.0, [](CommandLine& l, double v) { l.drive.start_soc_percent = v; })},
          {"--battery-kwh", positive([](CommandLine& l, double v) { l.drive.battery_kwh = v; })},
          {"--consumption-wh-per-km",
           non_negative([](CommandLine& l, double v) { l.drive.consumption_wh_per_km = v; })},
          {"--actual-consumption-wh-per-km",
           non_negative([&](CommandLine&, double v) { seen.actual_consumption = v; })},
          {"--odometer-km", non_negative([](CommandLine& l, double v) { l.drive.start_odometer_km = v; })},
          {"--gps-hz", number(0.0, false, 1000.0, [](CommandLine& l, double v) { l.streams.gps_hz = v; })},
          {"--telemetry-hz",
           number(0.0, false, 1000.0, [](CommandLine& l, double v) { l.streams.telemetry_hz = v; })},
          {"--gps-noise-m", non_negative([](CommandLine& l, double v) { l.drive.gps_noise_m = v; })},
          {"--detour-at-km", non_negative([&](CommandLine&, double v) { seen.detour_at_km = v; })},
          {"--detour-m", positive([&](CommandLine&, double v) { seen.detour_m = v; })},
          {"--detour-length-m", positive([&](CommandLine&, double v) { seen.detour_length_m = v; })},
          {"--end-after", count([](CommandLine& l, std::uint64_t v) { l.streams.end_after = v; })},
          {"--fail-after", count([](CommandLine& l, std::uint64_t v) { l.streams.fail_after = v; })},
          {"--restart-after", positive([](CommandLine& l, double v) { l.restart_after = to_ms(v); })},
          {"--restart-pause", non_negative([](CommandLine& l, double v) { l.restart_pause = to_ms(v); })},
          {"--no-position-every",
           count([](CommandLine& l, std::uint64_t v) { l.streams.no_position_every = v; })},
          {"--no-soc-every", count([](CommandLine& l, std::uint64_t v) { l.streams.no_soc_every = v; })},
          {"--seed",
           [](CommandLine& l, std::string_view name, std::string_view value) -> std::optional<Error> {
             // Unlike count, zero is a valid seed.
             const auto seed = parse_number<std::uint64_t>(value);
             if (!seed) return fail("{} takes a whole number, not '{}'", name, value);
             l.drive.seed = *seed;
             return std::nullopt;
           }},
          {"--listen", text([](CommandLine& l, std::string_view v) { l.listen = v; })},
          {"--progress-every-s", non_negative([](CommandLine& l, double v) { l.progress_every = to_ms(v); })},
      };

  // Each option takes its value after '=' in the same argument or from the next argument. The next
  // argument is taken whatever it looks like, so '--gpx --verbose' sets gpx to '--verbose'. A
  // repeated option overwrites the earlier value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Help returns before the route checks, so '--help' alone succeeds and the arguments after it
    // are never read.
    if (arg == "-h" || arg == "--help") {
      line.help = true;
      return line;
    }
    if (arg == "--verbose") {
      line.streams.verbose = true;
      continue;
    }
    // Bare words are refused, and so are single-dash forms other than -h.
    if (!arg.starts_with("--")) return fail("unexpected argument '{}'", arg);
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto equals = arg.find('='); equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const Option* option = nullptr;
    // Linear search over the table; the names are distinct, so at most one matches.
    for (const Option& candidate : options) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) return fail("unknown option '{}'", name);
    if (!value) {
      // A last option with no '=' and no following argument.
      if (i + 1 >= args.size()) return fail("a value is required for {}", name);
      value = args[++i];
    }
    // The first failing value ends the parse with its error.
    if (auto problem = option->assign(line, name, *value)) return std::move(*problem);
  }

  // Exactly one route source must be set: a GPX path, a JSON path or a planned route.
  const int sources = (line.gpx.empty() ? 0 : 1) + (line.route_json.empty() ? 0 : 1) + (line.planned ? 1 : 0);
  if (sources == 0)
    return fail("a route is required: --gpx, --route-json or --route-from/--route-to/--graph");
  if (sources > 1) return fail("give one route: --gpx, --route-json or --route-from/--route-to/--graph");
  if (line.planned) {
    if (!seen.from || !seen.to || !seen.graph) {
      return fail("a planned route needs --route-from, --route-to and --graph");
    }
    // Default server when only --route-from, --route-to and --graph were given.
    if (!seen.server) line.planned->server = "127.0.0.1:50052";
    if (seen.connect_timeout_s) {
      // Rounded up to whole seconds: 2.1 gives 3 s, and 0.5 gives 1 s.
      line.planned->connect_timeout =
          std::chrono::ceil<std::chrono::seconds>(std::chrono::duration<double>(*seen.connect_timeout_s));
    }
  }
  // Checked outside the planned block, so a timeout given with a GPX or JSON route fails.
  if (seen.connect_timeout_s && !line.planned) return fail("--connect-timeout-s goes with a planned route");
  // Both or neither: --detour-at-km without --detour-m fails, and so does the reverse.
  if (seen.detour_at_km.has_value() != seen.detour_m.has_value()) {
    return fail("--detour-at-km and --detour-m go together");
  }
  if (seen.detour_length_m && !seen.detour_at_km)
    return fail("--detour-length-m needs --detour-at-km and --detour-m");
  if (seen.detour_at_km) {
    // Converts kilometres to metres, so --detour-at-km=2.5 starts the detour at 2500 m. The length
    // defaults to 1000 m.
    line.drive.detour = DetourPlan{.start_m = *seen.detour_at_km * 1000.0,
                                   .offset_m = *seen.detour_m,
                                   .length_m = seen.detour_length_m.value_or(1000.0)};
  }
  // Applied after the scan, so it wins over --consumption-wh-per-km whatever their order on the
  // line.
  if (seen.actual_consumption) line.drive.consumption_wh_per_km = *seen.actual_consumption;
  return line;
}

}  // namespace compute_node_sim

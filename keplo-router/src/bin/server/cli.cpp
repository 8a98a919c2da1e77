/*
 * Parses the server's command line into a Cli record. One table gives each option its name, value
 * name, environment variable, default and help, and the same table drives the help text and the
 * exported option list. parse_command_line matches each "--name" or "--name=value" against the
 * table and refuses unknown, repeated or malformed arguments with exit code 2 and a usage message.
 * For each value option not given, it then tries the environment twin and then the default text,
 * through the same typed assignment, so those values are checked like command-line ones. Flags
 * take no value and are never read from the environment.
 */
#include "cli.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

namespace keplo_router_server {
namespace {

// The parse failure text, phrased like the rest of the usage errors.
using ParseProblem = std::string;
using Assign = std::optional<ParseProblem> (*)(Cli&, std::string_view);

// Accepts one optional leading '+' followed only by ASCII digits, so "-1", " 7" and "12x" fail in
// the loop before from_chars runs. For example, "+42" gives 42, "+" alone gives the invalid-digit
// text, and a number past Unsigned's maximum gives the too-large text.
template <typename Unsigned>
std::optional<ParseProblem> parse_unsigned(std::string_view text, Unsigned& out) {
  if (text.empty()) return "cannot parse integer from empty string";
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return "invalid digit found in string";
  for (const char c : text) {
    if (c < '0' || c > '9') return "invalid digit found in string";
  }
  // Only digits reach this call, so in practice it fails only on overflow; the end check is a
  // second guard.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec == std::errc::result_out_of_range) return "number too large to fit in target type";
  if (ec != std::errc{} || end != text.data() + text.size()) return "invalid digit found in string";
  return std::nullopt;
}

// from_chars takes no leading '+', so one is stripped here, and a second sign after it ("+-1",
// "++1") is refused. Any text containing '(' is refused, which keeps out the "nan(...)" form that
// from_chars would otherwise accept. For example, "+1.5" gives 1.5.
std::optional<ParseProblem> parse_float(std::string_view text, double& out) {
  std::string_view number = text;
  if (number.starts_with('+')) {
    number.remove_prefix(1);
    if (number.starts_with('-') || number.starts_with('+')) return "invalid float literal";
  }
  if (number.empty() || number.find('(') != std::string_view::npos) return "invalid float literal";
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  // Trailing text such as "1.5x" is refused even when a prefix parsed.
  if (end != number.data() + number.size()) return "invalid float literal";
  if (ec == std::errc::result_out_of_range) {
    // Keep IEEE semantics for overflow and underflow rather than refusing the text.
    out = std::strtod(std::string(number).c_str(), nullptr);
  } else if (ec != std::errc{}) {
    return "invalid float literal";
  }
  return std::nullopt;
}

// Picks the conversion from the member's type at compile time. Text-like members (string, path and
// their optionals) take the text as is, including empty text. double goes through parse_float. Any
// other member must be unsigned, or compilation fails. Each instantiation is a plain function that
// fits the Assign pointer.
template <auto Member>
std::optional<ParseProblem> assign(Cli& cli, std::string_view text) {
  using Field = std::remove_cvref_t<decltype(cli.*Member)>;
  if constexpr (std::is_same_v<Field, std::string> || std::is_same_v<Field, std::filesystem::path> ||
                std::is_same_v<Field, std::optional<std::string>> ||
                std::is_same_v<Field, std::optional<std::filesystem::path>>) {
    cli.*Member = std::string(text);
    return std::nullopt;
  } else if constexpr (std::is_same_v<Field, double>) {
    return parse_float(text, cli.*Member);
  } else {
    static_assert(std::is_unsigned_v<Field>);
    return parse_unsigned(text, cli.*Member);
  }
}

// Ignores its text: a flag can only be switched on, never off.
template <auto Member>
std::optional<ParseProblem> set_flag(Cli& cli, std::string_view) {
  cli.*Member = true;
  return std::nullopt;
}

// An empty value name marks a flag. A flag takes no value, shows without "<...>" in help, and is
// skipped by the environment and default pass.
struct OptionSpec {
  OptionInfo info;
  Assign assign;
  bool is_flag() const { return info.value_name.empty(); }
};

// The one table of options, in help order.
const std::array kOptions = {
    OptionSpec{{"listen", "LISTEN", "KEPLO_ROUTER_LISTEN", "0.0.0.0:50052", ""}, assign<&Cli::listen>},
    OptionSpec{{"gps-max-age-ms", "GPS_MAX_AGE_MS", "KEPLO_ROUTER_GPS_MAX_AGE_MS", "120000", ""},
               assign<&Cli::gps_max_age_ms>},
    OptionSpec{{"can-max-age-ms", "CAN_MAX_AGE_MS", "KEPLO_ROUTER_CAN_MAX_AGE_MS", "300000", ""},
               assign<&Cli::can_max_age_ms>},
    OptionSpec{{"allow-missing-can", "", "", "",
                "Allow requests without `vehicle_can_snapshot_unix_ms` (development only)"},
               set_flag<&Cli::allow_missing_can>},
    OptionSpec{{"distance-only", "", "", "",
                "Use shortest **distance** on corridor + CH instead of default EV energy profile"},
               set_flag<&Cli::distance_only>},
    OptionSpec{{"vehicle-yaml", "VEHICLE_YAML", "KEPLO_ROUTER_VEHICLE_YAML", "",
                "Load [`EvConfig`](tolvane_routing::config::EvConfig) from this YAML file (overrides "
                "`--vehicle-name`)"},
               assign<&Cli::vehicle_yaml>},
    OptionSpec{{"vehicle-name", "VEHICLE_NAME", "KEPLO_ROUTER_VEHICLE_NAME", "",
                "Load `config/vehicles/<name>.yaml` under `--config-dir` (e.g. `city_ev2`)"},
               assign<&Cli::vehicle_name>},
    OptionSpec{{"config-dir", "CONFIG_DIR", "KEPLO_ROUTER_CONFIG_DIR", "config",
                "Base directory for `--vehicle-name` (default: `config` next to cwd)"},
               assign<&Cli::config_dir>},
    OptionSpec{{"spine-global-graph", "SPINE_GLOBAL_GRAPH", "KEPLO_ROUTER_SPINE_GLOBAL_GRAPH", "",
                "Global `global_routing_graph.bin` for spine-first routing (with `--spine-overlay`)"},
               assign<&Cli::spine_global_graph>},
    OptionSpec{{"spine-overlay", "SPINE_OVERLAY", "KEPLO_ROUTER_SPINE_OVERLAY", "",
                "`spine_overlay_v1.bin` from `spine-overlay-build` (with `--spine-global-graph`)"},
               assign<&Cli::spine_overlay>},
    OptionSpec{{"spine-min-trip-km", "SPINE_MIN_TRIP_KM", "KEPLO_ROUTER_SPINE_MIN_TRIP_KM", "80",
                "Minimum great-circle trip length (km) to try spine-first (default 80)"},
               assign<&Cli::spine_min_trip_km>},
    OptionSpec{{"compute-node", "COMPUTE_NODE", "KEPLO_ROUTER_COMPUTE_NODE", "http://127.0.0.1:50051",
                "compute-node gRPC address for GPS + vehicle telemetry subscription"},
               assign<&Cli::compute_node>},
    OptionSpec{{"charger-overlay", "CHARGER_OVERLAY", "KEPLO_ROUTER_CHARGER_OVERLAY", "",
                "`charger-overlay.json` for charge stop planning (optional)"},
               assign<&Cli::charger_overlay>},
    OptionSpec{{"search-landmarks", "SEARCH_LANDMARKS", "KEPLO_ROUTER_SEARCH_LANDMARKS", "",
                "`.landmarks` file from `landmark-build` for this graph and vehicle: steers the route search "
                "(optional)"},
               assign<&Cli::search_landmarks>},
    OptionSpec{{"nav-update-interval-ms", "NAV_UPDATE_INTERVAL_MS", "KEPLO_ROUTER_NAV_UPDATE_INTERVAL_MS", "1000",
                "Cadence of the per-tick HMI ETA update (ms)"},
               assign<&Cli::nav_update_interval_ms>},
    OptionSpec{{"offroute-watchdog-interval-ms", "OFFROUTE_WATCHDOG_INTERVAL_MS",
                "KEPLO_ROUTER_OFFROUTE_WATCHDOG_INTERVAL_MS", "5000", "Cadence of the off-route watchdog (ms)"},
               assign<&Cli::offroute_watchdog_interval_ms>},
    OptionSpec{{"offroute-threshold-m", "OFFROUTE_THRESHOLD_M", "KEPLO_ROUTER_OFFROUTE_THRESHOLD_M", "75",
                "Off-route distance threshold (m)"},
               assign<&Cli::offroute_threshold_m>},
    OptionSpec{{"offroute-debounce-ticks", "OFFROUTE_DEBOUNCE_TICKS", "KEPLO_ROUTER_OFFROUTE_DEBOUNCE_TICKS", "3",
                "Number of consecutive off-route ticks before reroute fires"},
               assign<&Cli::offroute_debounce_ticks>},
    OptionSpec{{"soc-watchdog-interval-ms", "SOC_WATCHDOG_INTERVAL_MS", "KEPLO_ROUTER_SOC_WATCHDOG_INTERVAL_MS",
                "30000", "Cadence of the SOC drift watchdog (ms)"},
               assign<&Cli::soc_watchdog_interval_ms>},
    OptionSpec{{"soc-replan-delta-pct", "SOC_REPLAN_DELTA_PCT", "KEPLO_ROUTER_SOC_REPLAN_DELTA_PCT", "15",
                "Predicted-arrival-SOC drift (% points) that triggers a charge re-plan"},
               assign<&Cli::soc_replan_delta_pct>},
    OptionSpec{{"soc-replan-reserve-margin-pct", "SOC_REPLAN_RESERVE_MARGIN_PCT",
                "KEPLO_ROUTER_SOC_REPLAN_RESERVE_MARGIN_PCT", "5",
                "Margin above the hard reserve below which a re-plan is forced"},
               assign<&Cli::soc_replan_reserve_margin_pct>},
    OptionSpec{{"soc-hard-reserve-pct", "SOC_HARD_RESERVE_PCT", "KEPLO_ROUTER_SOC_HARD_RESERVE_PCT", "5",
                "Hard SOC reserve (%) assumed by the watchdog (matches the planner)"},
               assign<&Cli::soc_hard_reserve_pct>},
};

// Copies the infos out of kOptions once, at static initialisation, so option_table can hand out a
// span without the assign pointers.
const std::array<OptionInfo, kOptions.size()> kOptionInfos = [] {
  std::array<OptionInfo, kOptions.size()> infos{};
  for (std::size_t i = 0; i < kOptions.size(); ++i) infos[i] = kOptions[i].info;
  return infos;
}();

std::string usage_line() { return fmt::format("Usage: {} [OPTIONS]", kProgramName); }

std::string display_name(const OptionSpec& option) {
  return option.is_flag() ? fmt::format("--{}", option.info.name)
                          : fmt::format("--{} <{}>", option.info.name, option.info.value_name);
}

// Exit code 2 with the message, the usage line and a hint; the last field is false here and true
// only for the help exit.
CliExit usage_error(std::string_view message) {
  return {2, fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage_line()), false};
}

// Linear search by exact name with no prefix matching, so "--list" does not find "--listen".
const OptionSpec* find_option(std::string_view name) {
  for (const auto& option : kOptions) {
    if (option.info.name == name) return &option;
  }
  return nullptr;
}

// Wraps a typed parse failure in a usage error that quotes the raw value and the option's display
// form, e.g. "invalid value 'x' for '--gps-max-age-ms <GPS_MAX_AGE_MS>': invalid digit found in
// string".
std::optional<CliExit> apply(const OptionSpec& option, Cli& cli, std::string_view value) {
  if (auto problem = option.assign(cli, value)) {
    return usage_error(fmt::format("invalid value '{}' for '{}': {}", value, display_name(option), *problem));
  }
  return std::nullopt;
}

}  // namespace

std::span<const OptionInfo> option_table() { return kOptionInfos; }

// Reads the live process environment on every lookup rather than a copy taken here; an unset
// variable gives nullopt.
EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// Options appear in table order, and each shows help, env and default lines only when those fields
// are non-empty. "-h, --help" is appended last because it is not a table entry.
std::string help_text() {
  std::string text = fmt::format("{}\n\nOptions:\n", usage_line());
  for (const auto& option : kOptions) {
    text += fmt::format("      {}\n", display_name(option));
    if (!option.info.help.empty()) {
      text += fmt::format("          {}\n", option.info.help);
    }
    if (!option.info.env.empty()) {
      text += fmt::format("          [env: {}=]\n", option.info.env);
    }
    if (!option.info.default_text.empty()) {
      text += fmt::format("          [default: {}]\n", option.info.default_text);
    }
  }
  text += "  -h, --help\n          Print help\n";
  return text;
}

std::variant<Cli, CliExit> parse_command_line(std::span<const std::string> arguments,
                                              const EnvironmentLookup& environment) {
  Cli cli;
  std::array<bool, kOptions.size()> given{};

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Help wins only where it appears: arguments before it have already been checked and may have
    // failed, and arguments after it are never examined.
    if (argument == "--help" || argument == "-h") {
      return CliExit{0, help_text(), true};
    }
    // A bare "--" and any positional argument are refused; there is no end-of-options marker.
    if (!argument.starts_with("--") || argument == "--") {
      return usage_error(fmt::format("unexpected argument '{}' found", argument));
    }
    const std::string_view body = argument.substr(2);
    const auto equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const OptionSpec* option = find_option(name);
    if (option == nullptr) {
      return usage_error(fmt::format("unexpected argument '--{}' found", name));
    }
    // The option's table position indexes `given`, which both refuses repeats and tells the
    // environment pass which options were already set.
    const auto index = static_cast<std::size_t>(option - kOptions.data());
    // A repeat is refused even when its value is the same, and this applies to flags as well.
    if (given[index]) {
      return usage_error(fmt::format("the argument '{}' cannot be used multiple times", display_name(*option)));
    }
    given[index] = true;

    if (option->is_flag()) {
      // A flag given as "--distance-only=true" is refused rather than read as a value.
      if (equals != std::string_view::npos) {
        return usage_error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                       body.substr(equals + 1), display_name(*option)));
      }
      // set_flag cannot fail, so its result is discarded.
      static_cast<void>(option->assign(cli, {}));
      continue;
    }

    std::string_view value;
    if (equals != std::string_view::npos) {
      value = body.substr(equals + 1);
    } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
      value = arguments[++i];
    } else {
      return usage_error(
          fmt::format("a value is required for '{}' but none was supplied", display_name(*option)));
    }
    if (auto failure = apply(*option, cli, value)) return *failure;
  }

  // Not given on the command line: the environment twin, else the default.
  for (std::size_t index = 0; index < kOptions.size(); ++index) {
    const OptionSpec& option = kOptions[index];
    if (given[index] || option.is_flag()) continue;
    if (!option.info.env.empty()) {
      // A variable set to an empty string counts as unset and falls through to the default. A
      // non-empty variable that fails to parse is an error, even when the default would have
      // worked.
      if (const auto value = environment(option.info.env); value && !value->empty()) {
        if (auto failure = apply(option, cli, *value)) return *failure;
        continue;
      }
    }
    // Options with an empty default, such as the vehicle and spine paths, keep the Cli's own
    // initial value.
    if (!option.info.default_text.empty()) {
      if (auto failure = apply(option, cli, option.info.default_text)) return *failure;
    }
  }
  return cli;
}

}  // namespace keplo_router_server

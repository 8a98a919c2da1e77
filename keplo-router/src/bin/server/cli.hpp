#pragma once

// The server's command line: every option, its environment twin, its default
// and its help text live in one table (cli.cpp) that drives parsing, help and
// the README's option table.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace keplo_router_server {

inline constexpr std::string_view kProgramName = "keplo-router-server";

struct Cli {
  std::string listen;
  std::uint64_t gps_max_age_ms = 0;
  std::uint64_t can_max_age_ms = 0;
  bool allow_missing_can = false;
  bool distance_only = false;
  std::optional<std::filesystem::path> vehicle_yaml;
  std::optional<std::string> vehicle_name;
  std::filesystem::path config_dir;
  std::optional<std::filesystem::path> spine_global_graph;
  std::optional<std::filesystem::path> spine_overlay;
  double spine_min_trip_km = 0.0;
  std::string compute_node;
  std::optional<std::filesystem::path> charger_overlay;
  std::optional<std::filesystem::path> search_landmarks;
  std::uint64_t nav_update_interval_ms = 0;
  std::uint64_t offroute_watchdog_interval_ms = 0;
  double offroute_threshold_m = 0.0;
  std::uint32_t offroute_debounce_ticks = 0;
  std::uint64_t soc_watchdog_interval_ms = 0;
  double soc_replan_delta_pct = 0.0;
  double soc_replan_reserve_margin_pct = 0.0;
  double soc_hard_reserve_pct = 0.0;
};

// One row of the option table, as the help and the README show it.
struct OptionInfo {
  std::string_view name;          // without the leading dashes
  std::string_view value_name;    // empty for flags
  std::string_view env;           // empty when the option has no environment twin
  std::string_view default_text;  // empty when absent by default
  std::string_view help;          // empty when the option has none
};

std::span<const OptionInfo> option_table();

// The parser's verdict when it does not yield settings: print `text` to standard
// output (help) or standard error (errors) and exit with `exit_status`.
struct CliExit {
  int exit_status;
  std::string text;
  bool to_stdout;
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

EnvironmentLookup process_environment();

// `arguments` excludes the program name.
std::variant<Cli, CliExit> parse_command_line(std::span<const std::string> arguments,
                                              const EnvironmentLookup& environment);

std::string help_text();

}  // namespace keplo_router_server

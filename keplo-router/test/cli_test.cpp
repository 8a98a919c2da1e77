/*
 * Tests the command-line parser. parse_command_line takes the argument strings and a lookup for
 * environment variables, and returns either a filled Cli or a CliExit that carries an exit status,
 * a target stream and text. The helpers below serve the environment from a map and unwrap the
 * alternative each test expects. The tests cover defaults, precedence between the command line,
 * the environment and defaults, error and help exits, and agreement between option_table, --help
 * and the README's option table.
 */
#include "cli.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keplo_router_server {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

// The lambda captures the map by reference and is only called inside parse_command_line, while the
// map is alive. The std::less<> comparator lets find take the string_view name without building a
// std::string.
std::variant<Cli, CliExit> parse(std::vector<std::string> arguments, Environment environment = {}) {
  return parse_command_line(arguments, [&](std::string_view name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

// On a stopping parse the failure is recorded, and a value-initialised Cli is returned so the test
// runs on and reports its other mismatches.
Cli parse_ok(std::vector<std::string> arguments, Environment environment = {}) {
  auto parsed = parse(std::move(arguments), std::move(environment));
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    ADD_FAILURE() << "parse failed: " << exit->text;
    return {};
  }
  return std::get<Cli>(parsed);
}

// The mirror of parse_ok: a parse that yields a Cli is recorded as a failure and an empty CliExit
// is returned.
CliExit parse_exit(std::vector<std::string> arguments, Environment environment = {}) {
  auto parsed = parse(std::move(arguments), std::move(environment));
  if (!std::holds_alternative<CliExit>(parsed)) {
    ADD_FAILURE() << "expected the parser to stop";
    return {};
  }
  return std::get<CliExit>(parsed);
}

TEST(CommandLine, DefaultsWithoutOptionsOrEnvironment) {
  const Cli cli = parse_ok({});
  EXPECT_EQ(cli.listen, "0.0.0.0:50052");
  EXPECT_EQ(cli.gps_max_age_ms, 120000u);
  EXPECT_EQ(cli.can_max_age_ms, 300000u);
  EXPECT_FALSE(cli.allow_missing_can);
  EXPECT_FALSE(cli.distance_only);
  EXPECT_FALSE(cli.vehicle_yaml.has_value());
  EXPECT_FALSE(cli.vehicle_name.has_value());
  EXPECT_EQ(cli.config_dir, "config");
  EXPECT_FALSE(cli.spine_global_graph.has_value());
  EXPECT_FALSE(cli.spine_overlay.has_value());
  EXPECT_EQ(cli.spine_min_trip_km, 80.0);
  EXPECT_EQ(cli.compute_node, "http://127.0.0.1:50051");
  EXPECT_FALSE(cli.charger_overlay.has_value());
  EXPECT_EQ(cli.nav_update_interval_ms, 1000u);
  EXPECT_EQ(cli.offroute_watchdog_interval_ms, 5000u);
  EXPECT_EQ(cli.offroute_threshold_m, 75.0);
  EXPECT_EQ(cli.offroute_debounce_ticks, 3u);
  EXPECT_EQ(cli.soc_watchdog_interval_ms, 30000u);
  EXPECT_EQ(cli.soc_replan_delta_pct, 15.0);
  EXPECT_EQ(cli.soc_replan_reserve_margin_pct, 5.0);
  EXPECT_EQ(cli.soc_hard_reserve_pct, 5.0);
}

// Mixes "--name value" and "--name=value". "1e2" shows float fields accept an exponent (100).
// 4294967295 is the largest 32-bit value, so the tick count holds it. "--charger-overlay=" gives a
// present but empty path rather than no value, and "+7.5" shows a leading plus is accepted.
TEST(CommandLine, BothValueFormsAndEveryKindOfField) {
  const Cli cli = parse_ok({"--listen", "127.0.0.1:6000", "--gps-max-age-ms=5", "--spine-min-trip-km", "1e2",
                            "--offroute-debounce-ticks=4294967295", "--vehicle-name", "city_ev2",
                            "--charger-overlay=", "--soc-hard-reserve-pct", "+7.5", "--allow-missing-can",
                            "--distance-only"});
  EXPECT_EQ(cli.listen, "127.0.0.1:6000");
  EXPECT_EQ(cli.gps_max_age_ms, 5u);
  EXPECT_EQ(cli.spine_min_trip_km, 100.0);
  EXPECT_EQ(cli.offroute_debounce_ticks, 4294967295u);
  EXPECT_EQ(cli.vehicle_name, "city_ev2");
  EXPECT_EQ(cli.charger_overlay, std::filesystem::path(""));
  EXPECT_EQ(cli.soc_hard_reserve_pct, 7.5);
  EXPECT_TRUE(cli.allow_missing_can);
  EXPECT_TRUE(cli.distance_only);
}

// The CAN variable holds a value that could not be parsed. It causes no error only because the
// command line supplies that option, so the environment value is never read. An invalid variable
// for an option not given on the command line is an error, as the last error case below shows.
TEST(CommandLine, CommandLineBeatsEnvironmentWhichBeatsDefault) {
  const Environment environment = {{"KEPLO_ROUTER_LISTEN", "127.0.0.1:6000"},
                                   {"KEPLO_ROUTER_GPS_MAX_AGE_MS", "42"},
                                   {"KEPLO_ROUTER_SPINE_OVERLAY", "/data/overlay.bin"},
                                   // Not parsed at all: the command line gives this option.
                                   {"KEPLO_ROUTER_CAN_MAX_AGE_MS", "garbage"}};
  const Cli cli = parse_ok({"--listen", "0.0.0.0:7000", "--can-max-age-ms", "9"}, environment);
  EXPECT_EQ(cli.listen, "0.0.0.0:7000");
  EXPECT_EQ(cli.gps_max_age_ms, 42u);
  EXPECT_EQ(cli.can_max_age_ms, 9u);
  EXPECT_EQ(cli.spine_overlay, std::filesystem::path("/data/overlay.bin"));
  EXPECT_EQ(cli.offroute_threshold_m, 75.0);
}

TEST(CommandLine, FlagsHaveNoEnvironmentTwin) {
  // Only the flags' names are set here, with values that would read as true, yet both stay false.
  const Cli cli = parse_ok({}, {{"KEPLO_ROUTER_ALLOW_MISSING_CAN", "true"}, {"KEPLO_ROUTER_DISTANCE_ONLY", "1"}});
  EXPECT_FALSE(cli.allow_missing_can);
  EXPECT_FALSE(cli.distance_only);
}

TEST(CommandLine, ParseErrorsExitWithStatusTwoAndUsageOnStandardError) {
  struct Case {
    std::vector<std::string> arguments;
    Environment environment;
    std::string expected_fragment;
  };
  // Cases that rely on specific rules: "--listen --distance-only" shows a following option is not
  // taken as the value. 18446744073709551616 is 2^64, one past the 64-bit maximum. 4294967296 is
  // 2^32, too large for the tick count. Hex and exponent forms are rejected for integers, and hex
  // floats for float fields. Environment values are validated too and reported under the option's
  // name.
  const std::vector<Case> cases = {
      {{"--bogus", "1"}, {}, "unexpected argument '--bogus'"},
      {{"positional"}, {}, "unexpected argument 'positional'"},
      {{"-x"}, {}, "unexpected argument '-x'"},
      {{"--listen"}, {}, "a value is required for '--listen <LISTEN>'"},
      {{"--listen", "--distance-only"}, {}, "a value is required"},
      {{"--gps-max-age-ms", "-1"}, {}, "invalid value '-1' for '--gps-max-age-ms <GPS_MAX_AGE_MS>'"},
      {{"--gps-max-age-ms=-1"}, {}, "invalid value '-1'"},
      {{"--gps-max-age-ms", "18446744073709551616"}, {}, "number too large"},
      {{"--gps-max-age-ms", "0x10"}, {}, "invalid digit"},
      {{"--gps-max-age-ms", "1e3"}, {}, "invalid digit"},
      {{"--gps-max-age-ms", ""}, {}, "cannot parse integer from empty string"},
      {{"--offroute-debounce-ticks", "4294967296"}, {}, "number too large"},
      {{"--offroute-threshold-m", "fast"}, {}, "invalid float literal"},
      {{"--offroute-threshold-m", "+-1"}, {}, "invalid float literal"},
      {{"--offroute-threshold-m", "0x1p3"}, {}, "invalid float literal"},
      {{"--allow-missing-can=true"}, {}, "unexpected value 'true' for '--allow-missing-can'"},
      {{"--listen", "a:1", "--listen", "b:2"}, {}, "cannot be used multiple times"},
      {{}, {{"KEPLO_ROUTER_GPS_MAX_AGE_MS", "-5"}}, "invalid value '-5' for '--gps-max-age-ms <GPS_MAX_AGE_MS>'"},
  };
  for (const auto& c : cases) {
    const CliExit exit = parse_exit(c.arguments, c.environment);
    EXPECT_EQ(exit.exit_status, 2) << c.expected_fragment;
    EXPECT_FALSE(exit.to_stdout) << c.expected_fragment;
    // Every error carries the usage line as well as its specific message.
    EXPECT_THAT(exit.text, testing::HasSubstr(c.expected_fragment));
    EXPECT_THAT(exit.text, testing::HasSubstr("Usage: keplo-router-server [OPTIONS]"));
  }
}

TEST(CommandLine, HelpGoesToStandardOutputWithStatusZeroEvenAfterOtherOptions) {
  // --help wins even after other valid options, and -h is its short form.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--listen", "1.2.3.4:5", "--help"}}) {
    const CliExit exit = parse_exit(arguments);
    EXPECT_EQ(exit.exit_status, 0);
    EXPECT_TRUE(exit.to_stdout);
    EXPECT_EQ(exit.text, help_text());
  }
}

TEST(CommandLine, HelpListsEveryOptionWithPlaceholderEnvironmentDefaultAndText) {
  const std::string help = help_text();
  for (const OptionInfo& option : option_table()) {
    // Flags are shown bare and valued options with their placeholder, e.g. "--listen <LISTEN>".
    // The trailing "\n" checks that nothing else shares that line.
    const std::string shown = option.value_name.empty()
                                  ? "--" + std::string(option.name)
                                  : "--" + std::string(option.name) + " <" + std::string(option.value_name) + ">";
    EXPECT_THAT(help, testing::HasSubstr(shown + "\n"));
    if (!option.env.empty()) {
      // The environment name is rendered with "=" and no value.
      EXPECT_THAT(help, testing::HasSubstr("[env: " + std::string(option.env) + "=]"));
    }
    if (!option.default_text.empty()) {
      EXPECT_THAT(help, testing::HasSubstr("[default: " + std::string(option.default_text) + "]"));
    }
    if (!option.help.empty()) {
      EXPECT_THAT(help, testing::HasSubstr(std::string(option.help)));
    }
  }
  // Pins the option count, so adding or removing an option fails here until this test and the
  // README are updated.
  EXPECT_EQ(option_table().size(), 22u);
}

// The README documents every option in a table; it must say what --help says.
TEST(CommandLine, ReadmeOptionTableMatchesTheParser) {
  // KEPLO_SOURCE_DIR comes from the build, so the README is read from the source tree whatever the
  // working directory.
  std::ifstream readme(std::string(KEPLO_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme) << "README.md not found";
  std::map<std::string, std::string> rows;
  for (std::string line; std::getline(readme, line);) {
    // For a row starting "| `--listen <LISTEN>` |...", the text between index 3 and the next
    // backtick is "--listen <LISTEN>", and the key is cut at the first space to "--listen". Flags
    // have no space, so the whole cell is the key.
    if (line.starts_with("| `--")) {
      const auto end = line.find('`', 3);
      std::string option = line.substr(3, end - 3);
      rows[option.substr(0, option.find(' '))] = line;
    }
  }
  for (const OptionInfo& option : option_table()) {
    const std::string name = "--" + std::string(option.name);
    ASSERT_TRUE(rows.contains(name)) << name << " is missing from the README";
    const std::string& row = rows[name];
    // An empty environment or default cell is written as an em dash; any other value is in
    // backticks.
    const auto cell = [](std::string_view text) { return text.empty() ? std::string("—") : "`" + std::string(text) + "`"; };
    EXPECT_THAT(row, testing::HasSubstr("| " + cell(option.env) + " |")) << row;
    EXPECT_THAT(row, testing::HasSubstr("| " + cell(option.default_text) + " |")) << row;
    if (!option.help.empty()) {
      EXPECT_THAT(row, testing::HasSubstr(std::string(option.help))) << row;
    }
  }
  // rows is keyed by option name, so equal sizes together with the lookups above mean the README
  // names exactly the parser's options. A duplicated README row would collapse into one key.
  EXPECT_EQ(rows.size(), option_table().size()) << "the README lists options the parser does not know";
}

}  // namespace
}  // namespace keplo_router_server

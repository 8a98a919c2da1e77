/*
 * Checks the command-line parser directly through parse_command_line, then runs the built
 * executable through the shell. The parser cases cover the spaced and the "=" forms of each
 * option, k and M suffixes on node counts, help taking precedence over everything, and the message
 * each malformed line produces; the executable case checks exit statuses 2, 1 and 0, the text on
 * standard error and the size of the written graph.
 */
#include "cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <tolvane_routing/graph.hpp>

namespace graph_synth {
namespace {

// Takes the arguments by value so that brace lists of string literals can be passed straight in.
keplo_support::Result<CommandLine> parse(std::vector<std::string> args) { return parse_command_line(args); }

TEST(GraphSynthCli, ReadsEveryOptionInBothSpellings) {
  struct Case {
    std::vector<std::string> args;
    SynthOptions expected;
    std::string output;
  };
  // The first case leaves every option at its default; "5M" and "200k" read as 5,000,000 and
  // 200,000, and a plain number is taken as it stands.
  const std::vector<Case> cases{
      {{"--out", "g.bin"}, {}, "g.bin"},
      {{"--out=g.bin", "--nodes", "5M", "--extent-km", "1200.5", "--seed", "42", "--center", "-33.9,18.4"},
       {.seed = 42, .target_nodes = 5'000'000, .extent_km = 1200.5, .center_lat = -33.9, .center_lon = 18.4},
       "g.bin"},
      {{"--nodes=200k", "--seed=0", "--extent-km=25", "--center=60,-150", "--out", "x/y.bin"},
       {.seed = 0, .target_nodes = 200'000, .extent_km = 25.0, .center_lat = 60.0, .center_lon = -150.0},
       "x/y.bin"},
      {{"--nodes", "123456", "--out", "a"}, {.target_nodes = 123456}, "a"},
  };
  for (const Case& c : cases) {
    const auto line = parse(c.args);
    ASSERT_TRUE(line) << testing::PrintToString(c.args) << ": " << line.error().to_string();
    EXPECT_FALSE(line->help);
    EXPECT_EQ(line->output, c.output);
    EXPECT_EQ(line->options.seed, c.expected.seed);
    EXPECT_EQ(line->options.target_nodes, c.expected.target_nodes);
    EXPECT_DOUBLE_EQ(line->options.extent_km, c.expected.extent_km);
    EXPECT_DOUBLE_EQ(line->options.center_lat, c.expected.center_lat);
    EXPECT_DOUBLE_EQ(line->options.center_lon, c.expected.center_lon);
  }
}

TEST(GraphSynthCli, DefaultsAreTheDocumentedOnes) {
  const SynthOptions defaults;
  EXPECT_EQ(defaults.target_nodes, 200'000u);
  EXPECT_DOUBLE_EQ(defaults.extent_km, 400.0);
  EXPECT_EQ(defaults.seed, 1u);
  EXPECT_DOUBLE_EQ(defaults.center_lat, 47.0);
  EXPECT_DOUBLE_EQ(defaults.center_lon, 9.5);
}

// -h or --help sets help without --out being given, and still does so when it comes after other
// options.
TEST(GraphSynthCli, HelpNeedsNothingElse) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--nodes", "5", "-h"}}) {
    const auto line = parse(args);
    ASSERT_TRUE(line) << line.error().to_string();
    EXPECT_TRUE(line->help);
  }
}

TEST(GraphSynthCli, RefusesMalformedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string fragment;
  };
  // Each case names a substring the error must contain: an empty line fails on the missing --out,
  // and a latitude of 95 or a trailing character in --center are refused with the same message.
  const std::vector<Case> cases{
      {{}, "--out is required"},
      {{"--nodes", "5000"}, "--out is required"},
      {{"--out"}, "a value is required for --out"},
      {{"--out="}, "--out needs a path"},
      {{"--out", "g", "--nodes", "many"}, "--nodes takes a whole number"},
      {{"--out", "g", "--nodes", "-5"}, "--nodes takes a whole number"},
      {{"--out", "g", "--nodes", "5G"}, "--nodes takes a whole number"},
      {{"--out", "g", "--extent-km", "0"}, "--extent-km takes a positive number"},
      {{"--out", "g", "--extent-km", "inf"}, "--extent-km takes a positive number"},
      {{"--out", "g", "--seed", "-1"}, "--seed takes a whole number"},
      {{"--out", "g", "--center", "47"}, "--center takes LAT,LON"},
      {{"--out", "g", "--center", "95,9"}, "--center takes LAT,LON"},
      {{"--out", "g", "--center", "47,9x"}, "--center takes LAT,LON"},
      {{"--out", "g", "--bogus", "1"}, "unknown option '--bogus'"},
      {{"--out", "g", "stray"}, "unexpected argument 'stray'"},
  };
  for (const Case& c : cases) {
    const auto line = parse(c.args);
    ASSERT_FALSE(line) << testing::PrintToString(c.args);
    EXPECT_THAT(line.error().to_string(), testing::HasSubstr(c.fragment)) << testing::PrintToString(c.args);
  }
}

// Runs the real executable; its exit status and standard error.
std::pair<int, std::string> run_tool(const std::string& arguments, const std::filesystem::path& stderr_file) {
  // The command goes through the shell so that standard error can be redirected into a file; the
  // arguments are pasted in unquoted.
  const std::string command =
      std::string(GRAPH_SYNTH_BINARY) + " " + arguments + " 2>" + stderr_file.string();
  const int status = std::system(command.c_str());
  std::ifstream file(stderr_file);
  std::stringstream text;
  text << file.rdbuf();
  // WEXITSTATUS is meaningful only when the child exited normally, so a death by signal is
  // reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

TEST(GraphSynthCli, ExecutableExitsWithTheDocumentedStatus) {
  std::string pattern = (std::filesystem::temp_directory_path() / "graph-synth-cli-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the new directory's path.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const auto graph_file = dir / "graph.bin";
  const auto errors = dir / "stderr.txt";

  // A missing --out is a usage error: status 2, with the usage text printed after the message.
  const auto [usage_status, usage_text] = run_tool("--nodes 5000", errors);
  EXPECT_EQ(usage_status, 2);
  EXPECT_THAT(usage_text, testing::HasSubstr("--out is required"));
  EXPECT_THAT(usage_text, testing::HasSubstr("Usage: graph-synth"));

  // A node count of 500 is refused by the option checks: status 1, an "Error:" line, and no graph
  // file left behind.
  const auto [failure_status, failure_text] = run_tool("--nodes 500 --out " + graph_file.string(), errors);
  EXPECT_EQ(failure_status, 1);
  EXPECT_THAT(failure_text, testing::StartsWith("Error: the node count must be between"));
  EXPECT_FALSE(std::filesystem::exists(graph_file));

  // A small successful run: each phase's progress is written to standard error, and the node count
  // must land within 10% of the 3000 asked for.
  const auto [status, text] =
      run_tool("--nodes 3000 --extent-km 40 --seed 9 --out " + graph_file.string(), errors);
  EXPECT_EQ(status, 0) << text;
  for (const char* phase :
       {"cities", "streets", "highway network", "elevation", "writing", "main component"}) {
    EXPECT_THAT(text, testing::HasSubstr(phase));
  }
  const auto graph = tolvane_routing::MappedGraph::open(graph_file);
  ASSERT_TRUE(graph) << graph.error().to_string();
  EXPECT_NEAR(static_cast<double>(graph->node_count()), 3000.0, 300.0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace graph_synth

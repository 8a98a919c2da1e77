/*
 * Tests the logging module: which directive texts Filter::parse rejects, how default and
 * per-target levels decide enabled(), the fallback from the environment, the exact key=value line
 * format, and whether write() keeps to an installed filter while timestamping through an ostream
 * sink.
 */
#include <keplo_support/log.hpp>

#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

namespace keplo_support::log {
namespace {

TEST(LogFilter, UnparsableOrEmptyDirectivesAreRejected) {
  // Each text fails for its own reason: an empty list, an unknown bare level, an unknown level
  // after '=', an empty target, one bad directive among good ones, and separators only.
  for (const char* text : {"", "loud", "keplo_router=loud", "=info", "info,bogus", " , "}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << '"' << text << '"';
  }
}

TEST(LogFilter, DefaultLevelAndPerTargetDirectives) {
  const auto filter = Filter::parse("warn,keplo_router=info,keplo_router::spine=off");
  ASSERT_TRUE(filter.has_value());
  struct Case {
    Level level;
    const char* target;
    bool enabled;
  };
  // Targets outside keplo_router fall back to the default warn. keplo_router::grpc_service takes
  // keplo_router's info, and keplo_router::spine is off even for warn.
  const Case cases[] = {
      {Level::info, "tolvane_routing::graph", false},
      {Level::warn, "tolvane_routing::graph", true},
      {Level::info, "keplo_router", true},
      {Level::info, "keplo_router::grpc_service", true},
      {Level::debug, "keplo_router::grpc_service", false},
      {Level::warn, "keplo_router::spine", false},
      // A prefix only covers whole module path segments.
      {Level::info, "keplo_router_server", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.target << ' ' << level_name(c.level);
  }
}

TEST(LogFilter, InfoDefaultWritesInfoAndWarnOnly) {
  const Filter filter = Filter::info_default();
  EXPECT_FALSE(filter.enabled(Level::debug, "keplo_router_server"));
  EXPECT_TRUE(filter.enabled(Level::info, "keplo_router_server"));
  EXPECT_TRUE(filter.enabled(Level::warn, "keplo_router_server"));
}

TEST(LogFilter, EnvironmentFallsBackToInfoWhenUnsetOrUnparsable) {
  ::setenv("KEPLO_LOG_TEST_FILTER", "not a level", 1);
  // The unparsable value falls back to the info default, so debug is off and info is on.
  EXPECT_FALSE(filter_from_environment("KEPLO_LOG_TEST_FILTER").enabled(Level::debug, "x"));
  EXPECT_TRUE(filter_from_environment("KEPLO_LOG_TEST_FILTER").enabled(Level::info, "x"));
  ::setenv("KEPLO_LOG_TEST_FILTER", "debug", 1);
  EXPECT_TRUE(filter_from_environment("KEPLO_LOG_TEST_FILTER").enabled(Level::debug, "x"));
  ::unsetenv("KEPLO_LOG_TEST_FILTER");
  EXPECT_TRUE(filter_from_environment("KEPLO_LOG_TEST_FILTER").enabled(Level::info, "x"));
}

TEST(LogLine, LevelTargetMessageAndFieldsQuotedOnlyWhenNeeded) {
  EXPECT_EQ(format_event(Level::warn, "keplo_router_server", "charger overlay missing",
                         {{"path", "/nonexistent.json"}, {"count", 3}}),
            " WARN keplo_router_server: charger overlay missing path=/nonexistent.json count=3");
  EXPECT_EQ(format_event(Level::info, "t", "m", {{"name", "two words"}, {"empty", ""}, {"q", "a\"b"}}),
            " INFO t: m name=\"two words\" empty=\"\" q=\"a\\\"b\"");
}

TEST(LogLine, WriteHonoursInstalledFilterAndTimestampsEachLine) {
  std::ostringstream out;
  // The ostream sink takes the place of stdout so the test can read what write() produced.
  install(*Filter::parse("warn"), std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  info("keplo_router_server", "hidden");
  warn("keplo_router_server", "shown {} braces stay", {{"k", "v"}});
  // Restoring the default before reading means the process-wide logger no longer refers to the
  // local stream once the test returns.
  install(Filter::info_default());

  const std::string text = out.str();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // 2026-12-12T14:08:01.123456Z  WARN ...
  EXPECT_TRUE(text.size() > 28 && text[4] == '-' && text[10] == 'T' && text[26] == 'Z') << text;
  // The trailing newline is the formatter's line end, and k=v stays unquoted because v needs no
  // quotes.
  EXPECT_NE(text.find(" WARN keplo_router_server: shown {} braces stay k=v\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace keplo_support::log

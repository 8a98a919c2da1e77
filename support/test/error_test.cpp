/*
 * Tests Error and Result. context() wraps an error in a formatted message, to_string() joins the
 * chain outermost first with ": ", and Result<T> holds either a value or an Error made by fail().
 */
#include <keplo_support/error.hpp>

#include <gtest/gtest.h>

namespace keplo_support {
namespace {

// Fails with a formatted message for zero and negative input, so load() has an error to wrap.
Result<int> parse_positive(int value) {
  if (value <= 0) {
    return fail("value {} is not positive", value);
  }
  return value;
}

Result<int> load(int value) {
  auto parsed = parse_positive(value);
  if (!parsed) {
    // Moves the error out of the failed result before adding context; the expected text shows the
    // context placed in front of the cause.
    return std::move(parsed.error()).context("load {}", "vehicle.yaml");
  }
  return *parsed * 2;
}

TEST(Error, ChainRendersOutermostFirstJoinedByColons) {
  const Error error = Error("No such file or directory (os error 2)")
                          .context("Failed to open graph file: {}", "/x.bin")
                          .context("open global graph {}", "/x.bin");
  EXPECT_EQ(error.to_string(),
            "open global graph /x.bin: Failed to open graph file: /x.bin: "
            "No such file or directory (os error 2)");
  EXPECT_EQ(error.chain().size(), 3u);
  EXPECT_EQ(error.root_cause(), "No such file or directory (os error 2)");
}

TEST(Error, ContextOnConstErrorLeavesOriginalUntouched) {
  const Error cause("disk on fire");
  // Called on a const Error, context() returns a new wrapped error; the assertions check that the
  // original text is unchanged.
  const Error wrapped = cause.context("step {}", 3);
  EXPECT_EQ(cause.to_string(), "disk on fire");
  EXPECT_EQ(wrapped.to_string(), "step 3: disk on fire");
}

TEST(Result, CarriesValueOrContextualisedError) {
  const auto good = load(4);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, 8);

  const auto bad = load(-1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "load vehicle.yaml: value -1 is not positive");
}

TEST(Result, VoidResultDefaultsToSuccess) {
  // A value-initialised Result<void> counts as success.
  const Result<void> ok{};
  EXPECT_TRUE(ok.has_value());
  const Result<void> failed = fail("nope");
  EXPECT_EQ(failed.error().to_string(), "nope");
}

}  // namespace
}  // namespace keplo_support

#pragma once

// Matchers for results (tl::expected with an error that has to_string()): success, the value,
// or the failure's display text, each explaining what the result held when it does not match.

#include <string>

#include <gmock/gmock.h>

namespace corvantis::test_support {

// The result holds a value (or, for Result<void>, succeeded).
MATCHER(IsOk, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "fails with \"" << arg.error().to_string() << "\"";
  return false;
}

// The result holds a value that matches `value_matcher`.
MATCHER_P(HasValue, value_matcher, "holds a value that matches") {
  if (!arg.has_value()) {
    *result_listener << "fails with \"" << arg.error().to_string() << "\"";
    return false;
  }
  return ::testing::ExplainMatchResult(value_matcher, *arg, result_listener);
}

// The result failed, and its error's display text is `text`.
MATCHER_P(FailsWithText, text, "fails with \"" + std::string(text) + "\"") {
  if (arg.has_value()) {
    *result_listener << "succeeds";
    return false;
  }
  const std::string actual = arg.error().to_string();
  *result_listener << "fails with \"" << actual << "\"";
  return actual == std::string(text);
}

}  // namespace corvantis::test_support

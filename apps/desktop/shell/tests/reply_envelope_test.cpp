// The reply envelope the page reads: a value as sent, a failure as its text and its kind.

#include "../src/reply_envelope.hpp"

#include <string>

#include <gtest/gtest.h>

#include "corvantis/audio_core/json.hpp"

namespace corvantis::shell {
namespace {

using audio_core::ErrorKind;
using audio_core::JsonValue;

TEST(ReplyEnvelope, ValueOrFailureWithItsKind) {
  const struct {
    bool ok;
    std::string body;
    ErrorKind kind;
    std::string envelope;
  } cases[] = {
      {true, R"({"a":[1,2]})", ErrorKind::Other, R"({"ok":true,"value":{"a":[1,2]}})"},
      {true, "", ErrorKind::Other, R"({"ok":true,"value":null})"},
      {false, "File not found on disk", ErrorKind::SourceMissing,
       R"({"ok":false,"error":"File not found on disk","kind":"SourceMissing"})"},
      {false, "Processing cancelled by user", ErrorKind::CancelledByClose,
       R"({"ok":false,"error":"Processing cancelled by user","kind":"CancelledByClose"})"},
      {false, "Command nope not found", ErrorKind::Other,
       R"({"ok":false,"error":"Command nope not found","kind":"Other"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_envelope(c.ok, c.body, c.kind), c.envelope);
  }
}

// The failure's text is carried exactly, whatever it holds.
TEST(ReplyEnvelope, FailureTextIsCarriedExactly) {
  const std::string text = "I/O error: \"quoted\"\n\ttab \\ and caf\xC3\xA9";
  const JsonValue read = JsonValue::parse(reply_envelope(false, text, ErrorKind::SourceUnreadable));
  EXPECT_EQ(read.at("ok"), false);
  EXPECT_EQ(read.at("error").get<std::string>(), text);
  EXPECT_EQ(read.at("kind").get<std::string>(), "SourceUnreadable");
}

}  // namespace
}  // namespace corvantis::shell

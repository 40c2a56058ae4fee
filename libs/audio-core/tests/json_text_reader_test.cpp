/*
 * Checks the generic field-table reader on a three-field record, with one field for each presence
 * kind, against both object text and array text. Each case goes through read_sample and compares
 * either the read fields or the exact error text. The error's line and column point at the
 * character where reading stopped.
 */
#include "json_text_reader.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace corvantis::audio_core {
namespace {

using Presence = JsonField::Presence;

// A record with one field of each kind of presence the processing plan does not use.
struct Sample {
  // Each default differs from every value the cases write, so a field the reader leaves alone
  // shows up in the result.
  std::int64_t count = 0;
  std::optional<std::string> label = "unset";
  std::optional<double> level = -1.0;
};

JsonResult<Sample> read_sample(std::string_view text) {
  Sample s;
  // Each entry binds a key, its presence rule and a reader that writes into s. That is why s is
  // returned only after read_record_text succeeds.
  const std::array<JsonField, 3> fields{{
      {"count", Presence::Required, read_into(s.count, read_i64)},
      {"label", Presence::Optional, read_into(s.label, read_optional_text)},
      {"level", Presence::OptionalArrayDefault, read_into(s.level, read_optional_f64)},
  }};
  if (auto read = read_record_text(text, "Sample", fields); !read) {
    return tl::make_unexpected(std::move(read.error()));
  }
  return s;
}

TEST(JsonTextReader, OptionalFieldsFollowTheRulesOfParsedValues) {
  // An absent optional key keeps its default, and null clears it. In array form only the trailing
  // OptionalArrayDefault element may be left out, so [1,"a"] reads and [1] fails. In
  // [1,"a",null,4] the error column 12 is the comma after null, where a fourth element would
  // begin.
  const struct {
    const char* text;
    std::optional<std::string> label;  // expected when read
    std::optional<double> level;
    const char* error;  // empty when the text reads
  } cases[] = {
      {.text = R"({"count":1})", .label = "unset", .level = -1.0, .error = ""},
      {.text = R"({"count":1,"label":null,"level":2})", .label = {}, .level = 2.0, .error = ""},
      {.text = R"([1,"a"])", .label = "a", .level = -1.0, .error = ""},
      {.text = R"([1,"a",null])", .label = "a", .level = {}, .error = ""},
      {.text = "[1]",
       .label = {},
       .level = {},
       .error = "invalid length 1, expected struct Sample with 3 elements at line 1 column 3"},
      {.text = R"([1,"a",null,4])",
       .label = {},
       .level = {},
       .error = "trailing characters at line 1 column 12"},
      {.text = R"({"label":"a"})",
       .label = {},
       .level = {},
       .error = "missing field `count` at line 1 column 13"},
      {.text = R"({"count":1.5})",
       .label = {},
       .level = {},
       .error = "invalid type: floating point `1.5`, expected i64 at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto sample = read_sample(c.text);
    if (*c.error != '\0') {
      ASSERT_FALSE(sample);
      EXPECT_EQ(sample.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(sample) << sample.error().message;
    EXPECT_EQ(sample->count, 1);
    EXPECT_EQ(sample->label, c.label);
    EXPECT_EQ(sample->level, c.level);
  }
}

// With no fields, an empty array and an object whose keys are all unknown both read. In [1] the
// reported column 2 is the element itself.
TEST(JsonTextReader, ARecordWithoutFieldsRefusesElements) {
  EXPECT_TRUE(read_record_text("[]", "Empty", {}));
  EXPECT_TRUE(read_record_text(R"({"x":[1]})", "Empty", {}));
  EXPECT_EQ(read_record_text("[1]", "Empty", {}).error().message,
            "trailing characters at line 1 column 2");
}

}  // namespace
}  // namespace corvantis::audio_core

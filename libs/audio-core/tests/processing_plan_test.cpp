/*
 * Tests the processing plan's JSON writer and its readers for text, for a parsed object and for a
 * parsed array. The helpers derive every input from one sample plan by writing it, parsing it,
 * reordering it into an array or dropping keys, so each expected result follows from sample_plan
 * alone. Text errors carry a line and a column counted from 1, and the column usually names the
 * last character read.
 */
#include "corvantis/audio_core/processing_plan.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace corvantis::audio_core {
namespace {

ProcessingPlan sample_plan() {
  ProcessingPlan p;
  p.source_file_id = "file_0123456789ab";
  p.target_lufs = -9.0;
  p.true_peak_ceiling_dbtp = -1.0;
  p.mode = ProcessingMode::MatchTarget;
  p.requested_gain_db = 3.25;
  p.gain_achievable_without_limiting_db = 1.5;
  p.applied_gain_db = 3.25;
  p.shortfall_db = 0.0;
  p.selected_path = ProcessingPath::LossyReencode;
  p.re_encoding_required = true;
  // The quotes and the multi-byte UTF-8 sequence in the path check escaping on write, and check
  // that valid UTF-8 passes the path check.
  p.destination_path = "/music/Out/caf\xc3\xa9 \"live\".mp3";
  p.predicted_output_true_peak_dbtp = -1.0;
  p.warnings = {"Limiter engaged to enforce true-peak ceiling",
                "Lossy audio format will be re-encoded; potential generation loss disclosed"};
  // Both flags are false because a missing flag reads as true. A round trip then shows the flags
  // were really written.
  p.neutralize_replaygain = false;
  p.allow_frame_gain = false;
  return p;
}

// The writer's key order, which the array form follows. sample_array indexes a parsed object with
// these keys.
const char* const kKeys[] = {"sourceFileId",
                             "targetLufs",
                             "truePeakCeilingDbtp",
                             "mode",
                             "requestedGainDb",
                             "gainAchievableWithoutLimitingDb",
                             "appliedGainDb",
                             "shortfallDb",
                             "selectedPath",
                             "reEncodingRequired",
                             "destinationPath",
                             "predictedOutputTruePeakDbtp",
                             "warnings",
                             "neutralizeReplaygain",
                             "allowFrameGain"};

std::string sample_text() {
  // The sample path is valid UTF-8, so the write succeeds and its result may be dereferenced.
  return *processing_plan_to_json(sample_plan());
}

// The sample's values as an array in field order, cut to `length` elements.
JsonValue sample_array(std::size_t length = 15) {
  const auto object = JsonValue::parse(sample_text());
  JsonValue array = JsonValue::array();
  for (std::size_t i = 0; i < length; ++i) {
    // Indexes past the 15 keys are padded with null, so a length of 16 gives one element too many.
    // A shorter length drops trailing fields; for example, sample_array(13) ends at warnings,
    // before both flags.
    array.push_back(i < 15 ? object[kKeys[i]] : JsonValue(nullptr));
  }
  return array;
}

// The sample's object with `key` removed, as text.
std::string without(std::string text, const std::string& key) {
  auto object = JsonValue::parse(text);
  object.erase(key);
  return object.dump();
}

TEST(ProcessingPlanJson, WritesEveryFieldInOrder) {
  // Whole floats are written with a fraction (-9.0, 0.0) and the path's quotes are escaped. Its
  // multi-byte bytes are written as they are.
  EXPECT_EQ(sample_text(),
            "{\"sourceFileId\":\"file_0123456789ab\",\"targetLufs\":-9.0,"
            "\"truePeakCeilingDbtp\":-1.0,\"mode\":\"MatchTarget\",\"requestedGainDb\":3.25,"
            "\"gainAchievableWithoutLimitingDb\":1.5,\"appliedGainDb\":3.25,\"shortfallDb\":0.0,"
            "\"selectedPath\":\"LossyReencode\",\"reEncodingRequired\":true,"
            "\"destinationPath\":\"/music/Out/caf\xc3\xa9 \\\"live\\\".mp3\","
            "\"predictedOutputTruePeakDbtp\":-1.0,"
            "\"warnings\":[\"Limiter engaged to enforce true-peak ceiling\",\"Lossy audio format "
            "will be re-encoded; potential generation loss disclosed\"],"
            "\"neutralizeReplaygain\":false,\"allowFrameGain\":false}");

  auto plan = sample_plan();
  plan.applied_gain_db = std::numeric_limits<double>::quiet_NaN();
  plan.warnings.clear();
  // NaN is written as null and the empty list as []. The expected column of the text error is
  // found by arithmetic: find gives the 0-based index of the n of null, and +4 gives the 1-based
  // column of its final l. If null starts at index 100, it spans columns 101 to 104 and the error
  // reports 104.
  const auto text = *processing_plan_to_json(plan);
  EXPECT_NE(text.find("\"appliedGainDb\":null,"), std::string::npos);
  EXPECT_NE(text.find("\"warnings\":[],"), std::string::npos);
  // A non-finite float cannot be read back by any form.
  EXPECT_EQ(parse_plan_json(text).error().message,
            "invalid type: null, expected f64 at line 1 column " +
                std::to_string(text.find("null,\"shortfallDb\"") + 4));
  EXPECT_FALSE(processing_plan_from_value(JsonValue::parse(text)));
}

TEST(ProcessingPlanJson, PathThatIsNotUtf8FailsAndWritesNothing) {
  auto plan = sample_plan();
  plan.destination_path = "/music/\xff.mp3";
  std::string out = "prefix";
  // out keeps its prior contents, because the writer appends nothing when the path check fails.
  // processing_plan_to_json reports the same error.
  auto written = serialize_processing_plan(out, plan);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(out, "prefix");
  EXPECT_EQ(processing_plan_to_json(plan).error().message,
            "path contains invalid UTF-8 characters");
}

TEST(ProcessingPlanJson, EveryFormReadsBackWhatWasWritten) {
  const auto plan = sample_plan();
  const std::string text = sample_text();
  EXPECT_EQ(*parse_plan_json(text), plan);
  EXPECT_EQ(*processing_plan_from_value(JsonValue::parse(text)), plan);
  // An array built from the sample's own values reads back the same plan. read_processing_plan
  // accepts either form of value, and parse_plan_json accepts either form of text.
  EXPECT_EQ(*processing_plan_from_array(sample_array()), plan);
  EXPECT_EQ(*read_processing_plan(sample_array()), plan);
  EXPECT_EQ(*parse_plan_json(sample_array().dump()), plan);
  // Whitespace anywhere between tokens, and enumerations as one-key objects.
  const std::string spaced = " \r\n\t" + sample_array().dump(2) + " \n\t\r ";
  // All four whitespace characters, placed around and inside the indented dump, are skipped.
  EXPECT_EQ(*parse_plan_json(spaced), plan);
  auto object = JsonValue::parse(text);
  // An enumeration may be a one-key object with a null value. An unknown key is skipped even when
  // it holds nested arrays and objects.
  object["mode"] = {{"MatchTarget", nullptr}};
  object["selectedPath"] = {{"LossyReencode", nullptr}};
  object["unknown"] = {{"nested", {1, 2, {{"x", nullptr}}}}};
  EXPECT_EQ(*processing_plan_from_value(object), plan);
  EXPECT_EQ(*parse_plan_json(object.dump(1)), plan);
  // Escapes, number forms and an integer beyond 64 bits in a float field.
  const auto odd = parse_plan_json(
      "{\"sourceFileId\":\"a\\u00e9\\ud83c\\udfb5\\n\\/\",\"targetLufs\":-9,"
      "\"truePeakCeilingDbtp\":-1e0,\"mode\" : { \"PreserveDynamics\" : null } ,"
      "\"requestedGainDb\":0.5E1,\"gainAchievableWithoutLimitingDb\":1e-400,"
      "\"appliedGainDb\":-0,\"shortfallDb\":18446744073709551616,\"selectedPath\":"
      "\"PcmRewrite\",\"reEncodingRequired\":false,\"destinationPath\":\"/o.wav\","
      "\"predictedOutputTruePeakDbtp\":-0.0,\"warnings\":[]}");
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(odd->source_file_id, "a\xc3\xa9\xf0\x9f\x8e\xb5\n/");
  EXPECT_EQ(odd->target_lufs, -9.0);
  EXPECT_EQ(odd->true_peak_ceiling_dbtp, -1.0);
  EXPECT_EQ(odd->mode, ProcessingMode::PreserveDynamics);
  // Integer text such as -9 is accepted in a float field, and 0.5E1 with a capital exponent reads
  // as 5.
  EXPECT_EQ(odd->requested_gain_db, 5.0);
  // 1e-400 is below the smallest double and reads as 0, unlike 1e999, which fails as out of range.
  EXPECT_EQ(odd->gain_achievable_without_limiting_db, 0.0);
  // This integer is one past the largest unsigned 64-bit value, yet it reads as the nearest double
  // instead of failing.
  EXPECT_EQ(odd->shortfall_db, 18446744073709551616.0);
  // -0.0 keeps its sign, which comparing with == against 0.0 could not show.
  EXPECT_TRUE(std::signbit(odd->predicted_output_true_peak_dbtp));
}

TEST(ProcessingPlanJson, MissingFlagsReadAsTrue) {
  const auto plan_text = sample_text();
  // Both flags are removed here, and each missing flag must read as true.
  const auto no_flags = without(without(plan_text, "neutralizeReplaygain"), "allowFrameGain");
  auto capital_g = JsonValue::parse(no_flags);
  // Keys match case-sensitively, so this key is skipped as unknown and the flag stays at its
  // default of true.
  capital_g["neutralizeReplayGain"] = false;
  auto fourteen = sample_array(14);
  // Index 13 is neutralizeReplaygain, so a 14-element array sets it and leaves allowFrameGain at
  // true.
  fourteen[13] = false;

  const struct {
    const char* name;
    JsonResult<ProcessingPlan> plan;
    bool neutralize;
    bool allow;
  } cases[] = {
      {"object", processing_plan_from_value(JsonValue::parse(no_flags)), true, true},
      {"text object", parse_plan_json(no_flags), true, true},
      {"array of 13", processing_plan_from_array(sample_array(13)), true, true},
      {"text array of 13", parse_plan_json(sample_array(13).dump()), true, true},
      {"array of 14", processing_plan_from_array(fourteen), false, true},
      {"text array of 14", parse_plan_json(fourteen.dump()), false, true},
      {"key with a capital G", processing_plan_from_value(capital_g), true, true},
      {"text key with a capital G", parse_plan_json(capital_g.dump()), true, true},
      {"flags given", parse_plan_json(plan_text), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.plan) << c.plan.error().message;
    EXPECT_EQ(c.plan->neutralize_replaygain, c.neutralize);
    EXPECT_EQ(c.plan->allow_frame_gain, c.allow);
    EXPECT_EQ(c.plan->warnings, sample_plan().warnings);
  }
}

TEST(ProcessingPlanJson, ParsedValueErrors) {
  const auto text = sample_text();
  // Replaces one key's value in a fresh parse of the sample text, leaving every other key valid.
  auto with = [&](const char* key, JsonValue value) {
    auto object = JsonValue::parse(text);
    object[key] = std::move(value);
    return object;
  };
  auto sixteen = sample_array(16);
  // When mode and warnings are both missing, only mode is reported. The value reader names the
  // wrong type for a numeric enum (integer 1), whereas the text reader stops earlier with expected
  // value.
  const struct {
    const char* name;
    JsonValue value;
    const char* error;
  } cases[] = {
      {"null target", with("targetLufs", nullptr), "invalid type: null, expected f64"},
      {"missing target", JsonValue::parse(without(text, "targetLufs")),
       "missing field `targetLufs`"},
      {"missing mode and warnings", JsonValue::parse(without(without(text, "warnings"), "mode")),
       "missing field `mode`"},
      {"number as path", with("destinationPath", 5),
       "invalid type: integer `5`, expected path string"},
      {"lower-case mode", with("mode", "matchTarget"),
       "unknown variant `matchTarget`, expected `PreserveDynamics` or `MatchTarget`"},
      {"mode as a number", with("mode", 1), "invalid type: integer `1`, expected string or map"},
      {"flag as text", with("allowFrameGain", "true"),
       "invalid type: string \"true\", expected a boolean"},
      {"null flag", with("neutralizeReplaygain", nullptr),
       "invalid type: null, expected a boolean"},
      {"warning not a string", with("warnings", {1}),
       "invalid type: integer `1`, expected a string"},
      {"array of 12", sample_array(12),
       "invalid length 12, expected struct ProcessingPlan with 15 elements"},
      {"array of 16", sixteen, "invalid length 16, expected fewer elements in array"},
      {"a string", "plan", "invalid type: string \"plan\", expected struct ProcessingPlan"},
      {"null", nullptr, "invalid type: null, expected struct ProcessingPlan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = read_processing_plan(c.value);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, c.error);
  }
  // A key repeated in the text of a parsed value keeps its last value.
  std::string repeated = text;
  // Inserted at the start, the inserted key is overridden by the original later one, so the plan
  // keeps 3.25. Appended at the end, the inserted 99.5 wins. The parsed value keeps the last
  // occurrence, while the text reader rejects a duplicate.
  repeated.insert(1, "\"appliedGainDb\":99.5,");
  EXPECT_EQ(processing_plan_from_value(JsonValue::parse(repeated))->applied_gain_db, 3.25);
  repeated = text;
  repeated.insert(repeated.size() - 1, ",\"appliedGainDb\":99.5");
  EXPECT_EQ(processing_plan_from_value(JsonValue::parse(repeated))->applied_gain_db, 99.5);
}

TEST(ProcessingPlanJson, TextErrorsCarryTheirPosition) {
  const std::string text = sample_text();
  const std::string head = text.substr(0, text.size() - 1);  // without the closing brace
  std::string deep = "{\"x\":";
  // 200 brackets exceed the recursion limit. The error column 133 falls on the 128th bracket,
  // after the five characters of {"x":.
  for (int i = 0; i < 200; ++i) deep += "[";
  // For the repeated key, head.size()+1 is the comma and +2 the key's opening quote. Its 13
  // letters end at +15, so the closing quote at +16 is reported. For sixteen elements, the
  // 15-element dump's length n lands on the comma that stands where that dump's closing bracket
  // was. In {"mode":{"MatchTarget":0}} the 0 sits at column 24.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"repeated key", head + ",\"appliedGainDb\":1.0}",
       "duplicate field `appliedGainDb` at line 1 column " + std::to_string(head.size() + 16)},
      {"trailing character", text + " x",
       "trailing characters at line 1 column " + std::to_string(text.size() + 2)},
      {"second plan", text + text,
       "trailing characters at line 1 column " + std::to_string(text.size() + 1)},
      {"sixteen elements", sample_array(16).dump(),
       "trailing characters at line 1 column " + std::to_string(sample_array(15).dump().size())},
      {"twelve elements", sample_array(12).dump(),
       "invalid length 12, expected struct ProcessingPlan with 15 elements at line 1 column " +
           std::to_string(sample_array(12).dump().size())},
      {"empty", "", "EOF while parsing a value at line 1 column 1"},
      {"blank", " \n ", "EOF while parsing a value at line 2 column 2"},
      {"a number", "\n  42",
       "invalid type: integer `42`, expected struct ProcessingPlan at line 2 "
       "column 4"},
      {"a word", "plan", "expected value at line 1 column 1"},
      {"cut short", head,
       "EOF while parsing an object at line 1 column " + std::to_string(head.size() + 1)},
      {"missing field", "{\n\"sourceFileId\": \"a\"\n}",
       "missing field `targetLufs` at line 3 column 1"},
      {"null target", "{\"targetLufs\":null}",
       "invalid type: null, expected f64 at line 1 column 18"},
      {"enum with a value", "{\"mode\":{\"MatchTarget\":0}}",
       "invalid type: integer `0`, expected unit at line 1 column 24"},
      {"enum as a number", "{\"mode\":1}", "expected value at line 1 column 9"},
      {"enum with two keys", "{\"mode\":{\"MatchTarget\":null,\"PreserveDynamics\":null}}",
       "expected `}` at line 1 column 28"},
      {"empty enum object", "{\"mode\":{}}", "key must be a string at line 1 column 10"},
      {"unknown enum name", "{\"selectedPath\":\"Lossy\"}",
       "unknown variant `Lossy`, expected one of `PcmRewrite`, `LosslessReencode`, "
       "`LossyFrameGain`, `LossyReencode` at line 1 column 23"},
      {"missing colon", "{\"mode\" \"MatchTarget\"}", "expected `:` at line 1 column 9"},
      {"trailing comma", "{\"targetLufs\":1,}", "trailing comma at line 1 column 17"},
      {"bad literal", "{\"allowFrameGain\":tru}", "expected ident at line 1 column 22"},
      {"bad number", "{\"targetLufs\":-}", "invalid number at line 1 column 16"},
      {"leading zero", "{\"targetLufs\":01}", "expected `,` or `}` at line 1 column 16"},
      {"huge number", "{\"targetLufs\":1e999}", "number out of range at line 1 column 20"},
      {"bad escape", "{\"sourceFileId\":\"\\x\"}", "invalid escape at line 1 column 19"},
      {"control character", "{\"sourceFileId\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19"},
      {"lone surrogate", "{\"sourceFileId\":\"\\ud800x\"}",
       "lone leading surrogate in hex escape at line 1 column 24"},
      {"invalid UTF-8", "{\"sourceFileId\":\"\xff\"}",
       "invalid unicode code point at line 1 column 17"},
      {"nesting too deep", deep, "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = parse_plan_json(c.text);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, c.error);
  }
}

}  // namespace
}  // namespace corvantis::audio_core

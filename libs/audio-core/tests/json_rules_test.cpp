/*
 * Tests the JSON rules shared by the records: how doubles and strings are written, that written
 * paths must be UTF-8, what each scalar and enumeration reader accepts and the exact error text it
 * gives otherwise, that error kinds round trip by name, and how AnalysisResult is written and read
 * in its object and positional array forms. Most tests are tables of input and expected result,
 * and error messages are compared as whole strings, so a change to any wording breaks them.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/json.hpp"

namespace corvantis::audio_core {
namespace {

JsonValue parse(const char* text) {
  return JsonValue::parse(text);
}

// Doubles always keep a decimal point or exponent, so 14.0 is not read back as the integer 14, and
// the sign of zero survives; NaN and both infinities become null.
TEST(JsonWriter, NumbersKeepAPointAndNonFiniteIsNull) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {14.0, "14.0"},
      {-14.25, "-14.25"},
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_f64(c.value), c.text) << c.value;
  }
}

// The written text must parse back to the identical double, including the smallest subnormal, the
// largest double and an integer above 2^53.
TEST(JsonWriter, ShortestFormReadsBackExactly) {
  for (double value : {0.1, 1.0 / 3.0, -23.456789012345678, 5e-324, 1.7976931348623157e308,
                       123456789012345678.0}) {
    const auto text = format_json_f64(value);
    EXPECT_EQ(JsonValue::parse(text).get<double>(), value) << text;
  }
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  write_json_string(out, std::string("a\"b\\c\b\t\n\f\r\x1f/\xc3\xa9", 14));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u001f/\xc3\xa9\"");
}

TEST(JsonWriter, PathMustBeUtf8) {
  std::string out;
  JsonObjectWriter w(out);
  // A path with the two-byte é is accepted; one with the byte 0xFF, which cannot start a UTF-8
  // sequence, is refused.
  EXPECT_TRUE(w.path("path", "/music/caf\xc3\xa9.flac"));
  auto bad = w.path("other", "/music/\xff.flac");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
}

// Each case names a reader by type; a null error means the read must succeed. Floating-point text
// is refused by integer readers even when integral, 1e3 being reported as 1000.0, while f64
// accepts an integer; the u32, u16 and i32 bounds are probed one past their limits, with
// -2147483648 still accepted as i32.
TEST(JsonReader, ValueRules) {
  const struct {
    const char* json;
    const char* type;
    const char* error;  // nullptr when the read succeeds
  } cases[] = {
      {"5", "u64", nullptr},
      {"5.0", "u64", "invalid type: floating point `5.0`, expected u64"},
      {"1e3", "u64", "invalid type: floating point `1000.0`, expected u64"},
      {"-1", "u64", "invalid value: integer `-1`, expected u64"},
      {"4294967296", "u32", "invalid value: integer `4294967296`, expected u32"},
      {"65536", "u16", "invalid value: integer `65536`, expected u16"},
      {"\"5\"", "u16", "invalid type: string \"5\", expected u16"},
      {"-2147483649", "i32", "invalid value: integer `-2147483649`, expected i32"},
      {"-2147483648", "i32", nullptr},
      {"null", "f64", "invalid type: null, expected f64"},
      {"5", "f64", nullptr},
      {"null", "bool", "invalid type: null, expected a boolean"},
      {"1", "text", "invalid type: integer `1`, expected a string"},
      {"[\"a\", 1]", "texts", "invalid type: integer `1`, expected a string"},
      {"{}", "texts", "invalid type: map, expected a sequence"},
      {"[]", "path", "invalid type: sequence, expected path string"},
  };
  for (const auto& c : cases) {
    const auto value = parse(c.json);
    std::optional<JsonError> error;
    const std::string type = c.type;
    // Only the error is kept, so one lambda serves readers of every result type.
    auto capture = [&](const auto& result) {
      if (!result) error = result.error();
    };
    if (type == "u64") capture(read_u64(value));
    if (type == "u32") capture(read_u32(value));
    if (type == "u16") capture(read_u16(value));
    if (type == "i32") capture(read_i32(value));
    if (type == "f64") capture(read_f64(value));
    if (type == "bool") capture(read_bool(value));
    if (type == "text") capture(read_text(value));
    if (type == "texts") capture(read_texts(value));
    if (type == "path") capture(read_path(value));
    if (c.error == nullptr) {
      // The streamed message is evaluated only when the expectation fails, which means error then
      // holds a value.
      EXPECT_FALSE(error) << c.json << " as " << c.type << ": " << error->message;
    } else {
      ASSERT_TRUE(error) << c.json << " as " << c.type;
      EXPECT_EQ(error->message, c.error);
    }
  }
  EXPECT_EQ(*read_f64(parse("5")), 5.0);
  // 2^64 - 1 is the largest u64 that reads; one more fails.
  EXPECT_EQ(*read_u64(parse("18446744073709551615")), 18446744073709551615ull);
  EXPECT_FALSE(read_u64(parse("18446744073709551616")));
  // "-0" is the integer zero, so it reads as 0; "-0.0" is a floating-point number.
  EXPECT_EQ(*read_u64(parse("-0")), 0u);
  EXPECT_EQ(read_u16(parse("-0.0")).error().message,
            "invalid type: floating point `-0.0`, expected u16");
  // Values built in code rather than parsed keep small integers in the signed form.
  EXPECT_EQ(*read_u32(JsonValue(std::int64_t{7})), 7u);
  // A negative signed value is still range-checked against u32.
  EXPECT_EQ(read_u32(JsonValue(std::int64_t{-7})).error().message,
            "invalid value: integer `-7`, expected u32");
}

// A mode reads from its name as a string or from a map with exactly that one key and a null value;
// names are case-sensitive, and the error lists the variants, with "or" for two and "one of" for
// more.
TEST(JsonReader, Enumerations) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {"\"MatchTarget\"", nullptr},
      {"{\"MatchTarget\": null}", nullptr},
      {"{\"MatchTarget\": 0}", "invalid type: integer `0`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"{\"MatchTarget\": null, \"PreserveDynamics\": null}",
       "invalid value: map, expected map with a single key"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"\"matchtarget\"",
       "unknown variant `matchtarget`, expected `PreserveDynamics` or `MatchTarget`"},
  };
  for (const auto& c : cases) {
    auto mode = processing_mode_from_value(parse(c.json));
    if (c.error == nullptr) {
      ASSERT_TRUE(mode) << c.json;
      EXPECT_EQ(*mode, ProcessingMode::MatchTarget);
    } else {
      ASSERT_FALSE(mode) << c.json;
      EXPECT_EQ(mode.error().message, c.error);
    }
  }
  auto path = processing_path_from_value(parse("\"Lossy\""));
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message,
            "unknown variant `Lossy`, expected one of `PcmRewrite`, `LosslessReencode`, "
            "`LossyFrameGain`, `LossyReencode`");
  EXPECT_EQ(*check_status_from_value(parse("\"NotChecked\"")), CheckStatus::NotChecked);
  // Import phases print in lower case, unlike error kinds, which keep their exact names.
  EXPECT_EQ(to_string(ImportPhase::Reading), "reading");
}

// A failure's kind travels and is stored as its exact name; every name reads back as its kind.
TEST(JsonEnums, ErrorKindNamesReadBackExactly) {
  // Each index of kErrorKindNames is cast to an ErrorKind, so the enum's values are taken to run
  // from 0 in the names' order; every kind is checked both by name lookup and through written
  // JSON.
  for (std::size_t i = 0; i < kErrorKindNames.size(); ++i) {
    const auto kind = static_cast<ErrorKind>(i);
    EXPECT_EQ(error_kind_named(to_string(kind)), kind);
    std::string written;
    write_json_enum(written, kind);
    EXPECT_EQ(*error_kind_from_value(JsonValue::parse(written)), kind) << written;
  }
  EXPECT_EQ(to_string(ErrorKind::SourceMissing), "SourceMissing");
  EXPECT_EQ(to_string(ErrorKind::Other), "Other");
  // Lookup is exact: a different case, an inner space or a trailing space gives no kind.
  for (const char* name : {"sourcemissing", "Source Missing", "", "Other "}) {
    EXPECT_EQ(error_kind_named(name), std::nullopt) << name;
  }
}

// All fields are given values here except the silent flag and the unfloored percentile.
AnalysisResult sample_result() {
  AnalysisResult r;
  r.schema_version = "1.0.0";
  r.algorithm_id = "itu-r-bs1770-4-dj-v1";
  r.source_fingerprint = std::string(64, 'a');
  r.analyzed_timestamp_utc = 1700000000;
  r.integrated_lufs = -9.5;
  r.short_term_max_lufs = -6.0;
  r.short_term_percentile_lufs = -8.25;
  r.representative_dj_lufs = -8.25;
  r.sample_peak_dbfs = -0.3;
  r.true_peak_dbtp = 0.12;
  r.warnings = {"INTER_SAMPLE_PEAKS_DETECTED"};
  r.analyzer_version = "corvantis-analyzer 1.4.1";
  return r;
}

TEST(AnalysisResultJson, WritesEveryKeyInOrder) {
  auto r = sample_result();
  // An absent value and a NaN are both written as null, and every key is written, in a fixed
  // order, with the unfloored percentile last.
  r.integrated_lufs.reset();
  r.true_peak_dbtp = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(*analysis_result_to_json(r),
            "{\"schemaVersion\":\"1.0.0\",\"algorithmId\":\"itu-r-bs1770-4-dj-v1\","
            "\"sourceFingerprint\":\"" +
                std::string(64, 'a') +
                "\",\"analyzedTimestampUtc\":1700000000,\"integratedLufs\":null,"
                "\"shortTermMaxLufs\":-6.0,\"shortTermPercentileLufs\":-8.25,"
                "\"representativeDjLufs\":-8.25,\"samplePeakDbfs\":-0.3,\"truePeakDbtp\":null,"
                "\"isSilentOrInsufficient\":false,\"warnings\":[\"INTER_SAMPLE_PEAKS_DETECTED\"],"
                "\"analyzerVersion\":\"corvantis-analyzer 1.4.1\","
                "\"shortTermPercentileUnflooredLufs\":null}");
}

TEST(AnalysisResultJson, RoundTripsThroughBothForms) {
  const auto r = sample_result();
  const auto object = JsonValue::parse(*analysis_result_to_json(r));
  EXPECT_EQ(*analysis_result_from_value(object), r);
  // The array form is positional: the object's values are copied in key order, leaving out the
  // unfloored percentile.
  JsonValue array = JsonValue::array();
  for (const char* key :
       {"schemaVersion", "algorithmId", "sourceFingerprint", "analyzedTimestampUtc",
        "integratedLufs", "shortTermMaxLufs", "shortTermPercentileLufs", "representativeDjLufs",
        "samplePeakDbfs", "truePeakDbtp", "isSilentOrInsufficient", "warnings",
        "analyzerVersion"}) {
    array.push_back(object[key]);
  }
  // Records written before the unfloored percentile existed end at the analyzer version.
  EXPECT_EQ(*analysis_result_from_array(array), r);
  // A fourteenth element fills the unfloored percentile, and that record also round trips through
  // the object form.
  JsonValue quiet = array;
  quiet.push_back(-43.88);
  AnalysisResult quiet_result = r;
  quiet_result.short_term_percentile_unfloored_lufs = -43.88;
  EXPECT_EQ(*analysis_result_from_array(quiet), quiet_result);
  EXPECT_EQ(*analysis_result_from_value(JsonValue::parse(*analysis_result_to_json(quiet_result))),
            quiet_result);

  // Twelve elements are too few and fifteen too many; the first error names the full count of 14.
  JsonValue shorter = array;
  shorter.erase(shorter.size() - 1);
  EXPECT_EQ(read_analysis_result(shorter).error().message,
            "invalid length 12, expected struct AnalysisResult with 14 elements");
  JsonValue longer = quiet;
  longer.push_back(nullptr);
  EXPECT_EQ(read_analysis_result(longer).error().message,
            "invalid length 15, expected fewer elements in array");
  // A string is neither form, so the record itself is reported.
  EXPECT_EQ(read_analysis_result(parse("\"x\"")).error().message,
            "invalid type: string \"x\", expected struct AnalysisResult");
}

TEST(AnalysisResultJson, ObjectFormRules) {
  // Only required keys plus a wrongly capitalised IntegratedLufs and an unknown key: both are
  // ignored rather than refused, and the missing optional number is written back as null.
  const char* required_only =
      R"({"schemaVersion":"2.0","algorithmId":"other","sourceFingerprint":"",
          "analyzedTimestampUtc":0,"isSilentOrInsufficient":true,"warnings":[],
          "analyzerVersion":"x","IntegratedLufs":-3,"extra":{"a":[1,2]}})";
  auto r = analysis_result_from_value(parse(required_only));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->integrated_lufs);
  EXPECT_EQ(r->schema_version, "2.0");
  EXPECT_NE(analysis_result_to_json(*r)->find("\"integratedLufs\":null"), std::string::npos);

  // Each case breaks one rule. The first also lacks analyzerVersion, yet only algorithmId is
  // reported; timestamps must be non-negative integers, the flag cannot be null, and warnings is
  // required.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"schemaVersion":"1","sourceFingerprint":"","analyzedTimestampUtc":0,
           "isSilentOrInsufficient":true,"warnings":[]})",
       "missing field `algorithmId`"},
      {R"({"schemaVersion":"1","algorithmId":"a","sourceFingerprint":"",
           "analyzedTimestampUtc":1.0,"isSilentOrInsufficient":true,"warnings":[],
           "analyzerVersion":"x"})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"schemaVersion":"1","algorithmId":"a","sourceFingerprint":"",
           "analyzedTimestampUtc":-5,"isSilentOrInsufficient":true,"warnings":[],
           "analyzerVersion":"x"})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"schemaVersion":"1","algorithmId":"a","sourceFingerprint":"",
           "analyzedTimestampUtc":5,"isSilentOrInsufficient":null,"warnings":[],
           "analyzerVersion":"x"})",
       "invalid type: null, expected a boolean"},
      {R"({"schemaVersion":"1","algorithmId":"a","sourceFingerprint":"",
           "analyzedTimestampUtc":5,"isSilentOrInsufficient":false,"analyzerVersion":"x"})",
       "missing field `warnings`"},
  };
  for (const auto& c : cases) {
    auto read = analysis_result_from_value(parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().message, c.error);
  }

  // An integer is accepted where a double is expected, an explicit null reads as absent, and a
  // repeated key keeps its last value.
  auto integer = analysis_result_from_value(parse(
      R"({"schemaVersion":"1","algorithmId":"a","sourceFingerprint":"","analyzedTimestampUtc":5,
          "integratedLufs":-14,"truePeakDbtp":null,"isSilentOrInsufficient":false,
          "warnings":[],"analyzerVersion":"x","schemaVersion":"last"})"));
  ASSERT_TRUE(integer);
  EXPECT_EQ(integer->integrated_lufs, -14.0);
  EXPECT_FALSE(integer->true_peak_dbtp);
  EXPECT_EQ(integer->schema_version, "last");
}

}  // namespace
}  // namespace corvantis::audio_core

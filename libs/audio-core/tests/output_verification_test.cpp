/*
 * Tests writing and reading the verification record as JSON. It covers the writer's exact key
 * order and null handling, round trips through the object form, the array form and the optional
 * wrapper, and the exact reader error for each kind of bad input. Every case starts from the fully
 * populated record built by sample() and changes one thing.
 */
#include <limits>

#include <gtest/gtest.h>

#include "corvantis/audio_core/output_verification.hpp"

namespace corvantis::audio_core {
namespace {

// The writer's key order. The tests index a parsed object with these keys to build the array form,
// so this order must match the record's field order.
constexpr const char* kKeys[] = {"sourceFingerprint",
                                 "outputFingerprint",
                                 "actualProcessingMethod",
                                 "outputIntegratedLufs",
                                 "outputRepresentativeDjLufs",
                                 "outputSamplePeakDbfs",
                                 "outputTruePeakDbtp",
                                 "targetDifferenceDb",
                                 "peakCeilingCompliant",
                                 "metadataVerified",
                                 "sampleDurationSource",
                                 "sampleDurationOutput",
                                 "sampleAlignmentMatch",
                                 "outputDecodable",
                                 "frameCountMatch",
                                 "metadataPreservation",
                                 "timingAlignment",
                                 "truePeakCompliant",
                                 "targetDeviationCompliant",
                                 "verificationStatus",
                                 "warnings",
                                 "engineVersion"};

// Every field is set and all four CheckStatus names appear, so one round trip checks each field
// and each variant name. The statuses need not agree with each other for these tests.
OutputVerification sample() {
  OutputVerification v;
  v.source_fingerprint = std::string(64, 'a');
  v.output_fingerprint = std::string(64, 'b');
  v.actual_processing_method = "PcmGainWithTruePeakLimiter";
  v.output_integrated_lufs = -14.02;
  v.output_representative_dj_lufs = -13.99;
  v.output_sample_peak_dbfs = -1.5;
  v.output_true_peak_dbtp = -1.01;
  v.target_difference_db = 0.01;
  v.peak_ceiling_compliant = true;
  v.metadata_verified = true;
  v.sample_duration_source = 441000;
  v.sample_duration_output = 441000;
  v.sample_alignment_match = true;
  v.output_decodable = CheckStatus::Passed;
  v.frame_count_match = CheckStatus::Passed;
  v.metadata_preservation = CheckStatus::PassedWithWarnings;
  v.timing_alignment = CheckStatus::NotChecked;
  v.true_peak_compliant = CheckStatus::Passed;
  v.target_deviation_compliant = CheckStatus::Failed;
  v.verification_status = VerificationStatus::PassedWithWarnings;
  // The quote in the second warning checks that strings are escaped on write.
  v.warnings = {"LIMITER_ENGAGED", "tag \"x\" lost"};
  v.engine_version = std::string(kEngineVersion);
  return v;
}

TEST(OutputVerificationJson, WritesEveryKeyInOrder) {
  auto v = sample();
  // An empty optional, infinity and NaN are all written as null, as the expected text shows.
  v.output_integrated_lufs.reset();
  v.output_true_peak_dbtp = std::numeric_limits<double>::infinity();
  v.target_difference_db = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(output_verification_to_json(v),
            "{\"sourceFingerprint\":\"" + std::string(64, 'a') + "\",\"outputFingerprint\":\"" +
                std::string(64, 'b') +
                "\",\"actualProcessingMethod\":\"PcmGainWithTruePeakLimiter\","
                "\"outputIntegratedLufs\":null,\"outputRepresentativeDjLufs\":-13.99,"
                "\"outputSamplePeakDbfs\":-1.5,\"outputTruePeakDbtp\":null,"
                "\"targetDifferenceDb\":null,\"peakCeilingCompliant\":true,"
                "\"metadataVerified\":true,\"sampleDurationSource\":441000,"
                "\"sampleDurationOutput\":441000,\"sampleAlignmentMatch\":true,"
                "\"outputDecodable\":\"Passed\",\"frameCountMatch\":\"Passed\","
                "\"metadataPreservation\":\"PassedWithWarnings\","
                "\"timingAlignment\":\"NotChecked\",\"truePeakCompliant\":\"Passed\","
                "\"targetDeviationCompliant\":\"Failed\","
                "\"verificationStatus\":\"PassedWithWarnings\","
                "\"warnings\":[\"LIMITER_ENGAGED\",\"tag \\\"x\\\" lost\"],"
                "\"engineVersion\":\"corvantis-processor 1.4.1\"}");
  // What was written as null reads back absent.
  auto back = output_verification_from_value(JsonValue::parse(output_verification_to_json(v)));
  // These fields read back as absent rather than failing, so they are optional on read. A required
  // field given as null fails instead, as ReaderFailures shows.
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FALSE(back->output_true_peak_dbtp);
  EXPECT_FALSE(back->target_difference_db);
  EXPECT_EQ(back->output_representative_dj_lufs, -13.99);
}

TEST(OutputVerificationJson, RoundTripsThroughBothForms) {
  const auto v = sample();
  auto object = JsonValue::parse(output_verification_to_json(v));
  // The reader skips unknown keys whatever their value, so this nested extra key leaves the result
  // unchanged.
  object["frontEndNote"] = JsonValue::parse(R"({"nested":[1,2]})");  // skipped
  auto from_object = read_output_verification(object);
  ASSERT_TRUE(from_object) << from_object.error().message;
  EXPECT_EQ(*from_object, v);

  JsonValue array = JsonValue::array();
  // Indexing by kKeys lays the values out in field order, which is the order the array form
  // expects.
  for (const char* key : kKeys) array.push_back(object[key]);
  auto from_array = output_verification_from_array(array);
  ASSERT_TRUE(from_array) << from_array.error().message;
  EXPECT_EQ(*from_array, v);

  // A null value reads as an empty optional; any other value must be a full record.
  auto none = read_optional_output_verification(JsonValue());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto some = read_optional_output_verification(array);
  ASSERT_TRUE(some && some->has_value());
  EXPECT_EQ(**some, v);
}

TEST(OutputVerificationJson, ReaderFailures) {
  const JsonValue good = JsonValue::parse(output_verification_to_json(sample()));
  // The reader does not check fields against each other, so a source duration unlike the output
  // one still reads. With both warnings and sourceFingerprint removed, only sourceFingerprint, the
  // earlier key, is reported. Variant names match case-sensitively, and VerificationStatus has no
  // NotChecked variant, unlike CheckStatus.
  const struct {
    const char* change;  // JSON object merged into the good one; null values remove keys
    const char* error;   // nullptr when the read succeeds
  } cases[] = {
      {R"({"targetDifferenceDb":null})", nullptr},
      {R"({"sampleDurationSource":44100})", nullptr},
      {R"({"engineVersion":null})", "missing field `engineVersion`"},
      {R"({"warnings":null,"sourceFingerprint":null})", "missing field `sourceFingerprint`"},
      {R"({"sampleDurationSource":44100.0})",
       "invalid type: floating point `44100.0`, expected u64"},
      {R"({"frameCountMatch":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"verificationStatus":"NotChecked"})",
       "unknown variant `NotChecked`, expected one of `Passed`, `PassedWithWarnings`, `Failed`"},
      {R"({"truePeakCompliant":"passed"})",
       "unknown variant `passed`, expected one of `Passed`, `PassedWithWarnings`, `Failed`, "
       "`NotChecked`"},
  };
  for (const auto& c : cases) {
    JsonValue value = good;
    // merge_patch replaces the keys the patch names and removes those set to null. Each case
    // therefore starts from a valid record and changes only what its patch lists.
    value.merge_patch(JsonValue::parse(c.change));
    auto read = output_verification_from_value(value);
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.change << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.change;
      EXPECT_EQ(read.error().message, c.error);
    }
  }
  JsonValue one_key_map = good;
  // An enumeration may also be a one-key object whose key is the variant name and whose value is
  // null.
  one_key_map["outputDecodable"] = JsonValue::parse(R"({"NotChecked":null})");
  auto read_map = output_verification_from_value(one_key_map);
  ASSERT_TRUE(read_map) << read_map.error().message;
  EXPECT_EQ(read_map->output_decodable, CheckStatus::NotChecked);

  // A required value given as null fails with the field's own expectation.
  const struct {
    const char* key;
    const char* expected;
  } nulls[] = {{"outputFingerprint", "a string"},       {"metadataVerified", "a boolean"},
               {"sampleDurationOutput", "u64"},         {"timingAlignment", "string or map"},
               {"verificationStatus", "string or map"}, {"warnings", "a sequence"}};
  // Each listed key is required, so unlike the optional numbers, null fails with the type that
  // field expects.
  for (const auto& n : nulls) {
    JsonValue value = good;
    value[n.key] = nullptr;
    auto read = output_verification_from_value(value);
    ASSERT_FALSE(read) << n.key;
    EXPECT_EQ(read.error().message, std::string("invalid type: null, expected ") + n.expected);
  }

  JsonValue array = JsonValue::array();
  for (const char* key : kKeys) array.push_back(good[key]);
  JsonValue shorter = array;
  // No element of this record's array may be omitted. Dropping the last one gives 21 elements, and
  // the error names the full count of 22.
  shorter.erase(shorter.size() - 1);
  EXPECT_EQ(read_output_verification(shorter).error().message,
            "invalid length 21, expected struct OutputVerification with 22 elements");
  JsonValue longer = array;
  // An extra trailing null is still rejected, and the message reports the total length of 23.
  longer.push_back(nullptr);
  EXPECT_EQ(read_output_verification(longer).error().message,
            "invalid length 23, expected fewer elements in array");
  // An integer is neither null nor a record, so the optional reader fails rather than returning
  // empty.
  EXPECT_EQ(read_optional_output_verification(JsonValue(7)).error().message,
            "invalid type: integer `7`, expected struct OutputVerification");
}

}  // namespace
}  // namespace corvantis::audio_core

/*
 * Reads and writes `AnalysisResult` as JSON. One field table, built anew on each call around a
 * local record, lets `read_record` accept both the object form and the positional array form. The
 * three public readers all go through that one reader. The writer emits the same keys in the same
 * order as the table. An optional number that is absent or not finite is written as null.
 */
#include "corvantis/audio_core/analysis_result.hpp"

#include <array>

namespace corvantis::audio_core {

namespace {

using Presence = JsonField::Presence;

// The table binds each key to a member of `r` through `read_into`, so it must be built over the
// very record that is returned. In the array form every position must be present except the last
// one: 13 elements are accepted and 12 fail with "invalid length 12, expected struct
// AnalysisResult with 14 elements". In the object form an absent optional key leaves its member at
// its default.
JsonResult<AnalysisResult> read_form(const JsonValue& value) {
  AnalysisResult r;
  const std::array<JsonField, 14> fields{{
      {"schemaVersion", Presence::Required, read_into(r.schema_version, read_text)},
      {"algorithmId", Presence::Required, read_into(r.algorithm_id, read_text)},
      {"sourceFingerprint", Presence::Required, read_into(r.source_fingerprint, read_text)},
      {"analyzedTimestampUtc", Presence::Required, read_into(r.analyzed_timestamp_utc, read_u64)},
      {"integratedLufs", Presence::Optional, read_into(r.integrated_lufs, read_optional_f64)},
      {"shortTermMaxLufs", Presence::Optional, read_into(r.short_term_max_lufs, read_optional_f64)},
      {"shortTermPercentileLufs", Presence::Optional,
       read_into(r.short_term_percentile_lufs, read_optional_f64)},
      {"representativeDjLufs", Presence::Optional,
       read_into(r.representative_dj_lufs, read_optional_f64)},
      {"samplePeakDbfs", Presence::Optional, read_into(r.sample_peak_dbfs, read_optional_f64)},
      {"truePeakDbtp", Presence::Optional, read_into(r.true_peak_dbtp, read_optional_f64)},
      {"isSilentOrInsufficient", Presence::Required,
       read_into(r.is_silent_or_insufficient, read_bool)},
      {"warnings", Presence::Required, read_into(r.warnings, read_texts)},
      {"analyzerVersion", Presence::Required, read_into(r.analyzer_version, read_text)},
      {"shortTermPercentileUnflooredLufs", Presence::OptionalArrayDefault,
       read_into(r.short_term_percentile_unfloored_lufs, read_optional_f64)},
  }};
  // Members read before the failing one are dropped with `r`. The error text is passed on
  // unchanged.
  if (auto read = read_record(value, "AnalysisResult", fields); !read) {
    return tl::make_unexpected(std::move(read.error()));
  }
  return r;
}

}  // namespace

JsonResult<AnalysisResult> analysis_result_from_value(const JsonValue& value) {
  return read_form(value);
}

JsonResult<AnalysisResult> analysis_result_from_array(const JsonValue& array) {
  return read_form(array);
}

JsonResult<AnalysisResult> read_analysis_result(const JsonValue& value) {
  return read_form(value);
}

// The keys follow the reader's table order. `optional_f64` writes null both for an empty value
// and, through `write_json_f64`, for a non-finite one.
void serialize_analysis_result(std::string& out, const AnalysisResult& r) {
  JsonObjectWriter w(out);
  w.text("schemaVersion", r.schema_version)
      .text("algorithmId", r.algorithm_id)
      .text("sourceFingerprint", r.source_fingerprint)
      .u64("analyzedTimestampUtc", r.analyzed_timestamp_utc)
      .optional_f64("integratedLufs", r.integrated_lufs)
      .optional_f64("shortTermMaxLufs", r.short_term_max_lufs)
      .optional_f64("shortTermPercentileLufs", r.short_term_percentile_lufs)
      .optional_f64("representativeDjLufs", r.representative_dj_lufs)
      .optional_f64("samplePeakDbfs", r.sample_peak_dbfs)
      .optional_f64("truePeakDbtp", r.true_peak_dbtp)
      .boolean("isSilentOrInsufficient", r.is_silent_or_insufficient)
      .texts("warnings", r.warnings)
      .text("analyzerVersion", r.analyzer_version)
      .optional_f64("shortTermPercentileUnflooredLufs", r.short_term_percentile_unfloored_lufs);
  w.finish();
}

// Nothing on this path can fail. The reserve only sets the starting capacity of the string.
JsonResult<std::string> analysis_result_to_json(AnalysisResult result) {
  std::string out;
  out.reserve(128);
  serialize_analysis_result(out, result);
  return out;
}

}  // namespace corvantis::audio_core

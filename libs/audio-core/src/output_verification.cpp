/*
 * Reads and writes an OutputVerification as JSON by a table of twenty-two fields, each entry
 * storing its value directly into a local record. Plain values use the generic readers, while the
 * six checks and the overall status each use their own enum reader. Writing follows the same key
 * order as the table. Writing switches from chained calls to write_json_enum through the writer's
 * raw slot for every enum key, then resumes the chain for the last two keys.
 */
#include "corvantis/audio_core/output_verification.hpp"

#include <array>

namespace corvantis::audio_core {

namespace {

using Presence = JsonField::Presence;

// Every reader in the table writes into `v`, so `v` must outlive the read_record call; it is
// returned only when every field was read.
JsonResult<OutputVerification> read_form(const JsonValue& value) {
  OutputVerification v;
  // Only the five measurement fields are Optional and the other seventeen are Required, so a
  // record missing any check, "warnings" or "engineVersion" fails. The size 22 must track the
  // entry count.
  const std::array<JsonField, 22> fields{{
      {"sourceFingerprint", Presence::Required, read_into(v.source_fingerprint, read_text)},
      {"outputFingerprint", Presence::Required, read_into(v.output_fingerprint, read_text)},
      {"actualProcessingMethod", Presence::Required,
       read_into(v.actual_processing_method, read_text)},
      {"outputIntegratedLufs", Presence::Optional,
       read_into(v.output_integrated_lufs, read_optional_f64)},
      {"outputRepresentativeDjLufs", Presence::Optional,
       read_into(v.output_representative_dj_lufs, read_optional_f64)},
      {"outputSamplePeakDbfs", Presence::Optional,
       read_into(v.output_sample_peak_dbfs, read_optional_f64)},
      {"outputTruePeakDbtp", Presence::Optional,
       read_into(v.output_true_peak_dbtp, read_optional_f64)},
      {"targetDifferenceDb", Presence::Optional,
       read_into(v.target_difference_db, read_optional_f64)},
      {"peakCeilingCompliant", Presence::Required, read_into(v.peak_ceiling_compliant, read_bool)},
      {"metadataVerified", Presence::Required, read_into(v.metadata_verified, read_bool)},
      {"sampleDurationSource", Presence::Required, read_into(v.sample_duration_source, read_u64)},
      {"sampleDurationOutput", Presence::Required, read_into(v.sample_duration_output, read_u64)},
      {"sampleAlignmentMatch", Presence::Required, read_into(v.sample_alignment_match, read_bool)},
      {"outputDecodable", Presence::Required,
       read_into(v.output_decodable, check_status_from_value)},
      {"frameCountMatch", Presence::Required,
       read_into(v.frame_count_match, check_status_from_value)},
      {"metadataPreservation", Presence::Required,
       read_into(v.metadata_preservation, check_status_from_value)},
      {"timingAlignment", Presence::Required,
       read_into(v.timing_alignment, check_status_from_value)},
      {"truePeakCompliant", Presence::Required,
       read_into(v.true_peak_compliant, check_status_from_value)},
      {"targetDeviationCompliant", Presence::Required,
       read_into(v.target_deviation_compliant, check_status_from_value)},
      {"verificationStatus", Presence::Required,
       read_into(v.verification_status, verification_status_from_value)},
      {"warnings", Presence::Required, read_into(v.warnings, read_texts)},
      {"engineVersion", Presence::Required, read_into(v.engine_version, read_text)},
  }};
  // On failure the partly filled `v` is discarded and only the error is passed on.
  if (auto read = read_record(value, "OutputVerification", fields); !read) {
    return tl::make_unexpected(std::move(read.error()));
  }
  return v;
}

// Gives the six CheckStatus keys one call each; the key is opened with raw and the enum writer
// fills in its value.
void write_check(JsonObjectWriter& w, std::string_view key, CheckStatus status) {
  write_json_enum(w.raw(key), status);
}

}  // namespace

// The key order here matches the table in read_form, so a record written here reads back through
// the same table.
void serialize_output_verification(std::string& out, const OutputVerification& v) {
  JsonObjectWriter w(out);
  w.text("sourceFingerprint", v.source_fingerprint)
      .text("outputFingerprint", v.output_fingerprint)
      .text("actualProcessingMethod", v.actual_processing_method)
      .optional_f64("outputIntegratedLufs", v.output_integrated_lufs)
      .optional_f64("outputRepresentativeDjLufs", v.output_representative_dj_lufs)
      .optional_f64("outputSamplePeakDbfs", v.output_sample_peak_dbfs)
      .optional_f64("outputTruePeakDbtp", v.output_true_peak_dbtp)
      .optional_f64("targetDifferenceDb", v.target_difference_db)
      .boolean("peakCeilingCompliant", v.peak_ceiling_compliant)
      .boolean("metadataVerified", v.metadata_verified)
      .u64("sampleDurationSource", v.sample_duration_source)
      .u64("sampleDurationOutput", v.sample_duration_output)
      .boolean("sampleAlignmentMatch", v.sample_alignment_match);
  // The enum keys cannot be chained, because write_json_enum takes the raw slot rather than
  // returning the writer.
  write_check(w, "outputDecodable", v.output_decodable);
  write_check(w, "frameCountMatch", v.frame_count_match);
  write_check(w, "metadataPreservation", v.metadata_preservation);
  write_check(w, "timingAlignment", v.timing_alignment);
  write_check(w, "truePeakCompliant", v.true_peak_compliant);
  write_check(w, "targetDeviationCompliant", v.target_deviation_compliant);
  // verificationStatus uses the same raw-slot path as the checks but with its own enum type.
  write_json_enum(w.raw("verificationStatus"), v.verification_status);
  // finish is called once, after the last key is written.
  w.texts("warnings", v.warnings).text("engineVersion", v.engine_version);
  w.finish();
}

std::string output_verification_to_json(OutputVerification verification) {
  std::string out;
  // The reservation only avoids early reallocations; longer output still grows the string.
  out.reserve(128);
  serialize_output_verification(out, verification);
  return out;
}

// All three readers share read_form, so the object and array forms are handled by read_record
// alike.
JsonResult<OutputVerification> output_verification_from_value(const JsonValue& value) {
  return read_form(value);
}

JsonResult<OutputVerification> output_verification_from_array(const JsonValue& array) {
  return read_form(array);
}

JsonResult<OutputVerification> read_output_verification(const JsonValue& value) {
  return read_form(value);
}

// Wraps the whole-record reader the same way read_optional_u32 wraps read_u32, so a verification
// can itself appear as an optional field.
JsonResult<std::optional<OutputVerification>> read_optional_output_verification(
    const JsonValue& value) {
  return read_optional<OutputVerification>(value, read_output_verification);
}

}  // namespace corvantis::audio_core

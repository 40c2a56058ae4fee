/*
 * Reads and writes a ProcessingPlan through one field table built by plan_fields around the plan
 * being filled. Parsed values go through read_record and raw text goes through read_record_text,
 * and both use that same table. The table's two Defaulted flags are set to true when their keys
 * are left out. Writing checks that the destination path is valid UTF-8 before producing any
 * output, then emits every key in table order.
 */
#include "corvantis/audio_core/processing_plan.hpp"

#include <array>

#include "corvantis/audio_core/text.hpp"
#include "json_text_reader.hpp"

namespace corvantis::audio_core {

namespace {

using Presence = JsonField::Presence;

// Must equal the number of entries returned by plan_fields.
constexpr std::size_t kFieldCount = 15;
constexpr std::string_view kRecordName = "ProcessingPlan";

// The fields of `plan` in declaration order, reading into it. The two flags at the end
// may be left out of either form.
std::array<JsonField, kFieldCount> plan_fields(ProcessingPlan& plan) {
  // Each call returns a callable bound by reference to one flag of `plan`, so the table and its
  // defaults must not outlive `plan`.
  auto set_true = [](bool& flag) { return [&flag] { flag = true; }; };
  return {{
      {"sourceFileId", Presence::Required, read_into(plan.source_file_id, read_text)},
      {"targetLufs", Presence::Required, read_into(plan.target_lufs, read_f64)},
      {"truePeakCeilingDbtp", Presence::Required, read_into(plan.true_peak_ceiling_dbtp, read_f64)},
      {"mode",
       Presence::Required,
       read_into(plan.mode, processing_mode_from_value),
       {},
       kProcessingModeNames},
      {"requestedGainDb", Presence::Required, read_into(plan.requested_gain_db, read_f64)},
      {"gainAchievableWithoutLimitingDb", Presence::Required,
       read_into(plan.gain_achievable_without_limiting_db, read_f64)},
      {"appliedGainDb", Presence::Required, read_into(plan.applied_gain_db, read_f64)},
      {"shortfallDb", Presence::Required, read_into(plan.shortfall_db, read_f64)},
      {"selectedPath",
       Presence::Required,
       read_into(plan.selected_path, processing_path_from_value),
       {},
       kProcessingPathNames},
      {"reEncodingRequired", Presence::Required, read_into(plan.re_encoding_required, read_bool)},
      {"destinationPath", Presence::Required, read_into(plan.destination_path, read_path)},
      {"predictedOutputTruePeakDbtp", Presence::Required,
       read_into(plan.predicted_output_true_peak_dbtp, read_f64)},
      {"warnings", Presence::Required, read_into(plan.warnings, read_texts)},
      {"neutralizeReplaygain", Presence::Defaulted,
       read_into(plan.neutralize_replaygain, read_bool), set_true(plan.neutralize_replaygain)},
      {"allowFrameGain", Presence::Defaulted, read_into(plan.allow_frame_gain, read_bool),
       set_true(plan.allow_frame_gain)},
  }};
}

// `plan` is default-constructed, and the table's readers and default actions fill it in place.
JsonResult<ProcessingPlan> read_form(const JsonValue& value) {
  ProcessingPlan plan;
  const auto fields = plan_fields(plan);
  if (auto read = read_record(value, kRecordName, fields); !read) {
    return tl::make_unexpected(std::move(read.error()));
  }
  return plan;
}

}  // namespace

JsonResult<ProcessingPlan> processing_plan_from_value(const JsonValue& value) {
  return read_form(value);
}

JsonResult<ProcessingPlan> processing_plan_from_array(const JsonValue& array) {
  return read_form(array);
}

JsonResult<ProcessingPlan> read_processing_plan(const JsonValue& value) {
  return read_form(value);
}

// Uses the same table as read_form but reads from the text, so it also rejects repeated keys and
// trailing content and reports a line and column.
JsonResult<ProcessingPlan> parse_plan_json(std::string_view text) {
  ProcessingPlan plan;
  const auto fields = plan_fields(plan);
  if (auto read = read_record_text(text, kRecordName, fields); !read) {
    return tl::make_unexpected(std::move(read.error()));
  }
  return plan;
}

JsonResult<void> serialize_processing_plan(std::string& out, const ProcessingPlan& plan) {
  // This check runs before the writer is created, so on failure `out` is left unchanged.
  if (!is_valid_utf8(plan.destination_path)) {
    return tl::make_unexpected(JsonError{std::string(kInvalidPathText)});
  }
  JsonObjectWriter w(out);
  w.text("sourceFileId", plan.source_file_id)
      .f64("targetLufs", plan.target_lufs)
      .f64("truePeakCeilingDbtp", plan.true_peak_ceiling_dbtp);
  // Enum keys are written through the raw slot, which breaks the chain into three parts.
  write_json_enum(w.raw("mode"), plan.mode);
  w.f64("requestedGainDb", plan.requested_gain_db)
      .f64("gainAchievableWithoutLimitingDb", plan.gain_achievable_without_limiting_db)
      .f64("appliedGainDb", plan.applied_gain_db)
      .f64("shortfallDb", plan.shortfall_db);
  write_json_enum(w.raw("selectedPath"), plan.selected_path);
  // The two flags are always written, even though readers may leave them out.
  w.boolean("reEncodingRequired", plan.re_encoding_required)
      .text("destinationPath", plan.destination_path)
      .f64("predictedOutputTruePeakDbtp", plan.predicted_output_true_peak_dbtp)
      .texts("warnings", plan.warnings)
      .boolean("neutralizeReplaygain", plan.neutralize_replaygain)
      .boolean("allowFrameGain", plan.allow_frame_gain);
  w.finish();
  return {};
}

// If serialization fails, the partly built string is discarded and only the error is returned.
JsonResult<std::string> processing_plan_to_json(ProcessingPlan plan) {
  std::string out;
  out.reserve(128);
  if (auto written = serialize_processing_plan(out, plan); !written) {
    return tl::make_unexpected(std::move(written.error()));
  }
  return out;
}

}  // namespace corvantis::audio_core

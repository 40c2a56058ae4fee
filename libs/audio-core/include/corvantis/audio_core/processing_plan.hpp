#pragma once

// The processing plan of one track (gain, path, destination) and its JSON form.

#include <string>
#include <string_view>
#include <vector>

#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/json.hpp"

namespace corvantis::audio_core {

// What is decided for one track before it is processed.
struct ProcessingPlan {
  std::string source_file_id;
  double target_lufs = 0.0;
  double true_peak_ceiling_dbtp = 0.0;
  ProcessingMode mode = ProcessingMode::PreserveDynamics;
  double requested_gain_db = 0.0;
  double gain_achievable_without_limiting_db = 0.0;
  double applied_gain_db = 0.0;
  double shortfall_db = 0.0;
  ProcessingPath selected_path = ProcessingPath::PcmRewrite;
  bool re_encoding_required = false;
  std::string destination_path;  // UTF-8 text of the output path
  double predicted_output_true_peak_dbtp = 0.0;
  std::vector<std::string> warnings;
  bool neutralize_replaygain = true;
  bool allow_frame_gain = true;

  bool operator==(const ProcessingPlan&) const = default;
};

// Object form. The two flags read as true when their keys are missing.
JsonResult<ProcessingPlan> processing_plan_from_value(const JsonValue& value);
// Array form: 13 to 15 elements in declaration order; missing trailing flags read
// as true.
JsonResult<ProcessingPlan> processing_plan_from_array(const JsonValue& array);
// Either form by the value's kind; anything else fails naming "struct ProcessingPlan".
JsonResult<ProcessingPlan> read_processing_plan(const JsonValue& value);

// Reads a stored plan from JSON text (object or array form). Stricter than the
// readers of a parsed value: a repeated field and anything but whitespace after
// the plan fail. Every error carries the line and column where it arose.
JsonResult<ProcessingPlan> parse_plan_json(std::string_view text);

// Appends the plan as a compact JSON object. Fails only when the destination path
// is not valid UTF-8; `out` is then left as it was.
JsonResult<void> serialize_processing_plan(std::string& out, const ProcessingPlan& plan);
// The plan's JSON text.
JsonResult<std::string> processing_plan_to_json(ProcessingPlan plan);

}  // namespace corvantis::audio_core

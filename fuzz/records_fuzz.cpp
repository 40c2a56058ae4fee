// Record readers over arbitrary JSON: every record in its object and array forms,
// the enumerations, and the stored-plan text reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/metadata_summary.hpp"
#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/audio_core/source_file.hpp"

using namespace corvantis::audio_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The stored plan is read from text directly; whatever it accepts must write back
  // and read again to the same plan.
  if (auto plan = parse_plan_json(text)) {
    auto written = processing_plan_to_json(*plan);
    if (written) {
      auto again = parse_plan_json(*written);
      if (!again || !(*again == *plan)) __builtin_trap();
    }
  }

  const auto value = JsonValue::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  (void)processing_mode_from_value(value);
  (void)processing_path_from_value(value);
  (void)check_status_from_value(value);
  (void)verification_status_from_value(value);
  (void)error_kind_from_value(value);
  if (auto r = read_analysis_result(value)) {
    (void)analysis_result_to_json(*r);
  }
  (void)read_processing_plan(value);
  if (value.is_object()) {
    (void)metadata_summary_from_value(value);
    (void)source_file_from_value(value);
    (void)output_verification_from_value(value);
  } else if (value.is_array()) {
    (void)metadata_summary_from_array(value);
    (void)source_file_from_array(value);
    (void)output_verification_from_array(value);
  }
  return 0;
}

#pragma once

// What was measured and checked on one written output file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/version.hpp"

namespace corvantis::audio_core {

inline constexpr std::string_view kEngineVersion = kProcessorVersionText;

struct OutputVerification {
  std::string source_fingerprint;
  std::string output_fingerprint;
  // "PcmConstantGain", "PcmGainWithTruePeakLimiter", "LosslessReencode",
  // "LosslessMp3FrameGain" or "LossyReencode".
  std::string actual_processing_method;
  std::optional<double> output_integrated_lufs;
  std::optional<double> output_representative_dj_lufs;
  std::optional<double> output_sample_peak_dbfs;
  std::optional<double> output_true_peak_dbtp;
  std::optional<double> target_difference_db;
  bool peak_ceiling_compliant = false;
  bool metadata_verified = false;
  std::uint64_t sample_duration_source = 0;
  std::uint64_t sample_duration_output = 0;
  bool sample_alignment_match = false;
  CheckStatus output_decodable = CheckStatus::NotChecked;
  CheckStatus frame_count_match = CheckStatus::NotChecked;
  CheckStatus metadata_preservation = CheckStatus::NotChecked;
  CheckStatus timing_alignment = CheckStatus::NotChecked;
  CheckStatus true_peak_compliant = CheckStatus::NotChecked;
  CheckStatus target_deviation_compliant = CheckStatus::NotChecked;
  VerificationStatus verification_status = VerificationStatus::Failed;
  std::vector<std::string> warnings;
  std::string engine_version;

  bool operator==(const OutputVerification&) const = default;
};

// Appends the record as one compact object; cannot fail.
void serialize_output_verification(std::string& out, const OutputVerification& verification);
// The result body of a processing call.
std::string output_verification_to_json(OutputVerification verification);

JsonResult<OutputVerification> output_verification_from_value(const JsonValue& value);
JsonResult<OutputVerification> output_verification_from_array(const JsonValue& array);
// Either form; anything else fails naming "struct OutputVerification".
JsonResult<OutputVerification> read_output_verification(const JsonValue& value);
// A verification inside a track: null reads as none.
JsonResult<std::optional<OutputVerification>> read_optional_output_verification(
    const JsonValue& value);

}  // namespace corvantis::audio_core

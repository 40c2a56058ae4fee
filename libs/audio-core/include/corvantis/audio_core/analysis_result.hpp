#pragma once

// The loudness analysis record of one file and its JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvantis/audio_core/json.hpp"

namespace corvantis::audio_core {

inline constexpr std::string_view kAnalysisSchemaVersion = "1.0.0";
inline constexpr std::string_view kAnalysisAlgorithmId = "itu-r-bs1770-4-dj-v1";

// The warning codes of an analysis whose decode was damaged: packets the decoder passed over
// (their audio missing from the figures), and a decode that ended well before the length the
// file states (a file cut short). The front end shows them beside the track.
inline constexpr std::string_view kWarningDecodeErrors = "DECODE_ERRORS_SKIPPED";
inline constexpr std::string_view kWarningDecodeEndedEarly = "DECODE_ENDED_EARLY";

// One loudness analysis of one file.
struct AnalysisResult {
  std::string schema_version;
  std::string algorithm_id;
  std::string source_fingerprint;
  std::uint64_t analyzed_timestamp_utc = 0;
  std::optional<double> integrated_lufs;
  std::optional<double> short_term_max_lufs;
  std::optional<double> short_term_percentile_lufs;
  std::optional<double> representative_dj_lufs;
  std::optional<double> sample_peak_dbfs;
  std::optional<double> true_peak_dbtp;
  bool is_silent_or_insufficient = false;
  std::vector<std::string> warnings;
  std::string analyzer_version;
  // The 90th percentile of every short-term value, the -36 LUFS floor left out: present only
  // where no value is above the floor (the representative loudness then fell back to the
  // integrated one). It is the representative loudness the track takes once a gain lifts its
  // short-term values above the floor. Analyses made before it existed have none.
  std::optional<double> short_term_percentile_unfloored_lufs;

  bool operator==(const AnalysisResult&) const = default;
};

JsonResult<AnalysisResult> analysis_result_from_value(const JsonValue& value);
JsonResult<AnalysisResult> analysis_result_from_array(const JsonValue& array);
// Reads either form: an object or an array; anything else fails naming
// "struct AnalysisResult".
JsonResult<AnalysisResult> read_analysis_result(const JsonValue& value);
void serialize_analysis_result(std::string& out, const AnalysisResult& result);
JsonResult<std::string> analysis_result_to_json(AnalysisResult result);

}  // namespace corvantis::audio_core

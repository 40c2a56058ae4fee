#pragma once

// The enumerations shared by the records. Each travels as its variant name.

#include <array>
#include <string>
#include <string_view>

#include "corvantis/audio_core/json.hpp"

namespace corvantis::audio_core {

enum class ProcessingMode { PreserveDynamics, MatchTarget };
enum class ProcessingPath { PcmRewrite, LosslessReencode, LossyFrameGain, LossyReencode };
enum class CheckStatus { Passed, PassedWithWarnings, Failed, NotChecked };
enum class VerificationStatus { Passed, PassedWithWarnings, Failed };
enum class ImportPhase { Scanning, Reading };

inline constexpr std::array<std::string_view, 2> kProcessingModeNames{"PreserveDynamics",
                                                                      "MatchTarget"};
inline constexpr std::array<std::string_view, 4> kProcessingPathNames{
    "PcmRewrite", "LosslessReencode", "LossyFrameGain", "LossyReencode"};
inline constexpr std::array<std::string_view, 4> kCheckStatusNames{"Passed", "PassedWithWarnings",
                                                                   "Failed", "NotChecked"};
inline constexpr std::array<std::string_view, 3> kVerificationStatusNames{
    "Passed", "PassedWithWarnings", "Failed"};
inline constexpr std::array<std::string_view, 2> kImportPhaseNames{"scanning", "reading"};

// The variant name ("MatchTarget"; "scanning" for an import phase).
std::string_view to_string(ProcessingMode value);
std::string_view to_string(ProcessingPath value);
std::string_view to_string(CheckStatus value);
std::string_view to_string(VerificationStatus value);
std::string_view to_string(ImportPhase value);

// Appends the variant name as a JSON string.
template <typename Enum>
void write_json_enum(std::string& out, Enum value) {
  write_json_string(out, to_string(value));
}

// Readers from a parsed value: the name as a string, or {"Name": null}.
JsonResult<ProcessingMode> processing_mode_from_value(const JsonValue& value);
JsonResult<ProcessingPath> processing_path_from_value(const JsonValue& value);
JsonResult<CheckStatus> check_status_from_value(const JsonValue& value);
JsonResult<VerificationStatus> verification_status_from_value(const JsonValue& value);

}  // namespace corvantis::audio_core

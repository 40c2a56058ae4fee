#pragma once

// The enumerations shared by the records. Each travels as its variant name.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "corvantis/audio_core/json.hpp"

namespace corvantis::audio_core {

enum class ProcessingMode { PreserveDynamics, MatchTarget };
enum class ProcessingPath { PcmRewrite, LosslessReencode, LossyFrameGain, LossyReencode };
enum class CheckStatus { Passed, PassedWithWarnings, Failed, NotChecked };
enum class VerificationStatus { Passed, PassedWithWarnings, Failed };
enum class ImportPhase { Scanning, Reading };
// What a look at a path found there (links followed): a regular file it may read, a folder,
// anything else, nothing, something it may not read, or nothing known because the share or
// disk on the way does not answer.
enum class PathKind { File, Folder, Other, Missing, Unreadable, NotAnswering };

// Why a track failed, beside the failure's text (which is only ever shown): the page decides
// what to offer by the kind. Each names a fact, and the reason lasts as long as that fact:
// SourceMissing     the source's path names no file (nothing there, or a folder on the way is
//                   now a plain file);
// SourceUnreadable  something is at the path but cannot be read (no permission, a folder or
//                   other non-file, a stale handle, a mount or share that does not answer, a
//                   read error);
// NameNotUtf8       the path is not valid UTF-8 (an import's refusal);
// DestinationExists a file stood at the output's path and the write was refused;
// CancelledByUser   the page cancelled the work;
// CancelledByClose  the close of the window (or a termination signal) cancelled it;
// AnalysisFailed    the file is there and readable, but its probe or analysis failed;
// ProcessingFailed  any other failure of processing (encoder, folder, space);
// Silent            the page's own: the analysis says silent or insufficient;
// Other             nothing better is known (argument errors, database errors).
enum class ErrorKind {
  SourceMissing,
  SourceUnreadable,
  NameNotUtf8,
  DestinationExists,
  CancelledByUser,
  CancelledByClose,
  AnalysisFailed,
  ProcessingFailed,
  Silent,
  Other,
};

inline constexpr std::array<std::string_view, 2> kProcessingModeNames{"PreserveDynamics",
                                                                      "MatchTarget"};
inline constexpr std::array<std::string_view, 4> kProcessingPathNames{
    "PcmRewrite", "LosslessReencode", "LossyFrameGain", "LossyReencode"};
inline constexpr std::array<std::string_view, 4> kCheckStatusNames{"Passed", "PassedWithWarnings",
                                                                   "Failed", "NotChecked"};
inline constexpr std::array<std::string_view, 3> kVerificationStatusNames{
    "Passed", "PassedWithWarnings", "Failed"};
inline constexpr std::array<std::string_view, 2> kImportPhaseNames{"scanning", "reading"};
inline constexpr std::array<std::string_view, 6> kPathKindNames{
    "file", "folder", "other", "missing", "unreadable", "notAnswering"};
inline constexpr std::array<std::string_view, 10> kErrorKindNames{
    "SourceMissing",   "SourceUnreadable",
    "NameNotUtf8",     "DestinationExists",
    "CancelledByUser", "CancelledByClose",
    "AnalysisFailed",  "ProcessingFailed",
    "Silent",          "Other"};

// The variant name ("MatchTarget"; "scanning" for an import phase).
std::string_view to_string(ProcessingMode value);
std::string_view to_string(ProcessingPath value);
std::string_view to_string(CheckStatus value);
std::string_view to_string(VerificationStatus value);
std::string_view to_string(ImportPhase value);
std::string_view to_string(PathKind value);
std::string_view to_string(ErrorKind value);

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
JsonResult<ErrorKind> error_kind_from_value(const JsonValue& value);
// The kind named exactly `name` (as stored in a text column); none for any other text.
std::optional<ErrorKind> error_kind_named(std::string_view name);

}  // namespace corvantis::audio_core

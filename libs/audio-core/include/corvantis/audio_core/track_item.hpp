#pragma once

// One track of the library session as the front end keeps it, and the output it made.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/audio_core/source_file.hpp"

namespace corvantis::audio_core {

struct CompletedOutputDto {
  std::string pass_id;  // the track id followed by "-output" for a restored track
  std::string path;     // plain text, not a path
  std::string fingerprint;
  std::string source_fingerprint;
  double target_lufs = 0.0;
  double ceiling_dbtp = 0.0;
  ProcessingMode mode = ProcessingMode::PreserveDynamics;

  bool operator==(const CompletedOutputDto&) const = default;
};

struct TrackItemDto {
  std::string id;
  SourceFile source;
  std::optional<AnalysisResult> analysis;
  std::optional<ProcessingPlan> plan;
  std::optional<std::uint32_t> plan_revision;
  std::optional<OutputVerification> verification;
  std::string stage;  // free text: "Queued", "Ready", "Completed", ...
  std::optional<std::string> error;
  std::optional<ErrorKind> error_kind;  // what `error` stands for; absent without an error
  bool selected = false;
  std::optional<CompletedOutputDto> completed_output;

  bool operator==(const TrackItemDto&) const = default;
};

// Writers. A number that must be present and is not finite is refused rather than
// written as null, which the readers would refuse later; a path that is not valid
// UTF-8 fails as well. On failure `out` is left as it was.
JsonResult<void> serialize_completed_output(std::string& out, const CompletedOutputDto& output);
JsonResult<void> serialize_track_item(std::string& out, const TrackItemDto& track);
// The answer of a saved-session request: a JSON array of tracks, "[]" for none.
JsonResult<std::string> track_items_to_json(const std::vector<TrackItemDto>& tracks);

JsonResult<CompletedOutputDto> completed_output_from_value(const JsonValue& value);
JsonResult<CompletedOutputDto> completed_output_from_array(const JsonValue& array);
JsonResult<CompletedOutputDto> read_completed_output(const JsonValue& value);
JsonResult<TrackItemDto> track_item_from_value(const JsonValue& value);
JsonResult<TrackItemDto> track_item_from_array(const JsonValue& array);
// Either form; anything else fails naming "struct TrackItemDto".
JsonResult<TrackItemDto> read_track_item(const JsonValue& value);
// The `tracks` argument of a session save: an array of tracks, all or nothing.
JsonResult<std::vector<TrackItemDto>> track_items_from_array(const JsonValue& value);

}  // namespace corvantis::audio_core

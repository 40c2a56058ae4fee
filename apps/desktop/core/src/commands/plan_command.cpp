// The plan command: synchronous, it touches no shared state.

#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>

#include "commands/commands.hpp"
#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/desktop/plan.hpp"

namespace corvantis::desktop::commands {
namespace {

// Whether an entry (a dangling link too) sits at the plan's destination now: the processing
// command would refuse to write there, so the front end leaves such tracks out of a batch.
bool destination_taken(const std::string& destination_path) {
  struct stat info {};
  return ::lstat(destination_path.c_str(), &info) == 0;
}

// The plan as its record, with "destinationExists" after the record's own keys.
audio_core::JsonResult<std::string> plan_reply(audio_core::ProcessingPlan plan) {
  const bool taken = destination_taken(plan.destination_path);
  auto written = audio_core::processing_plan_to_json(std::move(plan));
  if (!written || written->empty() || written->back() != '}') return written;
  written->pop_back();
  written->append(taken ? R"(,"destinationExists":true})" : R"(,"destinationExists":false})");
  return written;
}

}  // namespace

void generate_processing_plan(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(source,
                 args.value<audio_core::SourceFile>("sourceFile", audio_core::read_source_file));
  CORVANTIS_READ(analysis, args.value<audio_core::AnalysisResult>(
                               "analysis", audio_core::read_analysis_result));
  CORVANTIS_READ(target_lufs, args.number("targetLufs"));
  CORVANTIS_READ(ceiling_dbtp, args.number("ceilingDbtp"));
  CORVANTIS_READ(
      mode, args.value<audio_core::ProcessingMode>("mode", audio_core::processing_mode_from_value));
  CORVANTIS_READ(destination_dir, args.text("destinationDir"));
  CORVANTIS_READ(allow_frame_gain, args.optional_boolean("allowFrameGain"));
  CORVANTIS_READ(neutralize_replay_gain, args.optional_boolean("neutralizeReplayGain"));
  PlanSettings settings;
  settings.target_lufs = *target_lufs;
  settings.ceiling_dbtp = *ceiling_dbtp;
  settings.mode = *mode;
  settings.destination_dir = std::move(*destination_dir);
  // Absent or null counts as true for both flags.
  settings.allow_frame_gain = allow_frame_gain->value_or(true);
  settings.neutralize_replay_gain = neutralize_replay_gain->value_or(true);
  auto plan = plan_track(*source, *analysis, settings);
  if (!plan) return call.responder.reject(std::move(plan.error()));
  send_reply(call.responder, json_reply(plan_reply(std::move(*plan))));
}

}  // namespace corvantis::desktop::commands

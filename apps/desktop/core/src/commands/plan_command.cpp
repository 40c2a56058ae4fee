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

}  // namespace

audio_core::JsonResult<std::string> plan_json(audio_core::ProcessingPlan plan,
                                              bool destination_exists) {
  auto written = audio_core::processing_plan_to_json(std::move(plan));
  if (!written || written->empty() || written->back() != '}') return written;
  written->pop_back();
  written->append(destination_exists ? R"(,"destinationExists":true})"
                                     : R"(,"destinationExists":false})");
  return written;
}

Arg<PlanSettings> read_plan_settings(const ArgReader& args) {
  auto target_lufs = args.number("targetLufs");
  if (!target_lufs) return tl::make_unexpected(std::move(target_lufs.error()));
  auto ceiling_dbtp = args.number("ceilingDbtp");
  if (!ceiling_dbtp) return tl::make_unexpected(std::move(ceiling_dbtp.error()));
  auto mode =
      args.value<audio_core::ProcessingMode>("mode", audio_core::processing_mode_from_value);
  if (!mode) return tl::make_unexpected(std::move(mode.error()));
  auto destination_dir = args.text("destinationDir");
  if (!destination_dir) return tl::make_unexpected(std::move(destination_dir.error()));
  auto allow_frame_gain = args.optional_boolean("allowFrameGain");
  if (!allow_frame_gain) return tl::make_unexpected(std::move(allow_frame_gain.error()));
  auto neutralize_replay_gain = args.optional_boolean("neutralizeReplayGain");
  if (!neutralize_replay_gain)
    return tl::make_unexpected(std::move(neutralize_replay_gain.error()));
  PlanSettings settings;
  settings.target_lufs = *target_lufs;
  settings.ceiling_dbtp = *ceiling_dbtp;
  settings.mode = *mode;
  settings.destination_dir = std::move(*destination_dir);
  // Absent or null counts as true for both flags.
  settings.allow_frame_gain = allow_frame_gain->value_or(true);
  settings.neutralize_replay_gain = neutralize_replay_gain->value_or(true);
  return settings;
}

void generate_processing_plan(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(source,
                 args.value<audio_core::SourceFile>("sourceFile", audio_core::read_source_file));
  CORVANTIS_READ(analysis, args.value<audio_core::AnalysisResult>(
                               "analysis", audio_core::read_analysis_result));
  CORVANTIS_READ(settings, read_plan_settings(args));
  auto plan = plan_track(*source, *analysis, *settings);
  if (!plan) return call.responder.reject(std::move(plan.error()));
  const bool taken = destination_taken(plan->destination_path);
  send_reply(call.responder, json_reply(plan_json(std::move(*plan), taken)));
}

}  // namespace corvantis::desktop::commands

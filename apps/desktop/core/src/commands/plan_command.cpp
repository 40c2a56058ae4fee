// The plan command: it touches no shared state; its look at the destination goes through the
// gate, on the blocking pool.

#include <string>
#include <string_view>
#include <utility>

#include "commands/commands.hpp"
#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/plan.hpp"
#include "corvantis/desktop/probe.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop::commands {
namespace {

// The plan with whether an entry (a dangling link too) sits at its destination now: the
// processing command would refuse to write there, so the front end leaves such tracks out of a
// batch. A destination on a share that does not answer fails with that reason.
Reply plan_body(const audio_core::SourceFile& source, const audio_core::AnalysisResult& analysis,
                const PlanSettings& settings) {
  auto plan = plan_track(source, analysis, settings);
  if (!plan) return error_reply(std::move(plan.error()));
  const FileLook destination = FileLooks().entry_look(plan->destination_path);
  if (destination.kind == FileLook::Kind::Unanswered) {
    return error_reply(share_silent_error(plan->destination_path).to_string(),
                       ErrorKind::ProcessingFailed);
  }
  return json_reply(plan_json(std::move(*plan), destination.found()));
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
  reply_from_pool(
      call, [source = std::move(*source), analysis = std::move(*analysis),
             settings = std::move(*settings)] { return plan_body(source, analysis, settings); });
}

}  // namespace corvantis::desktop::commands

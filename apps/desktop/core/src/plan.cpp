/*
 * Turns a source file and its analysis into a processing plan. Silent sources and unsafe file
 * names are refused with a message. Otherwise the processor chooses the processing path and builds
 * the plan, writing to the destination folder joined with the source's name.
 */
#include "corvantis/desktop/plan.hpp"

#include <fmt/format.h>

#include "corvantis/processor/plan.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

std::string destination_path_text(std::string_view destination_dir, std::string_view file_name) {
  std::string destination(destination_dir);
  // A slash is added only between a non-empty folder and the name: ("out", "a.flac") gives
  // "out/a.flac", and ("", "a.flac") gives "a.flac".
  if (!destination.empty() && !destination.ends_with('/')) destination += '/';
  destination += file_name;
  return destination;
}

tl::expected<void, std::string> check_source_file_name(std::string_view file_name) {
  // A name is refused if it could leave the destination folder or cut the path short: empty, ".",
  // "..", or containing "/" or a NUL.
  const bool unsafe = file_name.empty() || file_name == "." || file_name == ".." ||
                      file_name.find('/') != std::string_view::npos ||
                      file_name.find('\0') != std::string_view::npos;
  if (unsafe) return tl::make_unexpected(fmt::format("Invalid source file name: {}", file_name));
  return {};
}

tl::expected<audio_core::ProcessingPlan, std::string> plan_track(
    const audio_core::SourceFile& source, const audio_core::AnalysisResult& analysis,
    const PlanSettings& settings) {
  if (analysis.is_silent_or_insufficient) {
    return tl::make_unexpected(std::string(kSilentSourceText));
  }
  if (auto name = check_source_file_name(source.file_name); !name) {
    return tl::make_unexpected(std::move(name.error()));
  }
  const auto path = processor::select_processing_path(source.container, source.codec, settings.mode,
                                                      settings.allow_frame_gain);
  auto plan = processor::build_processing_plan(
      source.id, analysis, settings.target_lufs, settings.ceiling_dbtp, settings.mode, path,
      destination_path_text(settings.destination_dir, source.file_name),
      settings.neutralize_replay_gain, settings.allow_frame_gain);
  // The processor's error comes back only as its text.
  if (!plan) return tl::make_unexpected(plan.error().to_string());
  return std::move(*plan);
}

}  // namespace corvantis::desktop

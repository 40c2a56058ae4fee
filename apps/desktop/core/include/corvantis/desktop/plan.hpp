#pragma once

// The plan of one track from its probed source, its analysis and the user's settings.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/audio_core/source_file.hpp"

namespace corvantis::desktop {

inline constexpr std::string_view kSilentSourceText =
    "Cannot generate processing plan: file is silent or has insufficient audio content";

// The settings of one plan as the page sends them.
struct PlanSettings {
  double target_lufs = 0.0;
  double ceiling_dbtp = 0.0;
  audio_core::ProcessingMode mode = audio_core::ProcessingMode::PreserveDynamics;
  std::string destination_dir;
  bool allow_frame_gain = true;
  bool neutralize_replay_gain = true;
};

// The output path: the folder text and the file name joined with one "/" (none when the
// folder ends with "/"; the bare name for an empty folder).
std::string destination_path_text(std::string_view destination_dir, std::string_view file_name);

// A file name that stays inside the destination folder: one path component, not empty,
// "." or "..", without "/" or NUL. Otherwise "Invalid source file name: {name}".
tl::expected<void, std::string> check_source_file_name(std::string_view file_name);

// Refuses a silent analysis first, then an unsafe file name; chooses the processing path
// and applies the plan rules. An error is the text the page shows.
tl::expected<audio_core::ProcessingPlan, std::string> plan_track(
    const audio_core::SourceFile& source, const audio_core::AnalysisResult& analysis,
    const PlanSettings& settings);

}  // namespace corvantis::desktop

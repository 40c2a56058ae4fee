#pragma once

// The checks of a track's source and destination before anything is read or written, the
// temporary output's name, and the final move of the output to its destination.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/processor/error.hpp"
#include "output_commit.hpp"
#include "process_steps.hpp"

namespace corvantis::processor::detail {

// The extension of a temporary output when the destination has none that is text.
inline constexpr std::string_view kDefaultExtension = "wav";

struct CheckedPaths {
  std::filesystem::path destination;         // as the plan gives it
  std::filesystem::path destination_folder;  // its parent as given, "." when it has none
};

// The source exists, the destination folder exists (it is made when missing), and the
// destination is free and does not name the source, in any letter case.
Result<CheckedPaths> check_paths(const audio_core::ProcessingPlan& plan,
                                 std::string_view source_text, const std::atomic<bool>* cancel);

// "." and the destination's extension as written (the default when it has none that is text).
std::string temporary_suffix(const audio_core::ProcessingPlan& plan);

// Moves the finished temporary output to the destination, never replacing an entry that
// appeared there meanwhile; `observe` sees BeforeRename and Committed.
Result<void> commit_output(TemporaryOutput& temporary, const CheckedPaths& paths,
                           const audio_core::ProcessingPlan& plan, const std::atomic<bool>* cancel,
                           const StepObserver& observe);

}  // namespace corvantis::processor::detail

#pragma once

// Processing a track with an observer called between its steps, so that tests can raise
// the cancel flag or change files at a chosen point.

#include <atomic>
#include <functional>
#include <string_view>

#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/processor/error.hpp"

namespace corvantis::processor::detail {

enum class ProcessStep {
  PathsChecked,         // source and destination checked, nothing read yet
  TemporaryCreated,     // the temporary output exists
  SourcePacketDecoded,  // after each packet of the source
  Rendered,             // the output is written, measured and counted
  Verified,             // every check of the output is done
  BeforeRename,         // the destination was found free
  Committed,            // the output is at the destination
};

using StepObserver = std::function<void(ProcessStep)>;

Result<audio_core::OutputVerification> process_track_observed(
    const audio_core::ProcessingPlan& plan, std::string_view source_path,
    const std::atomic<bool>* cancel, const StepObserver& observe);

}  // namespace corvantis::processor::detail

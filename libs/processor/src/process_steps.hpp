#pragma once

// Processing a track with an observer called between its steps, so that tests can raise
// the cancel flag or change files at a chosen point.

#include <atomic>
#include <functional>
#include <span>
#include <string_view>

#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/process_track.hpp"
#include "measure_output.hpp"

namespace corvantis::processor::detail {

enum class ProcessStep {
  PathsChecked,         // source and destination checked, nothing read yet
  TemporaryCreated,     // the temporary output exists
  SourcePacketDecoded,  // after each packet of the track's main decode: the source's own, or
                        // on the frame-gain branch the output's, which measures it (not for a
                        // track read again for each pass: the encoder's thread decodes it, only
                        // a limited pass's decode into its file is observed)
  Rendered,             // the output is written, measured and counted
  Verified,             // every check of the output is done
  BeforeRename,         // the destination was found free
  Committed,            // the output is at the destination
};

// Called on the caller's thread between the steps (SourcePacketDecoded after each packet
// the caller's thread takes, whichever thread decoded it); never on a thread of the engine.
using StepObserver = std::function<void(ProcessStep)>;

// What a call's thread limit allows beside the calling thread.
struct ThreadBudget {
  bool decode_ahead = true;  // a thread decoding the source (or the output) ahead
  bool alongside = true;     // a thread encoding or measuring while the source decodes
};

inline ThreadBudget budget_of(const ProcessOptions& options) {
  ThreadBudget budget;
  budget.decode_ahead = options.max_threads != 1;
  budget.alongside = options.max_threads == 0 || options.max_threads >= 3;
  return budget;
}

// Stands in for each encode-and-measure pass of a re-encoding render, given the samples of
// the pass and the real step (which it may call), so that a test can script what the
// measurement reports. Called on the caller's thread.
using EncodeStepOverride = std::function<Result<MeasuredOutput>(
    std::span<const float> samples, const EncodeAndMeasureStep& real_step)>;

Result<audio_core::OutputVerification> process_track_observed(
    const audio_core::ProcessingPlan& plan, std::string_view source_path,
    const std::atomic<bool>* cancel, const StepObserver& observe,
    const EncodeStepOverride& encode_override = {}, const ProcessOptions& options = {});

}  // namespace corvantis::processor::detail

#pragma once

// Processing one track: the source and destination checks, the render into a temporary
// file beside the destination, the verification of the written output and the commit
// that never replaces an existing file. The source is only ever read.

#include <atomic>
#include <string>
#include <string_view>

#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/processor/error.hpp"

namespace corvantis::processor {

// Deviation from the target up to which the loudness check passes, and up to which it
// passes with a warning, in dB.
inline constexpr double kDeviationPassedDb = 0.5;
inline constexpr double kDeviationWarningDb = 1.0;

// Carries out `plan` for the file at `source_path` and returns what was measured and
// checked on the committed output at the plan's destination path. `cancel`, when given,
// is read between the steps and while decoding; a raised flag fails with Cancelled.
// On every failure before the commit the temporary output is removed and nothing exists
// at the destination that was not there before. Memory that cannot be had fails with Io.
//
// Synchronous toward the caller: the call may decode ahead, encode or measure on threads of
// its own, but each of them has ended before it returns, on every path (errors and cancels
// included). The cancel flag is read on the calling thread after every source packet and
// between the steps, and passed on to the work of the other threads, which reads it at least
// every 20 ms; nothing the caller supplies is run on another thread.
Result<audio_core::OutputVerification> process_track(const audio_core::ProcessingPlan& plan,
                                                     std::string_view source_path,
                                                     const std::atomic<bool>* cancel = nullptr);

// The entry of the back end's processing job; the same as process_track.
Result<audio_core::OutputVerification> process_track_entry(
    const audio_core::ProcessingPlan& plan, std::string_view source_path,
    const std::atomic<bool>* cancel = nullptr);

// "corvantis-processor " and the engine's version.
std::string processor_version();

}  // namespace corvantis::processor

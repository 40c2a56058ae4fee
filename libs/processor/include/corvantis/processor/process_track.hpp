#pragma once

// Processing one track: the source and destination checks, the render into a temporary
// file beside the destination, the verification of the written output and the commit
// that never replaces an existing file. The source is only ever read.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/track_buffers.hpp"

namespace corvantis::processor {

// Deviation from the target up to which the loudness check passes, and up to which it
// passes with a warning, in dB.
inline constexpr double kDeviationPassedDb = 0.5;
inline constexpr double kDeviationWarningDb = 1.0;

// How much of the machine one call may use. A pool that runs several calls at once gives
// each its share, so that the calls do not compete for the cores they run on.
struct ProcessOptions {
  // The most threads of the engine's own work the call keeps busy at once, the calling
  // thread included. Left at 0 (or 3 and more), a call runs up to three: the calling thread,
  // one that decodes ahead of it (the source, and later each written output as it is
  // measured) and one that encodes a re-encoded output while the source is still being
  // decoded. With 2, the calling thread
  // and one decoding ahead, one step after the other. With 1, everything runs on the calling
  // thread. Apart from these, every encode of a FLAC, AIFF, MP3 or AAC output runs one
  // ffmpeg process, fed by a writer thread and with a thread reading its messages that
  // mostly waits; they are not counted. The output and its verification are the same
  // whatever the value.
  unsigned max_threads = 0;
  // Where the call borrows its whole-track buffers and gives them back when it ends; none:
  // each is allocated for the call. The output and its verification are the same either way.
  TrackBuffers* buffers = nullptr;
  // A track whose source states more samples (of all channels) than this is not held whole
  // but decoded again for each pass of its render, as the encoder takes the samples (on its
  // writer thread, or on the calling thread for a WAV output); where the limiter runs, the
  // gained track goes to a file without a name on a disk with room for it (see
  // `spill_folder`), whose pages are let go behind the limiter, and the limiter runs on a
  // thread of its own while the calling thread waits for the encode. The memory of the call
  // then stays the same whatever the track's length, but for an MP4 whose edit list plays its
  // media otherwise than as one run: what it plays is limited in memory. The output and its
  // verification are the same either way.
  std::size_t most_held_samples = kMostHeldSamples;
  // Where a track read again for each pass is kept while it is limited: a folder on the
  // machine's own disk (the application's), tried first; then the system's temporary folder,
  // where it is on a disk; the output's folder last. A folder is taken only where its disk has
  // room for the kept track, a margin, and the output too when the output is written to the
  // same disk. Where none has room the track fails: it is never held in memory instead.
  std::filesystem::path spill_folder;
  // Run on the calling thread once the output is written and verified, just before the
  // cancel flag is read for the last time and the output is committed, with the record the
  // call returns when the commit then succeeds: what the caller keeps of the output can be
  // stored before the output is in place (and taken back when the call fails after all).
  // None: nothing runs.
  std::function<void(const audio_core::OutputVerification&)> before_commit;
};

// Carries out `plan` for the file at `source_path` and returns what was measured and
// checked on the committed output at the plan's destination path. `cancel`, when given,
// is read between the steps and while decoding; a raised flag fails with Cancelled.
// On every failure before the commit the temporary output is removed and nothing exists
// at the destination that was not there before. Memory that cannot be had fails with Io.
//
// Synchronous toward the caller: the call may decode ahead, encode or measure on threads of
// its own, but each of them has ended before it returns, on every path (errors and cancels
// included). The cancel flag is read after every source packet (on the thread that decodes
// it, for a track read again for each pass) and between the steps, and passed on to the work
// of the other threads, which reads it at least every 20 ms; nothing the caller supplies is
// run on another thread.
Result<audio_core::OutputVerification> process_track(const audio_core::ProcessingPlan& plan,
                                                     std::string_view source_path,
                                                     const std::atomic<bool>* cancel = nullptr);

// The same, within the limits of `options`.
Result<audio_core::OutputVerification> process_track(const audio_core::ProcessingPlan& plan,
                                                     std::string_view source_path,
                                                     const std::atomic<bool>* cancel,
                                                     const ProcessOptions& options);

// The entry of the back end's processing job; the same as process_track.
Result<audio_core::OutputVerification> process_track_entry(
    const audio_core::ProcessingPlan& plan, std::string_view source_path,
    const std::atomic<bool>* cancel = nullptr);
Result<audio_core::OutputVerification> process_track_entry(const audio_core::ProcessingPlan& plan,
                                                           std::string_view source_path,
                                                           const std::atomic<bool>* cancel,
                                                           const ProcessOptions& options);

// "corvantis-processor " and the engine's version.
std::string processor_version();

}  // namespace corvantis::processor

#pragma once

// Processing one track on a pool thread, and the `converted_outputs` row of its output.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/cache/converted_outputs.hpp"
#include "corvantis/desktop/cancel_flag.hpp"
#include "corvantis/desktop/error_kinds.hpp"
#include "corvantis/desktop/shutdown.hpp"

namespace corvantis::desktop {

inline constexpr std::string_view kProcessingRefusedCancelledText = "Cancelled";
inline constexpr std::string_view kTaskFailedPrefix = "Task execution failed: ";

using ProcessingOutcome = tl::expected<audio_core::OutputVerification, Failure>;

// The engine's processing of one track; an error is its display text, of kind
// DestinationExists for a refused commit, CancelledByUser for a cancel (run_processing_job
// tells who cancelled) and ProcessingFailed for anything else.
ProcessingOutcome process_with_engine(const audio_core::ProcessingPlan& plan,
                                      std::string_view source_path,
                                      const std::atomic<bool>* cancel);
// The same, with `before_commit` run on the job's thread once the output is written and
// verified, just before it is committed: a cancel raised meanwhile still stops the commit.
ProcessingOutcome process_with_engine_before_commit(const audio_core::ProcessingPlan& plan,
                                                    std::string_view source_path,
                                                    const std::atomic<bool>* cancel,
                                                    std::function<void()> before_commit);

// Processing jobs lend each other their whole-track buffers: the memory of one track serves the
// next instead of being mapped and zeroed afresh. The buffers are kept while a job session is
// open, and freed at its end; outside a session, by the last job that ends.
//
// Frees the kept buffers (those of jobs still running come back when they end).
void release_kept_track_buffers();
// Frees them when no processing job runs (a job that ended outside a session calls it).
void release_kept_track_buffers_if_idle();
// Bytes the kept buffers hold now.
std::size_t kept_track_buffer_bytes();

// Where processing keeps a track too long to hold while it is limited, when the output's
// folder cannot have it (no room, or a file system without files that have no name): a
// folder on the local disk, the application's data folder. Set once at start-up; until then,
// the system's temporary folder where that is on a disk.
void set_processing_spill_folder(std::filesystem::path folder);

// The step that renders, verifies and commits, replaceable by tests.
struct ProcessingSteps {
  std::function<ProcessingOutcome(const audio_core::ProcessingPlan&, std::string_view,
                                  const std::atomic<bool>*)>
      process = process_with_engine;
};

// Runs the plan for the source (a regular file only: a FIFO or a device is refused
// before anything opens it) and releases the worker `guard` before it returns, whatever
// way the run ends. A cancel fails with the kind of whoever raised the flag; a failure of the
// processing itself is SourceMissing or SourceUnreadable when the source is now gone or
// cannot be read (look_at_source), else ProcessingFailed.
ProcessingOutcome run_processing_job(const audio_core::ProcessingPlan& plan,
                                     const std::string& source_path, WorkerGuard guard,
                                     const CancelFlag& flag, const ProcessingSteps& steps = {});

// The row of a committed output: paths from the plan and the page's source path (with
// their display forms), fingerprints and measured figures from the verification, the
// plan's settings as sent.
cache::ConvertedOutput build_converted_output(const audio_core::ProcessingPlan& plan,
                                              const std::string& source_path,
                                              const audio_core::OutputVerification& verification,
                                              std::int64_t created_at_utc);

}  // namespace corvantis::desktop

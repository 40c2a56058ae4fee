#pragma once

// Processing one track on a pool thread, and the `converted_outputs` row of its output.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/cache/cache_db.hpp"
#include "corvantis/cache/converted_outputs.hpp"
#include "corvantis/desktop/cancel_flag.hpp"
#include "corvantis/desktop/error_kinds.hpp"
#include "corvantis/desktop/shutdown.hpp"

namespace corvantis::desktop {

inline constexpr std::string_view kProcessingRefusedCancelledText = "Cancelled";
inline constexpr std::string_view kTaskFailedPrefix = "Task execution failed: ";

using ProcessingOutcome = tl::expected<audio_core::OutputVerification, Failure>;

// Run on the job's thread once the output is written and verified, with its verification,
// just before it is committed: a cancel raised meanwhile still stops the commit.
using BeforeCommit = std::function<void(const audio_core::OutputVerification&)>;

// The engine's processing of one track; an error is its display text, of kind
// DestinationExists for a refused commit, CancelledByUser for a cancel (run_processing_job
// tells who cancelled) and ProcessingFailed for anything else.
ProcessingOutcome process_with_engine(const audio_core::ProcessingPlan& plan,
                                      std::string_view source_path, const std::atomic<bool>* cancel,
                                      const BeforeCommit& before_commit = {});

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

// The step that renders, verifies and commits, replaceable by tests; it runs the
// BeforeCommit it is given (when it is one) before it puts an output in place.
struct ProcessingSteps {
  std::function<ProcessingOutcome(const audio_core::ProcessingPlan&, std::string_view,
                                  const std::atomic<bool>*, const BeforeCommit&)>
      process = process_with_engine;
};

// Runs the plan for the source (a regular file only: a FIFO or a device is refused
// before anything opens it) and releases the worker `guard` before it returns, whatever
// way the run ends. A cancel fails with the kind of whoever raised the flag; a failure of the
// processing itself is SourceMissing or SourceUnreadable when the source is now gone or
// cannot be read (look_at_source), else ProcessingFailed. `before_commit` as in
// process_with_engine.
ProcessingOutcome run_processing_job(const audio_core::ProcessingPlan& plan,
                                     const std::string& source_path, WorkerGuard guard,
                                     const CancelFlag& flag, const ProcessingSteps& steps = {},
                                     const BeforeCommit& before_commit = {});

// The row of a committed output: paths from the plan and the page's source path (with
// their display forms), fingerprints and measured figures from the verification, the
// plan's settings as sent.
cache::ConvertedOutput build_converted_output(const audio_core::ProcessingPlan& plan,
                                              const std::string& source_path,
                                              const audio_core::OutputVerification& verification,
                                              std::int64_t created_at_utc);

// The `converted_outputs` row of one job's output, written before the output is committed so
// that the record never lags the file: a process that ends between the two leaves a row whose
// file is not there (which a restore passes over), never a file the library does not know.
// Unless the job ends with its output in place (`keep`), the row goes again when this does.
// Kept, the row gets the size of the output as it was committed: a restore believes a file at
// the output's path only while it is that file.
class RecordedOutput {
 public:
  RecordedOutput(cache::CacheDb cache, audio_core::ProcessingPlan plan, std::string source_path);
  RecordedOutput(const RecordedOutput&) = delete;
  RecordedOutput& operator=(const RecordedOutput&) = delete;
  ~RecordedOutput();

  // Writes the row of the verified output about to be committed, stamped now. A row that
  // cannot be written is dropped: the job goes on without it.
  void record(const audio_core::OutputVerification& verification);
  // The output is in place, `size_bytes` long (none when it could not be looked at): the row
  // stays, its size written to it.
  void keep(std::optional<std::uint64_t> size_bytes);

 private:
  cache::CacheDb cache_;
  audio_core::ProcessingPlan plan_;
  std::string source_path_;
  std::optional<cache::ConvertedOutput> row_;  // written, and not kept yet
};

}  // namespace corvantis::desktop

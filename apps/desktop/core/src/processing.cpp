#include "corvantis/desktop/processing.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "corvantis/audio_core/enums.hpp"
#include "corvantis/desktop/analysis.hpp"
#include "corvantis/desktop/file_kind.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/processor/batch_memory.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/processor/track_buffers.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

// Processing jobs running now: each is given its share of the cores as it starts, so that a
// batch of N workers does not start three threads per job.
std::atomic<unsigned> running_processing_jobs{0};

// The buffers the jobs lend each other.
processor::TrackBuffers& kept_track_buffers() {
  static processor::TrackBuffers buffers;
  return buffers;
}

ErrorKind engine_failure_kind(const processor::ProcessorError& error) {
  switch (error.kind()) {
    case processor::ProcessorError::Kind::Cancelled:
      return ErrorKind::CancelledByUser;
    case processor::ProcessorError::Kind::DestinationExists:
      return ErrorKind::DestinationExists;
    default:
      return ErrorKind::ProcessingFailed;
  }
}

bool is_cancel(ErrorKind kind) {
  return kind == ErrorKind::CancelledByUser || kind == ErrorKind::CancelledByClose;
}

// A failure of the run told by who cancelled it and by the disk's word on its source: an
// error of the processor does not say whether it met the source or the destination.
Failure told_failure(Failure failure, const std::string& source_path, const CancelFlag& flag) {
  if (is_cancel(failure.kind)) {
    failure.kind = cancel_kind(flag);
  } else if (failure.kind == ErrorKind::ProcessingFailed) {
    failure.kind = look_at_source(source_path).value_or(ErrorKind::ProcessingFailed);
  }
  return failure;
}

class CountedJob {
 public:
  CountedJob() : running_(running_processing_jobs.fetch_add(1) + 1) {}
  CountedJob(const CountedJob&) = delete;
  CountedJob& operator=(const CountedJob&) = delete;
  ~CountedJob() { running_processing_jobs.fetch_sub(1); }
  unsigned running() const { return running_; }

 private:
  unsigned running_;
};

}  // namespace

namespace {

std::mutex spill_folder_mutex;
std::filesystem::path spill_folder;  // guarded by spill_folder_mutex

std::filesystem::path processing_spill_folder() {
  const std::lock_guard lock(spill_folder_mutex);
  return spill_folder;
}

}  // namespace

void set_processing_spill_folder(std::filesystem::path folder) {
  const std::lock_guard lock(spill_folder_mutex);
  spill_folder = std::move(folder);
}

ProcessingOutcome process_with_engine(const audio_core::ProcessingPlan& plan,
                                      std::string_view source_path, const std::atomic<bool>* cancel,
                                      const BeforeCommit& before_commit) {
  const CountedJob job;
  processor::ProcessOptions options;
  options.max_threads =
      processor::thread_budget_per_call(std::thread::hardware_concurrency(), job.running());
  options.buffers = &kept_track_buffers();
  options.spill_folder = processing_spill_folder();
  options.before_commit = before_commit;
  auto verification = processor::process_track_entry(plan, source_path, cancel, options);
  if (!verification) {
    return tl::make_unexpected(
        Failure(verification.error().to_string(), engine_failure_kind(verification.error())));
  }
  return std::move(*verification);
}

void release_kept_track_buffers() {
  kept_track_buffers().release();
}

std::size_t kept_track_buffer_bytes() {
  return kept_track_buffers().kept_bytes();
}

void release_kept_track_buffers_if_idle() {
  if (running_processing_jobs.load() == 0) release_kept_track_buffers();
}

ProcessingOutcome run_processing_job(const audio_core::ProcessingPlan& plan,
                                     const std::string& source_path, WorkerGuard guard,
                                     const CancelFlag& flag, const ProcessingSteps& steps,
                                     const BeforeCommit& before_commit) {
  // `guard` is a parameter of this function: it goes when the function returns or a
  // fault unwinds it, so the worker never outlives the job.
  const WorkerGuard released = std::move(guard);
  // Through the gate: a source or a destination behind a share that does not answer fails
  // within its bound instead of holding the batch (and the close) without end.
  const std::string destination_folder =
      std::filesystem::path(plan.destination_path).parent_path().string();
  const FileLooks looks({source_path, destination_folder});
  const FileLook source = looks.look(source_path);
  for (const std::string& path : {source_path, destination_folder}) {
    if (!path.empty() && looks.look(path).kind == FileLook::Kind::Unanswered) {
      return tl::make_unexpected(
          Failure(share_silent_error(path).to_string(),
                  path == source_path ? ErrorKind::SourceUnreadable : ErrorKind::ProcessingFailed));
    }
  }
  if (auto readable = require_readable_look(source, source_path); !readable) {
    return tl::make_unexpected(Failure(
        readable.error().to_string(),
        source_read_failure_kind(readable.error(), source_path, ErrorKind::ProcessingFailed)));
  }
  auto outcome = steps.process ? steps.process(plan, source_path, flag.get(), before_commit)
                               : process_with_engine(plan, source_path, flag.get(), before_commit);
  if (!outcome)
    return tl::make_unexpected(told_failure(std::move(outcome.error()), source_path, flag));
  return outcome;
}

cache::ConvertedOutput build_converted_output(const audio_core::ProcessingPlan& plan,
                                              const std::string& source_path,
                                              const audio_core::OutputVerification& verification,
                                              std::int64_t created_at_utc) {
  cache::ConvertedOutput row;
  row.output_path = plan.destination_path;
  row.normalized_output_path = strip_verbatim_prefix(plan.destination_path);
  row.source_path = source_path;
  row.normalized_source_path = strip_verbatim_prefix(source_path);
  row.source_fingerprint = verification.source_fingerprint;
  row.output_fingerprint = verification.output_fingerprint;
  row.target_lufs = plan.target_lufs;
  row.ceiling_dbtp = plan.true_peak_ceiling_dbtp;
  row.mode = std::string(audio_core::to_string(plan.mode));
  row.applied_gain_db = plan.applied_gain_db;
  row.measured_output_lufs = verification.output_integrated_lufs;
  row.measured_output_dbtp = verification.output_true_peak_dbtp;
  row.created_at_utc = created_at_utc;
  return row;
}

RecordedOutput::RecordedOutput(cache::CacheDb cache, audio_core::ProcessingPlan plan,
                               std::string source_path)
    : cache_(std::move(cache)), plan_(std::move(plan)), source_path_(std::move(source_path)) {}

RecordedOutput::~RecordedOutput() {
  if (row_) (void)cache_.remove_converted_output(*row_);
}

void RecordedOutput::keep(std::optional<std::uint64_t> size_bytes) {
  if (row_ && size_bytes) {
    row_->output_size_bytes = static_cast<std::int64_t>(*size_bytes);
    (void)cache_.record_converted_output(*row_);  // a row left without a size is checked whole
  }
  row_.reset();
}

void RecordedOutput::record(const audio_core::OutputVerification& verification) {
  auto row = build_converted_output(plan_, source_path_, verification, unix_seconds_now());
  if (cache_.record_converted_output(row)) row_ = std::move(row);
}

}  // namespace corvantis::desktop

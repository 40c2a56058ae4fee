// The processing command: checks the job session and the batch's cancel flag, counts a
// worker with the shutdown coordinator, then renders, verifies, records in
// `converted_outputs` and commits one output on the blocking pool.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "commands/holds.hpp"
#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/desktop/analysis.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/processing.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop::commands {
namespace {

// A call for another batch than the open one. A poisoned lock or an open session without
// an id lets the call through, as does a call outside any session.
std::optional<std::string> session_mismatch(AppState& app,
                                            const std::optional<std::string>& job_id) {
  auto active = app.job_active.lock();
  if (active.poisoned() || !*active || !job_id) return std::nullopt;
  auto id = app.active_job_id.lock();
  if (id.poisoned() || !id->has_value() || **id == *job_id) return std::nullopt;
  return fmt::format("Job session mismatch: requested {}, active {}", *job_id, **id);
}

// True while a job session is open (a poisoned lock counts as open: the buffers then wait for
// the session's end).
bool job_session_open(AppState& app) {
  auto active = app.job_active.lock();
  return active.poisoned() || *active;
}

// The job on the pool, which writes the output's row just before its commit and takes it
// back when the job fails after all. A row that cannot be stored changes nothing in the reply.
Reply process_and_record(const audio_core::ProcessingPlan& plan, const std::string& source_path,
                         WorkerGuard guard, const CancelFlag& flag, AppState& app,
                         MediaAccess* media, const ProcessingSteps& steps) {
  RecordedOutput row(app.cache, plan, source_path);
  auto verification =
      run_processing_job(plan, source_path, std::move(guard), flag, steps,
                         [&row](const audio_core::OutputVerification& v) { row.record(v); });
  if (!job_session_open(app)) release_kept_track_buffers_if_idle();
  if (!verification) return error_reply(std::move(verification.error()));
  // The file just put in place, looked at through the gate.
  const FileLook output = FileLooks().look(plan.destination_path);
  row.keep(output.regular_file ? std::optional(output.state.size_bytes) : std::nullopt);
  if (media != nullptr) media->allow(strip_verbatim_prefix(plan.destination_path));
  return audio_core::output_verification_to_json(std::move(*verification));
}

}  // namespace

void start_processing_track_with(Call& call, ProcessingSteps steps) {
  const ArgReader args(call);
  CORVANTIS_READ(plan,
                 args.value<audio_core::ProcessingPlan>("plan", audio_core::read_processing_plan));
  CORVANTIS_READ(source_path, args.text("sourcePath"));
  CORVANTIS_READ(job_id, args.optional_text("jobId"));
  AppState& app = *call.backend.app;
  if (auto mismatch = session_mismatch(app, *job_id)) {
    return call.responder.reject(std::move(*mismatch));
  }
  CancelFlag flag;
  {
    auto slot = app.processing_cancel.lock();
    if (slot.poisoned()) return call.responder.reject(std::string(kPoisonedLockText));
    flag = *slot;
  }
  if (flag.is_raised()) {
    return call.responder.reject(std::string(kProcessingRefusedCancelledText), cancel_kind(flag));
  }
  auto guard = app.shutdown->register_task();
  if (!guard) {
    // Refused because the application is closing: the work is done again at the next start.
    const bool closing = app.shutdown->snapshot().shutting_down;
    return call.responder.reject(std::move(guard.error()),
                                 closing ? ErrorKind::CancelledByClose : ErrorKind::Other);
  }
  // The pool takes copyable work; the guard rides in a shared slot and is released with
  // the job, or with the work itself when the job is dropped unrun.
  auto slot = std::make_shared<std::optional<WorkerGuard>>(std::move(*guard));
  reply_from_pool(
      call,
      [plan = std::move(*plan), source_path = std::move(*source_path), slot, flag,
       app = call.backend.app, media = call.backend.platform.media, steps = std::move(steps)] {
        WorkerGuard worker = std::move(**slot);
        slot->reset();
        return process_and_record(plan, source_path, std::move(worker), flag, *app, media.get(),
                                  steps);
      },
      [](std::string description) { return std::string(kTaskFailedPrefix) + description; });
}

void start_processing_track(Call& call) {
  const Hold before_commit = processing_hold(call.backend);
  const Hold before_reply = processing_reply_hold(call.backend);
  if (before_commit.over() && before_reply.over()) {
    return start_processing_track_with(call, ProcessingSteps{});
  }
  // Held with the output's row written, before the commit; then with the output in place,
  // before the reply.
  ProcessingSteps held;
  held.process = [before_commit, before_reply](
                     const audio_core::ProcessingPlan& plan, std::string_view source_path,
                     const std::atomic<bool>* cancel, const BeforeCommit& record) {
    auto outcome = process_with_engine(plan, source_path, cancel,
                                       [&](const audio_core::OutputVerification& verification) {
                                         if (record) record(verification);
                                         before_commit.wait(cancel);
                                       });
    if (outcome) before_reply.wait(cancel);
    return outcome;
  };
  start_processing_track_with(call, std::move(held));
}

}  // namespace corvantis::desktop::commands

// The job session brackets a processing batch; the two cancel flags let the page stop
// running work. All six commands are synchronous and reply null on success.

#include "commands/commands.hpp"
#include "corvantis/desktop/processing.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop::commands {

// Takes each lock in turn and holds them all until the reply, so another start cannot slip in
// between the check of job_active and the storing of the new job id.
Reply start_job_session_body(AppState& app, std::string job_id) {
  auto active = app.job_active.lock();
  if (active.poisoned()) return error_reply(std::string(kPoisonedLockText));
  if (*active) return error_reply("A processing job is already active in the backend");
  *active = true;
  auto id = app.active_job_id.lock();
  if (id.poisoned()) return error_reply(std::string(kPoisonedLockText));
  *id = std::move(job_id);
  auto flag = app.processing_cancel.lock();
  if (flag.poisoned()) return error_reply(std::string(kPoisonedLockText));
  *flag = CancelFlag();  // a batch never starts with a flag an earlier batch raised
  return null_reply();
}

// Ending clears the session even when none was started. The cancel flag is left as it is, since
// the next start replaces it.
Reply end_job_session_body(AppState& app) {
  auto active = app.job_active.lock();
  if (active.poisoned()) return error_reply(std::string(kPoisonedLockText));
  *active = false;
  auto id = app.active_job_id.lock();
  if (id.poisoned()) return error_reply(std::string(kPoisonedLockText));
  id->reset();
  release_kept_track_buffers();
  return null_reply();
}

// On a poisoned slot nothing is raised, yet the command still replies null.
void raise_flag(PoisonMutex<CancelFlag>& slot) {
  auto flag = slot.lock();
  if (!flag.poisoned()) flag->raise();
}

// Replaces the slot's flag with a new, lowered one instead of lowering the old one in place.
void reset_flag(PoisonMutex<CancelFlag>& slot) {
  auto flag = slot.lock();
  if (!flag.poisoned()) *flag = CancelFlag();
}

// A missing or non-text jobId is rejected before any shared state is read or changed.
void start_job_session(Call& call) {
  auto job_id = ArgReader(call).text("jobId");
  if (!job_id) return call.responder.reject(std::move(job_id.error()));
  send_reply(call.responder, start_job_session_body(*call.backend.app, std::move(*job_id)));
}

void end_job_session(Call& call) {
  send_reply(call.responder, end_job_session_body(*call.backend.app));
}

// Replies null whether or not a batch is running, so cancelling twice or with no batch running is
// harmless.
void cancel_processing(Call& call) {
  raise_flag(call.backend.app->processing_cancel);
  send_reply(call.responder, null_reply());
}

void reset_cancel_flag(Call& call) {
  reset_flag(call.backend.app->processing_cancel);
  send_reply(call.responder, null_reply());
}

void cancel_analysis(Call& call) {
  raise_flag(call.backend.app->analysis_cancel);
  send_reply(call.responder, null_reply());
}

void reset_cancel_analysis_flag(Call& call) {
  reset_flag(call.backend.app->analysis_cancel);
  send_reply(call.responder, null_reply());
}

}  // namespace corvantis::desktop::commands

/*
 * Counts registered tasks so that closing the app can wait for them to finish. register_task
 * raises the count and returns a WorkerGuard, which gives the count back when it is destroyed or
 * assigned over. Once begin_shutdown or decide_close has set shutting_down, no new task can
 * register. decide_close raises the processing cancel flag while work remains, and the first such
 * call asks to start a drain. The waits mark drained once the count reaches zero, or timed_out
 * when their bound passes. A poisoned field lock makes each call take a fixed fallback.
 */
#include "corvantis/desktop/shutdown.hpp"

#include <utility>

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

WorkerGuard::WorkerGuard(std::shared_ptr<ShutdownCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {}

// This guard's own task is released before it takes over other's, and other is left empty so its
// destructor releases nothing.
WorkerGuard& WorkerGuard::operator=(WorkerGuard&& other) noexcept {
  if (this != &other) {
    if (coordinator_) coordinator_->release_task();
    coordinator_ = std::move(other.coordinator_);
  }
  return *this;
}

WorkerGuard::~WorkerGuard() {
  if (coordinator_) coordinator_->release_task();
}

std::shared_ptr<ShutdownCoordinator> ShutdownCoordinator::create() {
  return std::shared_ptr<ShutdownCoordinator>(new ShutdownCoordinator());
}

tl::expected<WorkerGuard, std::string> ShutdownCoordinator::register_task() {
  {
    auto fields = fields_.lock();
    if (fields.poisoned()) return tl::make_unexpected(std::string(kCoordinatorPoisonedText));
    if (fields->shutting_down) return tl::make_unexpected(std::string(kShuttingDownText));
    ++fields->count;
  }
  return WorkerGuard(shared_from_this());
}

void ShutdownCoordinator::release_task() {
  auto fields = fields_.lock();
  if (fields.poisoned()) return;
  // The count never goes below zero, even on an extra release.
  if (fields->count > 0) --fields->count;
  if (fields->count == 0) {
    // drained is set only once shutdown has begun, so a count that falls to zero in normal use
    // does not mark it.
    if (fields->shutting_down) fields->drained = true;
    idle_.notify_all();
  }
}

bool ShutdownCoordinator::begin_shutdown() {
  auto fields = fields_.lock();
  if (fields.poisoned()) return false;
  // True only for the call that first sets shutting_down.
  return !std::exchange(fields->shutting_down, true);
}

WaitOutcome ShutdownCoordinator::wait_for_tasks(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto fields = fields_.lock();
  // With a poisoned lock, the wait reports a timeout with a count of zero.
  if (fields.poisoned()) return {true, 0};
  for (;;) {
    if (fields->count == 0) {
      fields->drained = true;
      return {false, 0};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      fields->timed_out = true;
      return {true, fields->count};
    }
    // On any wakeup other than a timeout, the loop checks the count again; a timeout with the
    // count already zero also loops back and ends in the drained branch.
    if (idle_.wait_until(fields.native(), deadline) == std::cv_status::timeout &&
        fields->count > 0) {
      fields->timed_out = true;
      return {true, fields->count};
    }
  }
}

void ShutdownCoordinator::wait_until_idle() {
  auto fields = fields_.lock();
  if (fields.poisoned()) return;
  idle_.wait(fields.native(), [&] { return fields->count == 0; });
  fields->drained = true;
}

CloseOutcome ShutdownCoordinator::decide_close(bool job_active, const CancelFlag& processing_flag) {
  auto fields = fields_.lock();
  if (fields.poisoned()) {
    // Read as: not drained, no worker, not timed out. Shutdown cannot be begun either.
    if (job_active) {
      processing_flag.raise(CancelCause::Close);
      return {CloseDecision::PreventClose, 0};
    }
    return {CloseDecision::AllowClose, 0};
  }
  if (fields->drained) return {CloseDecision::AllowClose, fields->count};
  const std::size_t count = fields->count;
  if (job_active || count > 0) {
    processing_flag.raise(CancelCause::Close);
    // The first call with work remaining returns StartDrain; later calls return AnnounceDelay once
    // a wait has timed out, and PreventClose until then.
    if (!std::exchange(fields->shutting_down, true)) return {CloseDecision::StartDrain, count};
    return {fields->timed_out ? CloseDecision::AnnounceDelay : CloseDecision::PreventClose, count};
  }
  // With nothing running, close is allowed at once, and no task can register afterwards.
  fields->shutting_down = true;
  fields->drained = true;
  return {CloseDecision::AllowClose, count};
}

CoordinatorSnapshot ShutdownCoordinator::snapshot() {
  auto fields = fields_.lock();
  return {fields->count, fields->shutting_down, fields->drained, fields->timed_out};
}

}  // namespace corvantis::desktop

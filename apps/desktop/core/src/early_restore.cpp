/*
 * Holds one answer made in the background until a single later ask collects it. begin starts the
 * work once. finish either hands the answer straight to a take that is already waiting, or parks
 * it with its time. take either registers to wait, or collects a parked answer while it is fresh.
 * After a delivery, a drop or a stale take the stage is Over and nothing more is delivered.
 */
#include "corvantis/desktop/early_restore.hpp"

#include <utility>

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

EarlyRestore::EarlyRestore(Clock now) : now_(std::move(now)) {}

bool EarlyRestore::begin() {
  const std::lock_guard lock(mutex_);
  if (stage_ != Stage::Idle) return false;
  stage_ = Stage::Running;
  return true;
}

void EarlyRestore::finish(Answer answer) {
  Deliver deliver;
  {
    const std::lock_guard lock(mutex_);
    if (stage_ != Stage::Running) return;  // dropped meanwhile
    if (!waiting_) {
      stage_ = Stage::Ready;
      answer_ = std::move(answer);
      ready_at_ = now_();
      return;
    }
    stage_ = Stage::Over;
    deliver = std::move(waiting_);
  }
  // The callback runs after the lock is released, so it never runs while mutex_ is held.
  deliver(std::move(answer));
}

void EarlyRestore::drop() {
  const std::lock_guard lock(mutex_);
  if (waiting_) return;  // taken by an ask that came before the change
  stage_ = Stage::Over;
  answer_.reset();
}

bool EarlyRestore::take(Deliver deliver) {
  std::optional<Answer> answer;
  {
    const std::lock_guard lock(mutex_);
    if (stage_ == Stage::Running && !waiting_) {
      waiting_ = std::move(deliver);
      return true;
    }
    if (stage_ != Stage::Ready) return false;
    stage_ = Stage::Over;
    answer = std::move(answer_);
    answer_.reset();
    // A stale answer is still consumed: the stage is already Over, so later takes also return
    // false.
    if (now_() - ready_at_ > kFreshFor) return false;
  }
  deliver(std::move(*answer));
  return true;
}

}  // namespace corvantis::desktop

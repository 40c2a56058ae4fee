#pragma once

// The shared mutable state of the back end. Every field is reached through its own
// poison-marking lock, except the shared handles, which never change after start-up,
// and the flags, which are atomic.
//
// Lock order: job_active, then active_job_id, then processing_cancel; no other lock is
// taken while one of those is held. analysis_cancel is always taken alone. No lock here
// is held across a wait for other work, a file operation or a call into the engine:
// copy what is needed out under the lock and use it afterwards.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/cancel_flag.hpp"
#include "corvantis/desktop/poison_mutex.hpp"
#include "corvantis/desktop/shutdown.hpp"

namespace corvantis::desktop {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct AppState {
  explicit AppState(cache::CacheDb db);

  std::shared_ptr<ShutdownCoordinator> shutdown;
  cache::CacheDb cache;
  PoisonMutex<CancelFlag> processing_cancel;
  PoisonMutex<CancelFlag> analysis_cancel;
  PoisonMutex<std::optional<std::string>> active_job_id;
  PoisonMutex<bool> job_active;
};

// A fresh coordinator, two fresh false flags, no job session. Cannot fail.
std::shared_ptr<AppState> new_app_state(cache::CacheDb db);

// The latest waveform preview request and its own cancel flag.
struct ActivePreview {
  std::string request_id;
  CancelFlag cancel;
};

struct PreviewState {
  // Held by a preview worker for its whole run: one preview at a time.
  std::shared_ptr<PoisonLock> run_lock = std::make_shared<PoisonLock>();
  // Never cleared when a preview ends.
  PoisonMutex<std::optional<ActivePreview>> active;
};

// Raises the flag of whatever preview is registered; does nothing with a poisoned lock.
void cancel_active_preview(PreviewState& preview);

}  // namespace corvantis::desktop

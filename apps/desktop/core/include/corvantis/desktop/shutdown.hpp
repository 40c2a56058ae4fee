#pragma once

// Counts the long-running workers (processing jobs and waveform previews) so that a close
// request can wait for them, refuses new ones once shutdown has begun, and lets the drain
// wait with or without a deadline. The coordinator only moves forward: running, then
// shutting down, then drained; nothing is ever cleared again.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "corvantis/desktop/cancel_flag.hpp"
#include "corvantis/desktop/poison_mutex.hpp"

namespace corvantis::desktop {

inline constexpr std::string_view kShuttingDownText =
    "Application is shutting down; new processing tasks rejected";
inline constexpr std::string_view kCoordinatorPoisonedText = "Lock poisoned";

class ShutdownCoordinator;

// Proof of one registration; destroying it releases the worker once. Move-only.
class WorkerGuard {
 public:
  explicit WorkerGuard(std::shared_ptr<ShutdownCoordinator> coordinator);
  WorkerGuard(WorkerGuard&&) noexcept = default;
  WorkerGuard& operator=(WorkerGuard&& other) noexcept;
  WorkerGuard(const WorkerGuard&) = delete;
  WorkerGuard& operator=(const WorkerGuard&) = delete;
  ~WorkerGuard();

 private:
  std::shared_ptr<ShutdownCoordinator> coordinator_;
};

struct WaitOutcome {
  bool timed_out = false;
  std::size_t count = 0;
  bool operator==(const WaitOutcome&) const = default;
};

// What a close request should do; see decide_close.
enum class CloseDecision { AllowClose, StartDrain, AnnounceDelay, PreventClose };

struct CloseOutcome {
  CloseDecision decision = CloseDecision::AllowClose;
  std::size_t count = 0;  // the worker count read while deciding
};

// A copy of the four fields, for diagnostics and tests.
struct CoordinatorSnapshot {
  std::size_t count = 0;
  bool shutting_down = false;
  bool drained = false;
  bool timed_out = false;
  bool operator==(const CoordinatorSnapshot&) const = default;
};

class ShutdownCoordinator : public std::enable_shared_from_this<ShutdownCoordinator> {
 public:
  struct Fields {
    std::size_t count = 0;
    bool shutting_down = false;
    bool drained = false;
    bool timed_out = false;
  };

  static std::shared_ptr<ShutdownCoordinator> create();

  // Counts one more worker, or fails with kShuttingDownText once shutdown has begun
  // ("Lock poisoned" with a poisoned lock).
  tl::expected<WorkerGuard, std::string> register_task();
  // Sets shutting_down; true only when it was not set before.
  bool begin_shutdown();
  // Waits until no worker is left or `timeout` has passed.
  WaitOutcome wait_for_tasks(std::chrono::milliseconds timeout);
  // Waits without deadline until no worker is left, then marks the coordinator drained.
  void wait_until_idle();
  // The close request's decision; raises `processing_flag` when work is in flight.
  CloseOutcome decide_close(bool job_active, const CancelFlag& processing_flag);

  CoordinatorSnapshot snapshot();
  // The lock itself, so that tests can poison it.
  PoisonMutex<Fields>& lock_for_tests() { return fields_; }

 private:
  friend class WorkerGuard;
  ShutdownCoordinator() = default;
  void release_task();

  PoisonMutex<Fields> fields_;
  std::condition_variable idle_;
};

}  // namespace corvantis::desktop

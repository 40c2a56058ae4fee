#pragma once

// Waits that test builds add at real points of a command's work (the `__test_slow_…`
// commands, test_hooks.cpp), so that a test can force any order of replies and events. In
// other builds no hold is ever set and every wait returns at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "corvantis/desktop/backend_internals.hpp"

namespace corvantis::desktop::commands {

using HoldClock = std::chrono::steady_clock;

// One hold: from its start for as long as its command's setting says, read afresh while it
// waits, so that lowering the setting (to 0) lets go of the jobs already held. None: over.
class Hold {
 public:
  Hold() = default;
  Hold(HoldClock::time_point start, const std::atomic<std::uint64_t>* milliseconds)
      : start_(start), milliseconds_(milliseconds) {}

  // True when there is nothing left to wait for.
  bool over() const {
    return milliseconds_ == nullptr ||
           HoldClock::now() >=
               start_ + std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds_->load()));
  }

  // Returns at the hold's end, or as soon as `cancel` (may be null) is raised.
  void wait(const std::atomic<bool>* cancel = nullptr) const {
    constexpr std::chrono::milliseconds kPoll{2};
    while (!over() && (cancel == nullptr || !cancel->load())) std::this_thread::sleep_for(kPoll);
  }

 private:
  HoldClock::time_point start_;
  const std::atomic<std::uint64_t>* milliseconds_ = nullptr;
};

#ifdef CORVANTIS_TEST_HOOKS
// An analysis job called now: held before it starts.
Hold analysis_hold(Backend& backend);
// A processing job called now: held before it commits its output (its row written).
Hold processing_hold(Backend& backend);
// A processing job called now: held after it committed its output, before its reply.
Hold processing_reply_hold(Backend& backend);
// A restore that read the stored rows at `read_at`: its reply is held.
Hold restore_hold(Backend& backend, HoldClock::time_point read_at);
#else
inline Hold analysis_hold(Backend&) {
  return {};
}
inline Hold processing_hold(Backend&) {
  return {};
}
inline Hold processing_reply_hold(Backend&) {
  return {};
}
inline Hold restore_hold(Backend&, HoldClock::time_point) {
  return {};
}
#endif

}  // namespace corvantis::desktop::commands

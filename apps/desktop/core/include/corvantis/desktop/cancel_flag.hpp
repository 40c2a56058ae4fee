#pragma once

// A cooperative cancel flag: one atomic boolean shared by the slot that hands it out and
// by every piece of work that took a copy. It starts false and is only ever raised; a
// slot is "reset" by installing a fresh flag, so work cancelled earlier stays cancelled.
// The flag remembers who raised it first: the page's cancel, or the close of the window.

#include <atomic>
#include <memory>

namespace corvantis::desktop {

enum class CancelCause { User, Close };

class CancelFlag {
 public:
  CancelFlag() : state_(std::make_shared<State>()) {}

  // Sets the flag (sequentially consistent); every holder sees it at its next poll. The
  // cause of the first raise is kept; a later raise changes only the flag.
  void raise(CancelCause cause = CancelCause::User) const {
    // The cause is set before the flag, so whoever sees the flag raised sees its cause.
    if (cause == CancelCause::Close && !state_->raised.load()) state_->by_close.store(true);
    state_->raised.exchange(true);
  }
  bool is_raised() const { return state_->raised.load(); }
  // True when the close of the window raised the flag first.
  bool raised_by_close() const { return state_->raised.load() && state_->by_close.load(); }
  // The atomic the engine polls; valid while this copy lives.
  const std::atomic<bool>* get() const { return &state_->raised; }
  // True when both copies share one flag.
  bool same_as(const CancelFlag& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::atomic<bool> raised{false};
    std::atomic<bool> by_close{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace corvantis::desktop

#pragma once

// A cooperative cancel flag: one atomic boolean shared by the slot that hands it out and
// by every piece of work that took a copy. It starts false and is only ever raised; a
// slot is "reset" by installing a fresh flag, so work cancelled earlier stays cancelled.

#include <atomic>
#include <memory>

namespace corvantis::desktop {

class CancelFlag {
 public:
  CancelFlag() : value_(std::make_shared<std::atomic<bool>>(false)) {}

  // Sets the flag (sequentially consistent); every holder sees it at its next poll.
  void raise() const { value_->exchange(true); }
  bool is_raised() const { return value_->load(); }
  // The atomic the engine polls; valid while this copy lives.
  const std::atomic<bool>* get() const { return value_.get(); }
  // True when both copies share one flag.
  bool same_as(const CancelFlag& other) const { return value_ == other.value_; }

 private:
  std::shared_ptr<std::atomic<bool>> value_;
};

}  // namespace corvantis::desktop

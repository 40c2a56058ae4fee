#pragma once

// Stopping a helper thread when its owner's scope is left by an exception, so that the
// future's destructor, which waits for the thread, cannot hang.

#include <atomic>
#include <exception>
#include <utility>

namespace corvantis::processor::detail {

// Raises `stop` and runs `also` when the scope is left by an exception; a normal return
// leaves both alone.
template <typename Also>
class StopOnExit {
 public:
  StopOnExit(std::atomic<bool>& stop, Also also)
      : stop_(stop), also_(std::move(also)), exceptions_(std::uncaught_exceptions()) {}
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  ~StopOnExit() {
    if (std::uncaught_exceptions() == exceptions_) return;
    stop_.store(true);
    also_();
  }

 private:
  std::atomic<bool>& stop_;
  Also also_;
  int exceptions_;
};

}  // namespace corvantis::processor::detail

#pragma once

// Work taken off the main thread and done one item after another, in the order posted, on a
// thread of its own. The page's messages are read here: a save of a whole library is
// megabytes of JSON, and reading it on the main thread would hold up every window's drawing.

#include <functional>
#include <thread>
#include <utility>

#include "corvantis/desktop/work_queue.hpp"

namespace corvantis::shell {

class MessageIntake {
 public:
  MessageIntake();
  MessageIntake(const MessageIntake&) = delete;
  MessageIntake& operator=(const MessageIntake&) = delete;
  // Finishes the item in hand; what is still queued is dropped without running.
  ~MessageIntake();

  // Safe from any thread.
  void post(std::function<void()> work) { queue_.post(std::move(work)); }
  // Returns once everything posted before has been done.
  void flush() { queue_.flush(); }

 private:
  desktop::WorkQueue queue_;
  std::thread thread_;
};

}  // namespace corvantis::shell

#pragma once

// Work taken off the main thread and done one item after another, in the order posted, on a
// thread of its own. The page's messages are read here: a save of a whole library is
// megabytes of JSON, and reading it on the main thread would hold up every window's drawing.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvantis::shell {

class MessageIntake {
 public:
  MessageIntake();
  MessageIntake(const MessageIntake&) = delete;
  MessageIntake& operator=(const MessageIntake&) = delete;
  // Finishes the item in hand; what is still queued is dropped without running.
  ~MessageIntake();

  // Safe from any thread.
  void post(std::function<void()> work);
  // Returns once everything posted before has been done.
  void flush();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;  // guarded by `mutex_`
  bool busy_ = false;                        // guarded by `mutex_`
  bool stopping_ = false;                    // guarded by `mutex_`
  std::thread thread_;
};

}  // namespace corvantis::shell

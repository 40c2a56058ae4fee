#pragma once

// Work done one item after another, in the order posted, by whichever thread runs the
// queue: the host's main loop on the main thread, the library session's calls on a thread
// of their own.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "corvantis/desktop/platform.hpp"

namespace corvantis::host {

class WorkQueue final : public desktop::MainLoop {
 public:
  // Safe from any thread; work posted after stop() is dropped.
  void post(std::function<void()> work) override;
  // Runs the posted work until stop(), on the calling thread.
  void run();
  // Ends run() once the item in hand is done; what is still queued is dropped.
  void stop();
  // Returns once everything posted before has been done (or the queue has stopped).
  void flush();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;  // guarded by `mutex_`
  bool busy_ = false;                        // guarded by `mutex_`
  bool stopping_ = false;                    // guarded by `mutex_`
};

}  // namespace corvantis::host

#pragma once

// The main thread's work queue: everything posted runs on the GTK main loop, strictly in
// the order it was posted, whichever thread posted it (the main thread included). Page-ward
// messages rely on this: a call's channel messages are posted before its reply.

#include <deque>
#include <functional>
#include <mutex>

#include "corvantis/desktop/platform.hpp"

namespace corvantis::shell {

class GtkMainLoop final : public desktop::MainLoop {
 public:
  void post(std::function<void()> work) override;

 private:
  static int drain(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace corvantis::shell

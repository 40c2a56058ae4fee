#include "main_loop.hpp"

#include <glib.h>

namespace corvantis::shell {

void GtkMainLoop::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (!scheduled_) {
    scheduled_ = true;
    // Always deferred, even on the main thread: a caller never runs queued work itself.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkMainLoop::drain, this, nullptr);
  }
}

// Runs every queued item, including those posted while draining, then unschedules.
int GtkMainLoop::drain(void* self) {
  auto* loop = static_cast<GtkMainLoop*>(self);
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(loop->mutex_);
      if (loop->queue_.empty()) {
        loop->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      work = std::move(loop->queue_.front());
      loop->queue_.pop_front();
    }
    work();
  }
}

}  // namespace corvantis::shell

#include "corvantis/desktop/work_queue.hpp"

#include <utility>

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

void WorkQueue::post(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void WorkQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    work();
    work = nullptr;  // what it holds goes before the next item starts
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
  // Dropped outside the lock: what an item holds may post as it goes.
  std::deque<std::function<void()>> dropped;
  dropped.swap(queue_);
  idle_.notify_all();
  lock.unlock();
}

void WorkQueue::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void WorkQueue::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return stopping_ || (queue_.empty() && !busy_); });
}

}  // namespace corvantis::desktop

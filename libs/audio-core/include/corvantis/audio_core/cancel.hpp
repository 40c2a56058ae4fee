#pragma once

// The cancel flag every long call takes (`const std::atomic<bool>*`, null for none): the test
// for it, and the wait for work on another thread that passes a raised flag on to it.

#include <atomic>
#include <chrono>
#include <future>

namespace corvantis::audio_core {

// Whether the caller's flag is given and raised.
inline bool cancel_raised(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Waits for work running on another thread, raising its `stop` flag as soon as the caller's
// cancel flag is seen raised, and gives its result.
template <typename T>
T wait_passing_on_cancel(std::future<T>& work, const std::atomic<bool>* cancel,
                         std::atomic<bool>& stop) {
  while (work.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (cancel_raised(cancel)) stop.store(true);
  }
  return work.get();
}

}  // namespace corvantis::audio_core

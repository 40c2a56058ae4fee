#pragma once

// A bounded pool of threads inside one job: the job's items are worked on side by side, and
// their results come back to the job's own thread in the items' order.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvantis::desktop {

// The cores this process may run on (at least 1).
std::size_t available_cores();

// Runs `work(i)` for the indices 0 .. count-1 on up to `threads` threads of its own and
// hands each result to `take(i, result)` on the calling thread, in index order. No index is
// started once `stop()` is true, and the calling thread asks `stop()` before it takes each
// result: the first time it is true, or `take` returns false, nothing more is taken. An
// exception of `work` is rethrown here when its index's turn comes. Every thread has ended
// when this returns or throws. `work` and `stop` must be safe to call from several threads.
template <typename Work, typename Take, typename Stop>
void for_each_in_order(std::size_t count, std::size_t threads, Work&& work, Take&& take,
                       Stop&& stop) {
  using Result = std::invoke_result_t<Work&, std::size_t>;
  struct Slot {
    std::optional<Result> value;
    std::exception_ptr error;
    bool done = false;
  };
  std::vector<Slot> slots(count);
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> halted{false};
  std::size_t running = 0;  // guarded by `mutex`

  const auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count || halted.load() || stop()) break;
      Slot slot;
      try {
        slot.value.emplace(work(i));
      } catch (...) {
        slot.error = std::current_exception();
      }
      slot.done = true;
      const std::lock_guard lock(mutex);
      slots[i] = std::move(slot);
      finished.notify_all();
    }
    const std::lock_guard lock(mutex);
    --running;
    finished.notify_all();
  };

  std::vector<std::jthread> pool;  // joined when this scope ends, on every path
  struct Halt {
    std::atomic<bool>& flag;
    ~Halt() { flag.store(true); }
  } const halt_on_exit{halted};  // destroyed before the pool, so the threads stop first
  const std::size_t size = std::min(std::max<std::size_t>(threads, 1), count);
  for (std::size_t t = 0; t < size; ++t) {
    {
      const std::lock_guard lock(mutex);
      ++running;
    }
    pool.emplace_back(worker);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (stop()) break;
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return slots[i].done || running == 0; });
    if (!slots[i].done) break;  // every thread stopped before this index
    Slot slot = std::move(slots[i]);
    lock.unlock();
    if (slot.error) std::rethrow_exception(slot.error);
    if (!take(i, std::move(*slot.value))) break;
  }
}

}  // namespace corvantis::desktop

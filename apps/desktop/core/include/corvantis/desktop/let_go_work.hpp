#pragma once

// Reads of a file that the gate let through can still wait without end: the share that holds it
// may stop answering between the look and the read, and a thread waiting on it cannot be woken.
// Such a read runs on a thread of its own; whoever waits for its answer stops waiting once told
// to (the page cancelled, the program is closing) and leaves the read to end by itself, holding
// only what it was given.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace corvantis::desktop {

// How often a wait for such a read asks whether to stop.
inline constexpr std::chrono::milliseconds kLetGoPoll{20};

// `work`'s answer, or none when `stop` said so first (the work then goes on alone, and its
// answer is dropped). `work` owns everything it uses. Without a thread to spare, `work` runs on
// the caller's.
template <typename T>
std::optional<T> unless_let_go(std::function<T()> work, const std::function<bool()>& stop) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> answer;  // guarded by `mutex`
  };
  auto shared = std::make_shared<Shared>();
  auto job = std::make_shared<std::function<T()>>(std::move(work));
  try {
    std::thread([shared, job] {
      T answer = (*job)();
      *job = nullptr;  // what the work held goes before the waiter hears of it
      const std::lock_guard lock(shared->mutex);
      shared->answer = std::move(answer);
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return (*job)();
  }
  std::unique_lock lock(shared->mutex);
  while (!shared->done.wait_for(lock, kLetGoPoll, [&] { return shared->answer.has_value(); })) {
    if (stop()) return std::nullopt;
  }
  return std::move(shared->answer);
}

}  // namespace corvantis::desktop

#pragma once

// Test builds only (CORVANTIS_TEST_HOOKS): what the test-only commands set so that a test can
// force any order of the back end's replies (commands/holds.hpp has the waits).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace corvantis::desktop {

// The restores of the saved library that have not read the stored rows yet, by the order of
// their calls. A change of the saved library is stored only once every restore called before
// it has read: the order the program has in practice, where a restore reads at once, made
// certain, so that a change sent while a held restore is pending is never in its answer.
class RestoreReads {
 public:
  // A restore called now; its number.
  std::uint64_t called();
  // The restore `number` has read the stored rows (or will never read them).
  void read(std::uint64_t number);
  // The number of the last restore called so far; 0 before any.
  std::uint64_t last_called();
  // Returns once every restore up to `number` has read.
  void wait_for(std::uint64_t number);

 private:
  std::mutex mutex_;
  std::condition_variable read_;
  std::uint64_t last_ = 0;           // guarded by `mutex_`
  std::set<std::uint64_t> pending_;  // guarded by `mutex_`
};

// How long the test-only commands hold a restore's reply (counted from its read of the stored
// rows), an analysis job (before it starts) and a processing job (before it commits its
// output), each counted from its call; 0 holds nothing. Each holds every later call until set
// again.
struct TestHolds {
  std::atomic<std::uint64_t> restore_ms{0};
  std::atomic<std::uint64_t> analysis_ms{0};
  std::atomic<std::uint64_t> processing_ms{0};
  RestoreReads restore_reads;
};

}  // namespace corvantis::desktop

#pragma once

// The order of the saved library's restores and changes: a change of the saved library (a
// save, a removal, a clear) sent after a restore was called is stored only once that restore
// has read the stored rows, so that a restore's answer never holds a change sent after it. A
// restore reads the rows before it looks at any file, so a change waits for one read of the
// database at most.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace corvantis::desktop {

// A restore's read of the stored rows, from the restore's call on. done() once the rows are
// read; a restore dropped unrun is done when its read goes.
class PendingRead {
 public:
  explicit PendingRead(std::function<void()> on_read = {}) : on_read_(std::move(on_read)) {}
  PendingRead(const PendingRead&) = delete;
  PendingRead& operator=(const PendingRead&) = delete;
  ~PendingRead() { done(); }
  void done() {
    if (auto on_read = std::exchange(on_read_, nullptr)) on_read();
  }

 private:
  std::function<void()> on_read_;
};

// The restores that have not read the stored rows yet, by the order of their calls.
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

  // A restore called now, as a read to be done; it must not outlive this object.
  std::shared_ptr<PendingRead> restore_called();
  // For a change of the saved library sent now: waits, when called, until the restores called
  // before it have read the stored rows. To be called on the saves' turn.
  std::function<void()> earlier_restores_read();

 private:
  std::mutex mutex_;
  std::condition_variable read_;
  std::uint64_t last_ = 0;           // guarded by `mutex_`
  std::set<std::uint64_t> pending_;  // guarded by `mutex_`
};

}  // namespace corvantis::desktop

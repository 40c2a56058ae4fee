#pragma once

// A mutex around a value that remembers, for the rest of the process, that a holder
// left it while an exception was unwinding. Later holders still get the lock and the
// value, and can ask whether the mark is set; what they do then is their own rule.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace corvantis::desktop {

template <typename T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_.store(true);
      }
    }

    // Whether the lock was already poisoned when this guard took it.
    bool poisoned() const { return was_poisoned_; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // For waiting on a condition variable with this lock held.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner),
          lock_(owner.mutex_),
          exceptions_at_entry_(std::uncaught_exceptions()),
          was_poisoned_(owner.poisoned_.load()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
    bool was_poisoned_ = false;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks until the lock is free. The guard tells whether the lock is poisoned.
  Guard lock() { return Guard(*this); }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// A lock that guards no value, only a stretch of work.
struct Unit {};
using PoisonLock = PoisonMutex<Unit>;

}  // namespace corvantis::desktop

/*
 * Numbers restore calls in order and lets a caller wait until every restore numbered up to a given
 * one has been read. Pending numbers sit in an ordered set; a read removes its number and wakes
 * the waiters.
 */
#include "corvantis/desktop/restore_reads.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

std::uint64_t RestoreReads::called() {
  const std::lock_guard lock(mutex_);
  pending_.insert(++last_);
  return last_;
}

void RestoreReads::read(std::uint64_t number) {
  {
    const std::lock_guard lock(mutex_);
    pending_.erase(number);
  }
  read_.notify_all();
}

std::uint64_t RestoreReads::last_called() {
  const std::lock_guard lock(mutex_);
  return last_;
}

void RestoreReads::wait_for(std::uint64_t number) {
  std::unique_lock lock(mutex_);
  // Pending {3,5}: waiting for 2 returns at once, while waiting for 3 blocks until 3 is read.
  read_.wait(lock, [&] { return pending_.empty() || *pending_.begin() > number; });
}

std::shared_ptr<PendingRead> RestoreReads::restore_called() {
  const std::uint64_t number = called();
  return std::make_shared<PendingRead>([this, number] { read(number); });
}

std::function<void()> RestoreReads::earlier_restores_read() {
  // The last number is taken now, so restores called later are not waited for.
  return [this, last = last_called()] { wait_for(last); };
}

}  // namespace corvantis::desktop

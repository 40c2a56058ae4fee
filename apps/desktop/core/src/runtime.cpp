/*
 * Runs blocking work on a pool of detached threads: a thread starts when a queued job would find
 * no idle thread free, and it exits after it waits idle for the timeout. spawn_blocking queues a
 * job under mutex_, and worker_loop takes it and runs it through run_guarded, which turns an
 * exception into a failure text. shutdown sets stopping_, gives each queued job's failure handler
 * the cancellation text, then waits until threads_ is zero. A SerialLane keeps its own queue in
 * shared State and has at most one pool job at a time, which runs that queue's jobs one after
 * another.
 */
#include "corvantis/desktop/runtime.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

Runtime::Runtime(std::shared_ptr<MainLoop> main_loop, std::chrono::milliseconds idle_timeout)
    : main_loop_(std::move(main_loop)), idle_timeout_(idle_timeout) {}

Runtime::~Runtime() {
  shutdown();
}

// When the job cannot be queued, its failure handler runs after the lock scope has closed, so it
// never runs while mutex_ is held.
void Runtime::spawn_blocking(Work work, Failure on_failure) {
  Job job{std::move(work), std::move(on_failure)};
  {
    std::unique_lock lock(mutex_);
    if (!stopping_ && start_thread_if_needed(queue_.size() + 1)) {
      queue_.push_back(std::move(job));
      work_ready_.notify_one();
      return;
    }
  }
  // Shut down, or no thread at all could take it: the job is dropped unrun.
  if (job.on_failure) job.on_failure(std::string(kTaskCancelledText));
}

// queued counts the job about to be added. With 2 idle threads and 1 job already waiting, queued
// is 2 and no thread starts; with 2 jobs waiting, queued is 3, which is more than 2, so one thread
// starts.
bool Runtime::start_thread_if_needed(std::size_t queued) {
  // Every queued job needs a thread that is free now, or it could wait behind a job
  // that blocks for a long time.
  if (queued <= idle_) return true;
  try {
    // The thread is detached, so nothing joins it; shutdown instead waits for threads_ to fall to
    // zero, which worker_loop does under the lock as it leaves.
    std::thread(&Runtime::worker_loop, this).detach();
    ++threads_;
    return true;
  } catch (const std::system_error&) {
    // No new thread: the job waits for a running one, if there is any.
    return threads_ > 0;
  }
}

void Runtime::post_main(Work work) {
  if (main_loop_) main_loop_->post(std::move(work));
}

// An exception from work becomes a "task panicked" text for on_failure, and anything on_failure
// throws is swallowed, so neither escapes into a worker thread.
void Runtime::run_guarded(const Work& work, const Failure& on_failure) {
  std::string failure;
  try {
    work();
    return;
  } catch (const std::exception& error) {
    failure = std::string("task panicked: ") + error.what();
  } catch (...) {
    failure = "task panicked: unknown exception";
  }
  if (!on_failure) return;
  try {
    on_failure(std::move(failure));
  } catch (...) {
    // A failure handler that fails itself has nobody left to tell.
  }
}

void Runtime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // idle_ counts this thread as free only while it waits, and start_thread_if_needed measures
    // the queue against that count.
    ++idle_;
    const bool woke =
        work_ready_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    // With nothing queued, a thread whose wait timed out leaves, which shrinks the pool; stopping_
    // also ends it.
    if (queue_.empty()) {
      if (stopping_ || !woke) break;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    run_guarded(job.work, job.on_failure);
    job = Job{};  // the job's captures go on this thread, outside the lock
    lock.lock();
    --running_;
    // Wakes wait_idle callers to check again for an empty queue with nothing running.
    state_changed_.notify_all();
  }
  // shutdown waits on this count reaching zero.
  --threads_;
  state_changed_.notify_all();
}

// Returns false when the bound passes while a job is still queued or running.
bool Runtime::wait_idle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return state_changed_.wait_for(lock, bound, [&] { return queue_.empty() && running_ == 0; });
}

// Running jobs are not interrupted; only queued ones are cancelled. A second call, such as the
// destructor's after an explicit one, finds nothing queued and no threads, so it returns at once.
void Runtime::shutdown() {
  std::deque<Job> dropped;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    work_ready_.notify_all();
    state_changed_.notify_all();
  }
  for (auto& job : dropped) {
    if (!job.on_failure) continue;
    try {
      job.on_failure(std::string(kTaskCancelledText));
    } catch (...) {
    }
  }
  // The dropped jobs' captures are destroyed before waiting, outside the lock.
  dropped.clear();
  std::unique_lock lock(mutex_);
  state_changed_.wait(lock, [&] { return threads_ == 0; });
}

std::size_t Runtime::jobs_in_flight() {
  std::unique_lock lock(mutex_);
  return queue_.size() + running_;
}

std::size_t Runtime::thread_count() {
  std::unique_lock lock(mutex_);
  return threads_;
}

// The lane and each pool job it has queued hold this through shared_ptr, so a job already in the
// Runtime keeps the state alive.
struct SerialLane::State {
  struct Queued {
    Runtime::Work work;
    Runtime::Failure on_failure;
  };
  explicit State(Clock clock) : now(std::move(clock)) {}
  void go_idle() {
    running = false;
    idle_since = now();
  }

  const Clock now;
  mutable std::mutex mutex;
  std::deque<Queued> queue;
  bool running = false;  // a pool job is taking the queue in turn
  std::optional<std::chrono::steady_clock::time_point> idle_since;  // none before the first job
};

// With no clock given, steady_clock::now is used.
SerialLane::SerialLane(Clock now)
    : state_(
          std::make_shared<State>(now ? std::move(now) : Clock(std::chrono::steady_clock::now))) {}

// Zero while a pool job holds the lane, the maximum duration before the lane first goes idle, and
// otherwise the time since it went idle, clamped at zero in case the clock reads earlier.
std::chrono::steady_clock::duration SerialLane::idle_for() const {
  std::lock_guard lock(state_->mutex);
  if (state_->running) return std::chrono::steady_clock::duration::zero();
  if (!state_->idle_since) return std::chrono::steady_clock::duration::max();
  return std::max(state_->now() - *state_->idle_since, std::chrono::steady_clock::duration::zero());
}

// Only a call that finds running false hands a pool job to the runtime; later calls just append,
// and that job picks them up. If the runtime refuses the job, fail_queued cancels everything
// queued so far.
void SerialLane::spawn(Runtime& runtime, Runtime::Work work, Runtime::Failure on_failure) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back({std::move(work), std::move(on_failure)});
    if (state_->running) return;
    state_->running = true;
  }
  runtime.spawn_blocking(
      [state = state_] { run_queued(state); },
      [state = state_](std::string description) { fail_queued(state, description); });
}

// The empty check and go_idle happen under one lock, so a spawn that appends just after sees
// running false and starts a new pool job.
void SerialLane::run_queued(const std::shared_ptr<State>& state) {
  for (;;) {
    State::Queued next;
    {
      std::lock_guard lock(state->mutex);
      if (state->queue.empty()) {
        state->go_idle();
        return;
      }
      next = std::move(state->queue.front());
      state->queue.pop_front();
    }
    // The job runs outside the lock, so it may itself spawn onto this lane.
    Runtime::run_guarded(next.work, next.on_failure);
  }
}

void SerialLane::fail_queued(const std::shared_ptr<State>& state, const std::string& description) {
  std::deque<State::Queued> dropped;
  {
    std::lock_guard lock(state->mutex);
    dropped.swap(state->queue);
    state->go_idle();
  }
  for (auto& job : dropped) {
    // run_guarded with no handler swallows whatever on_failure throws.
    if (job.on_failure) Runtime::run_guarded([&] { job.on_failure(description); }, {});
  }
}

}  // namespace corvantis::desktop

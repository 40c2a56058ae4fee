#pragma once

// Where asynchronous commands do their work: an elastic pool of blocking threads and the
// way back to the main thread.
//
// The pool never makes a job wait for a free thread: a preview may block on its run lock
// and the shutdown drain waits without end, so a new thread is started whenever no idle
// one can take the job; threads left idle for a while end. A job that throws is reported
// to its failure handler with a description ("task panicked: ..."); a job dropped before
// it ran (the runtime shut down) is reported as "task was cancelled".

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "corvantis/desktop/platform.hpp"

namespace corvantis::desktop {

inline constexpr std::string_view kTaskCancelledText = "task was cancelled";

class Runtime {
 public:
  using Work = std::function<void()>;
  // Receives the description of a job that ended by an exception or never ran.
  using Failure = std::function<void(std::string description)>;

  explicit Runtime(std::shared_ptr<MainLoop> main_loop,
                   std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Shuts down: drops queued jobs (their failure handlers run), waits for running ones.
  ~Runtime();

  // Queues `work` on the blocking pool. After shutdown the job is dropped at once.
  void spawn_blocking(Work work, Failure on_failure);
  // Runs `work` on the main thread, after everything posted before it.
  void post_main(Work work);

  // Waits up to `bound` for every queued and running job; true when none is left.
  bool wait_idle(std::chrono::milliseconds bound);
  // Drops queued jobs, refuses new ones and waits for the running ones to end.
  void shutdown();

  std::size_t jobs_in_flight();
  std::size_t thread_count();

  // Runs `work`; an exception it throws goes to `on_failure` as a description.
  static void run_guarded(const Work& work, const Failure& on_failure);

 private:
  struct Job {
    Work work;
    Failure on_failure;
  };
  // Called with the lock held before a job is queued; false when no thread can take it.
  bool start_thread_if_needed(std::size_t queued);
  void worker_loop();

  std::shared_ptr<MainLoop> main_loop_;
  std::chrono::milliseconds idle_timeout_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable state_changed_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

// Jobs that must take effect in the order they were queued (the library saves): a lane
// runs one job at a time on the blocking pool, in that order. A job that throws, or that
// the runtime drops unrun, gets its failure; the lane goes on with the next.
class SerialLane {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `now` defaults to the steady clock.
  explicit SerialLane(Clock now = {});
  void spawn(Runtime& runtime, Runtime::Work work, Runtime::Failure on_failure);

  // How long the lane has had nothing to do: zero while a job runs or waits its turn, the
  // longest duration when it never had a job.
  std::chrono::steady_clock::duration idle_for() const;

 private:
  struct State;
  static void run_queued(const std::shared_ptr<State>& state);
  static void fail_queued(const std::shared_ptr<State>& state, const std::string& description);
  std::shared_ptr<State> state_;
};

}  // namespace corvantis::desktop

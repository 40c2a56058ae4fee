// The job runtime: failures turned into descriptions, elastic growth, the way back to
// the main thread, and how replies of asynchronous commands come back.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/runtime.hpp"
#include "fakes.hpp"

namespace corvantis::desktop {
namespace {

using namespace std::chrono_literals;
using testing::FakeMainLoop;

// Collects the failure description of one job.
struct FailureBox {
  // A std::promise takes one value only, so each box serves a single job; a second failure sent to
  // the same box would make set_value throw.
  std::promise<std::string> promise;
  // The handler captures this, so the box must outlive the job's failure call; each test keeps its
  // box alive until its future is ready.
  Runtime::Failure handler() {
    return [this](std::string description) { promise.set_value(std::move(description)); };
  }
};

// A std::exception is described by "task panicked: " followed by its what() text, while a throw of
// anything else, such as an int, gives "unknown exception".
TEST(Runtime, JobThatThrowsGivesADescription) {
  Runtime runtime(std::make_shared<FakeMainLoop>());
  // what the job throws, the description
  FailureBox standard;
  runtime.spawn_blocking([] { throw std::runtime_error("disk on fire"); }, standard.handler());
  auto described = standard.promise.get_future();
  // The bounded wait comes before get(), so a job that never reports fails the test instead of
  // hanging it.
  ASSERT_EQ(described.wait_for(test_support::kWaitBound), std::future_status::ready);
  EXPECT_EQ(described.get(), "task panicked: disk on fire");

  FailureBox other;
  runtime.spawn_blocking([] { throw 42; }, other.handler());
  auto other_described = other.promise.get_future();
  ASSERT_EQ(other_described.wait_for(test_support::kWaitBound), std::future_status::ready);
  EXPECT_EQ(other_described.get(), "task panicked: unknown exception");
}

TEST(Runtime, JobDroppedAfterShutdownIsCancelled) {
  Runtime runtime(std::make_shared<FakeMainLoop>());
  // Shutting down first means the next spawn is never run; its failure handler still hears of it,
  // with "task was cancelled".
  runtime.shutdown();
  bool ran = false;
  FailureBox dropped;
  runtime.spawn_blocking([&] { ran = true; }, dropped.handler());
  auto described = dropped.promise.get_future();
  ASSERT_EQ(described.wait_for(test_support::kWaitBound), std::future_status::ready);
  EXPECT_EQ(described.get(), "task was cancelled");
  EXPECT_FALSE(ran);
}

TEST(SerialLane, RunsItsJobsOneAtATimeInQueuedOrderPastAFailure) {
  Runtime runtime(std::make_shared<FakeMainLoop>());
  SerialLane lane;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::string> failures;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  // Twenty jobs are queued at once; job 5 throws only after lowering running, so the count returns
  // to zero and the later jobs still run.
  for (int i = 0; i < 20; ++i) {
    lane.spawn(
        runtime,
        [&, i] {
          // running counts jobs inside their body and most_at_once keeps the peak, which stays 1
          // only if the lane never lets two overlap.
          const int now = ++running;
          most_at_once = std::max(most_at_once.load(), now);
          std::this_thread::yield();  // room for a second job, were one let in
          --running;
          if (i == 5) throw std::runtime_error("job 5");
          std::lock_guard lock(mutex);
          order.push_back(i);
        },
        [&](std::string description) {
          std::lock_guard lock(mutex);
          failures.push_back(std::move(description));
        });
  }
  // Lane jobs are spawned on the runtime, so the runtime going idle means every queued lane job
  // has finished or failed.
  ASSERT_TRUE(runtime.wait_idle(test_support::kWaitBound));
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) {
    if (i != 5) expected.push_back(i);
  }
  // Expected order is 0 to 19 without 5: queued order holds and the failure does not stop the
  // lane.
  EXPECT_EQ(order, expected);
  EXPECT_EQ(failures, std::vector<std::string>{"task panicked: job 5"});
  EXPECT_EQ(most_at_once.load(), 1);
}

TEST(SerialLane, JobsOfALaneTheRuntimeDropsAreCancelled) {
  Runtime runtime(std::make_shared<FakeMainLoop>());
  runtime.shutdown();
  SerialLane lane;
  FailureBox dropped;
  bool ran = false;
  lane.spawn(
      runtime, [&] { ran = true; }, dropped.handler());
  auto described = dropped.promise.get_future();
  ASSERT_EQ(described.wait_for(test_support::kWaitBound), std::future_status::ready);
  EXPECT_EQ(described.get(), "task was cancelled");
  EXPECT_FALSE(ran);
}

TEST(SerialLane, IsIdleOnlyWhenNoJobRunsOrWaits) {
  Runtime runtime(std::make_shared<FakeMainLoop>());
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  std::mutex clock_mutex;
  // The lane reads time through this function, here a hand-moved clock guarded by a mutex because
  // the lane may read it from job threads.
  SerialLane lane([&] {
    std::lock_guard lock(clock_mutex);
    return now;
  });
  EXPECT_EQ(lane.idle_for(), std::chrono::steady_clock::duration::max());  // never had a job
  std::promise<void> go_on;
  std::shared_future<void> going_on = go_on.get_future().share();
  std::promise<void> first_started;
  lane.spawn(runtime,
             [&] {
               first_started.set_value();
               going_on.wait();
             },
             {});
  // With the first job blocked, the lane has one job running and this one waiting.
  lane.spawn(runtime, [] {}, {});  // waits its turn behind the first
  first_started.get_future().wait();
  {
    std::lock_guard lock(clock_mutex);
    now += 30s;  // a slow job
  }
  // Thirty seconds pass while jobs run or wait, yet idle_for stays zero: idleness counts only once
  // no job runs or waits.
  EXPECT_EQ(lane.idle_for(), std::chrono::steady_clock::duration::zero());
  go_on.set_value();
  ASSERT_TRUE(runtime.wait_idle(test_support::kWaitBound));
  // The clock has not moved since the last job ended, so idle time is zero; after the 4 s step
  // below it reads exactly 4 s.
  EXPECT_EQ(lane.idle_for(), std::chrono::steady_clock::duration::zero());  // idle since now
  {
    std::lock_guard lock(clock_mutex);
    now += 4s;
  }
  EXPECT_EQ(lane.idle_for(), std::chrono::steady_clock::duration(4s));
}

TEST(Runtime, BlockedJobsNeverStarveTheNext) {
  Runtime runtime(std::make_shared<FakeMainLoop>());
  // Each job waits until all of them have started: only a pool that gives every job a
  // thread at once gets through.
  constexpr int kJobs = 24;
  // Every job blocks on the latch until all 24 have arrived, so a pool holding fewer than 24
  // threads at once would never finish and wait_idle would return false.
  std::latch all_started(kJobs);
  std::atomic<int> finished{0};
  for (int i = 0; i < kJobs; ++i) {
    runtime.spawn_blocking(
        [&] {
          all_started.arrive_and_wait();
          ++finished;
        },
        {});
  }
  EXPECT_TRUE(runtime.wait_idle(30s));
  EXPECT_EQ(finished.load(), kJobs);
}

TEST(Runtime, IdleThreadsEnd) {
  // With 10 ms as the second argument, the test expects threads left idle that long to end,
  // bringing thread_count down to zero.
  Runtime runtime(std::make_shared<FakeMainLoop>(), 10ms);
  std::latch both(2);
  // Two jobs meeting at a latch need two threads at the same time, so the pool must grow to at
  // least two before it can shrink.
  for (int i = 0; i < 2; ++i) runtime.spawn_blocking([&] { both.arrive_and_wait(); }, {});
  ASSERT_TRUE(runtime.wait_idle(test_support::kWaitBound));
  EXPECT_TRUE(test_support::eventually([&] { return runtime.thread_count() == 0; }))
      << runtime.thread_count() << " threads left";
  // And the pool grows again afterwards.
  std::promise<void> ran;
  runtime.spawn_blocking([&] { ran.set_value(); }, {});
  EXPECT_EQ(ran.get_future().wait_for(test_support::kWaitBound), std::future_status::ready);
}

TEST(Runtime, WaitIdleIsBoundedWhileAJobBlocks) {
  Runtime runtime(std::make_shared<FakeMainLoop>());
  std::promise<void> release;
  auto released = release.get_future().share();
  runtime.spawn_blocking([released] { released.wait(); }, {});
  // The bound passes while the job still blocks, so wait_idle returns false and the job still
  // counts as in flight.
  EXPECT_FALSE(runtime.wait_idle(30ms));
  EXPECT_EQ(runtime.jobs_in_flight(), 1u);
  release.set_value();
  EXPECT_TRUE(runtime.wait_idle(test_support::kWaitBound));
}

TEST(Runtime, MainThreadWorkRunsInPostingOrder) {
  auto loop = std::make_shared<FakeMainLoop>();
  Runtime runtime(loop);
  std::vector<int> order;
  // post_main only queues the work; nothing runs until the loop is pumped, which here runs all
  // five in posting order.
  for (int i = 0; i < 5; ++i) runtime.post_main([&order, i] { order.push_back(i); });
  EXPECT_TRUE(order.empty());  // nothing runs before the main loop does
  EXPECT_EQ(loop->pump(), 5u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Responder, OneReplyAndADroppedOneIsRejected) {
  testing::ReplyBox box;
  {
    Responder responder = box.responder();
    responder.resolve("1");
    // The first reply wins; this later reject is dropped, so the box sees one reply, the resolved
    // "1".
    responder.reject("second");  // ignored
  }
  auto reply = box.wait();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "1");
  EXPECT_EQ(reply.count, 1);

  testing::ReplyBox dropped;
  {
    Responder responder = dropped.responder();
    // Only the moved-to responder holds the duty to reply; when it goes out of scope unanswered,
    // exactly one rejection, "task was cancelled", is sent.
    Responder moved = std::move(responder);  // moving hands the duty on, once
  }
  reply = dropped.wait();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "task was cancelled");
  EXPECT_EQ(reply.count, 1);
}

TEST(SyncCommands, ReplyIsSentBeforeDispatchReturns) {
  testing::Harness h;
  // command, arguments
  for (const auto& [name, args] :
       {std::pair{"start_job_session", R"({"jobId": "j"})"},
        std::pair{"start_job_session", R"({"jobId": "k"})"}, std::pair{"end_job_session", "{}"},
        std::pair{"set_taskbar_progress", R"({"progress": 2})"}}) {
    testing::ReplyBox box;
    EXPECT_TRUE(dispatch_command(*h.backend, name, nlohmann::json::parse(args), h.context(),
                                 box.responder()));
    // replied() is checked straight after dispatch returns, so each of these commands must answer
    // synchronously.
    EXPECT_TRUE(box.replied()) << name;
  }
}

TEST(AsyncCommands, ReplyFromThePool) {
  testing::Harness h;
  const auto main_thread = std::this_thread::get_id();
  std::promise<std::thread::id> replied_on;
  // The callback records the thread it runs on, so the test can see where the reply came from.
  Responder responder([&](bool, std::string, audio_core::ErrorKind) {
    replied_on.set_value(std::this_thread::get_id());
  });
  EXPECT_TRUE(dispatch_command(*h.backend, "get_track_artwork", nlohmann::json{{"path", "/a.mp3"}},
                               h.context(), std::move(responder)));
  auto thread = replied_on.get_future();
  ASSERT_EQ(thread.wait_for(test_support::kWaitBound), std::future_status::ready);
  // get_track_artwork replies from a pool thread, never from the thread that dispatched it.
  EXPECT_NE(thread.get(), main_thread);
}

TEST(PendingJobs, WaitIsBoundedAndSeesTheEnd) {
  testing::Harness h;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The blocking job is spawned on the backend's own runtime, so wait_for_pending_jobs stays false
  // at 30 ms and turns true once it is released.
  h.backend->runtime.spawn_blocking([released] { released.wait(); }, {});
  EXPECT_FALSE(wait_for_pending_jobs(*h.backend, 30ms));
  release.set_value();
  EXPECT_TRUE(wait_for_pending_jobs(*h.backend, test_support::kWaitBound));
}

}  // namespace
}  // namespace corvantis::desktop

// The shutdown coordinator: worker counting, the two waits and the close decision.

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/shutdown.hpp"
#include "fakes.hpp"

namespace corvantis::desktop {
namespace {

using namespace std::chrono_literals;
using testing::poison;

// Tests the shutdown coordinator: guards from register_task hold the worker count, begin_shutdown
// turns later registrations away, the two waits block on the count, and decide_close turns a close
// request into a decision. Snapshots compare as {count, shutting down, drained, timed out}, and
// wait outcomes as {timed out, workers left}. Here a registration refused after shutdown reports
// its message, while the guard taken before still counts as one.
TEST(ShutdownCoordinator, RegisterAfterBeginShutdownIsRefused) {
  auto coordinator = ShutdownCoordinator::create();
  auto guard = coordinator->register_task();
  ASSERT_TRUE(guard.has_value());
  EXPECT_TRUE(coordinator->begin_shutdown());
  EXPECT_FALSE(coordinator->begin_shutdown());  // only the first one begins it
  auto refused = coordinator->register_task();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Application is shutting down; new processing tasks rejected");
  EXPECT_EQ(coordinator->snapshot(), (CoordinatorSnapshot{1, true, false, false}));
}

// The inner guard leaves scope after the move and the count stays at one. Releasing the held guard
// after begin_shutdown brings it to zero and marks drained.
TEST(ShutdownCoordinator, LastReleaseAfterShutdownDrainsAndMovesReleaseOnce) {
  auto coordinator = ShutdownCoordinator::create();
  std::optional<WorkerGuard> held;
  {
    auto guard = coordinator->register_task();
    ASSERT_TRUE(guard.has_value());
    held.emplace(std::move(*guard));  // the moved-from guard releases nothing
  }
  EXPECT_EQ(coordinator->snapshot().count, 1u);
  coordinator->begin_shutdown();
  held.reset();
  EXPECT_EQ(coordinator->snapshot(), (CoordinatorSnapshot{0, true, true, false}));
}

// A release before any shutdown brings the count to zero but leaves drained false, so only a
// release after shutdown has begun records the drain.
TEST(ShutdownCoordinator, ReleaseBeforeShutdownDoesNotDrain) {
  auto coordinator = ShutdownCoordinator::create();
  { auto guard = coordinator->register_task(); }
  EXPECT_EQ(coordinator->snapshot(), (CoordinatorSnapshot{0, false, false, false}));
}

// wait_for_tasks needs no earlier begin_shutdown. With a count of zero it returns {false, 0}
// without using its ten seconds, and records drained.
TEST(ShutdownCoordinator, WaitWithNoWorkerReturnsAtOnceAndDrains) {
  auto coordinator = ShutdownCoordinator::create();
  EXPECT_EQ(coordinator->wait_for_tasks(10s), (WaitOutcome{false, 0}));
  EXPECT_TRUE(coordinator->snapshot().drained);
}

TEST(ShutdownCoordinator, DeadlineWithTwoLeftThenWaitUntilIdle) {
  auto coordinator = ShutdownCoordinator::create();
  std::vector<WorkerGuard> guards;
  for (int i = 0; i < 2; ++i) guards.push_back(std::move(*coordinator->register_task()));
  coordinator->begin_shutdown();
  // A 30 ms bound with two guards still held ends the wait as {true, 2}, and leaves timed_out set
  // and drained false.
  EXPECT_EQ(coordinator->wait_for_tasks(30ms), (WaitOutcome{true, 2}));
  EXPECT_EQ(coordinator->snapshot(), (CoordinatorSnapshot{2, true, false, true}));

  // wait_until_idle takes no bound and blocks until the count reaches zero, so it runs on its own
  // thread and the test bounds it with wait_for.
  auto idle = std::async(std::launch::async, [&] { coordinator->wait_until_idle(); });
  guards.pop_back();
  EXPECT_EQ(idle.wait_for(50ms), std::future_status::timeout);  // one is still running
  guards.pop_back();
  // The second release brings the count to zero and must wake the idle wait. The ten-second bound
  // only keeps a missed wake-up from hanging the test.
  ASSERT_EQ(idle.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(coordinator->snapshot(), (CoordinatorSnapshot{0, true, true, true}));
}

TEST(ShutdownCoordinator, WaitEndsWhenTheLastWorkerIsReleased) {
  auto coordinator = ShutdownCoordinator::create();
  auto guard = std::make_optional(std::move(*coordinator->register_task()));
  auto waited = std::async(std::launch::async, [&] { return coordinator->wait_for_tasks(60s); });
  // The sleep lets the waiting thread start its wait before the release, so the wake-up path is
  // normally what gets exercised rather than a count already at zero.
  std::this_thread::sleep_for(20ms);
  guard.reset();
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get(), (WaitOutcome{false, 0}));
  EXPECT_FALSE(coordinator->snapshot().timed_out);
}

TEST(ShutdownCoordinator, PoisonedLockRules) {
  auto coordinator = ShutdownCoordinator::create();
  // After poisoning, each call takes its failure path. The wait reports a timeout with zero left
  // instead of blocking.
  poison(coordinator->lock_for_tests());
  auto refused = coordinator->register_task();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Lock poisoned");
  EXPECT_FALSE(coordinator->begin_shutdown());
  EXPECT_EQ(coordinator->wait_for_tasks(10s), (WaitOutcome{true, 0}));
  coordinator->wait_until_idle();  // returns at once
}

// One row of the close table; the coordinator's state is built from these fields in order before
// decide_close is asked once.
struct CloseCase {
  const char* name;
  int workers;          // registered before the request
  bool shutdown_begun;  // a close request was already decided with work in flight
  bool timed_out;       // the drain's first wait ran out
  bool drained;         // the count was seen at zero after shutdown began
  bool job_active;
  CloseDecision decision;
  bool flag_raised;
};

class CloseDecisions : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseDecisions, Table) {
  const auto& c = GetParam();
  auto coordinator = ShutdownCoordinator::create();
  std::vector<WorkerGuard> guards;
  for (int i = 0; i < c.workers; ++i) guards.push_back(std::move(*coordinator->register_task()));
  if (c.shutdown_begun) coordinator->begin_shutdown();
  // A zero bound with workers still held ends the wait at once as timed out.
  if (c.timed_out) coordinator->wait_for_tasks(0ms);
  if (c.drained) {
    // drained is written directly under the coordinator's lock, so a row can combine it with a job
    // still marked active.
    auto fields = coordinator->lock_for_tests().lock();
    fields->drained = true;
  }
  // Across the table, the flag is raised for StartDrain, PreventClose and AnnounceDelay and left
  // lowered for AllowClose.
  const CancelFlag flag;
  const auto outcome = coordinator->decide_close(c.job_active, flag);
  EXPECT_EQ(outcome.decision, c.decision);
  EXPECT_EQ(outcome.count, static_cast<std::size_t>(c.workers));
  EXPECT_EQ(flag.is_raised(), c.flag_raised);
  const auto after = coordinator->snapshot();
  // Every row expects decide_close to leave shutting_down set, even when it allows the close.
  EXPECT_TRUE(after.shutting_down);
  // drained ends true if it was set before or if nothing was running. For example, NothingRunning
  // (0 workers, no job) gives true, while SessionOpen (0 workers, job active) gives false.
  EXPECT_EQ(after.drained, c.drained || (c.workers == 0 && !c.job_active));
}

// An open session or a worker starts a drain. A second request while draining is prevented. A
// request after the wait ran out announces a delay, and a drained coordinator allows the close
// despite the job flag. Each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Decide, CloseDecisions,
    ::testing::Values(
        // name, workers, begun, timed out, drained, session open, decision, flag raised
        CloseCase{"NothingRunning", 0, false, false, false, false, CloseDecision::AllowClose,
                  false},
        CloseCase{"SessionOpen", 0, false, false, false, true, CloseDecision::StartDrain, true},
        CloseCase{"WorkerRunning", 1, false, false, false, false, CloseDecision::StartDrain, true},
        CloseCase{"AgainWhileDraining", 2, true, false, false, false, CloseDecision::PreventClose,
                  true},
        CloseCase{"AgainAfterDeadline", 2, true, true, false, true, CloseDecision::AnnounceDelay,
                  true},
        CloseCase{"DrainedWithSessionStillMarked", 0, true, false, true, true,
                  CloseDecision::AllowClose, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace corvantis::desktop

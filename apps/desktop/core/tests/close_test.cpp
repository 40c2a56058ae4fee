// Close requests of the main window and the shutdown drain, on a real pool and
// coordinator, with a 50 ms drain deadline (5 s where steps must fit before it: a busy
// machine may stall the test's thread for a while).
// Workers are held by registering them.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/close_handling.hpp"
#include "corvantis/desktop/waveform.hpp"
#include "error_text.hpp"
#include "fakes.hpp"

namespace corvantis::desktop {
namespace {

using testing::Harness;
using namespace std::chrono_literals;

// A window whose close request runs the close handling, as the shell's delete-event does.
class ClosingWindow final : public WindowHandle,
                            public std::enable_shared_from_this<ClosingWindow> {
 public:
  ClosingWindow(Backend& backend, CloseOptions options)
      : backend_(backend), options_(std::move(options)) {}
  std::string label() const override { return "main"; }
  bool close() override {
    closed = handle_window_event(backend_, shared_from_this(), options_);
    ++close_requests;
    return true;
  }
  std::optional<std::string> set_taskbar_progress(std::optional<TaskbarState>,
                                                  std::optional<std::uint64_t>) override {
    return std::nullopt;
  }
  TaskbarProgress taskbar_progress() const override { return {}; }

  int close_requests = 0;
  bool closed = false;

 private:
  Backend& backend_;
  CloseOptions options_;
};

class CloseTest : public ::testing::Test {
 protected:
  CloseTest() {
    options.drain_deadline = 50ms;
    options.write_diagnostic = [lines = lines](std::string_view line) {
      std::lock_guard lock(lines->mutex);
      lines->text.emplace_back(line);
    };
    window = std::make_shared<ClosingWindow>(*h.backend, options);
  }

  // The user's close request.
  bool close_request() { return handle_window_event(*h.backend, window, options); }
  // Lets the drain end and runs what it posted to the main loop.
  void finish_drain() {
    ASSERT_TRUE(h.backend->runtime.wait_idle(10s));
    h.main_loop->pump();
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const std::string& entry : h.log->entries()) {
      if (entry.rfind("event", 0) == 0) out.push_back(entry);
    }
    return out;
  }
  // Waits (bounded) until `count` events were sent.
  void wait_for_events(std::size_t count) {
    test_support::eventually([&] { return events().size() >= count; });
    ASSERT_GE(events().size(), count);
  }
  std::vector<std::string> diagnostics() {
    std::lock_guard lock(lines->mutex);
    return lines->text;
  }
  WorkerGuard worker() {
    auto guard = h.app().shutdown->register_task();
    EXPECT_TRUE(guard);
    return std::move(*guard);
  }
  CancelFlag flag(PoisonMutex<CancelFlag>& slot) { return *slot.lock(); }
  CoordinatorSnapshot coordinator() { return h.app().shutdown->snapshot(); }
  bool session_open() { return *h.app().job_active.lock(); }
  CancelFlag install_preview() {
    CancelFlag preview;
    *h.backend->preview->active.lock() = ActivePreview{"p", preview};
    return preview;
  }

  struct Lines {
    std::mutex mutex;
    std::vector<std::string> text;
  };
  Harness h;
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  CloseOptions options;
  std::shared_ptr<ClosingWindow> window;
};

TEST_F(CloseTest, IdleCloseGoesThroughAndStopsAnalysesAndThePreview) {
  const CancelFlag preview = install_preview();
  const CancelFlag processing = flag(h.app().processing_cancel);
  EXPECT_TRUE(close_request());
  EXPECT_TRUE(flag(h.app().analysis_cancel).is_raised());
  EXPECT_TRUE(preview.is_raised());
  EXPECT_FALSE(processing.is_raised());
  EXPECT_EQ(coordinator(), (CoordinatorSnapshot{0, true, true, false}));
  EXPECT_EQ(h.backend->runtime.jobs_in_flight(), 0u);  // no drain
  EXPECT_TRUE(events().empty());
  // Shutdown has begun: no new worker.
  EXPECT_EQ(testing::error_text(h.app().shutdown->register_task()), kShuttingDownText);
}

TEST_F(CloseTest, SessionWithoutWorkerDrainsAtOnceWithoutEvents) {
  ASSERT_TRUE(h.call("start_job_session", R"({"jobId":"job"})").ok);
  const CancelFlag processing = flag(h.app().processing_cancel);
  EXPECT_FALSE(close_request());
  EXPECT_TRUE(processing.is_raised());
  finish_drain();
  EXPECT_FALSE(session_open());
  EXPECT_EQ(*h.app().active_job_id.lock(), std::nullopt);
  EXPECT_EQ(window->close_requests, 1);  // the drain closed the window again...
  EXPECT_TRUE(window->closed);           // ...and that close went through
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(CloseTest, WorkersPastTheDeadlineAreAnnouncedAndTheWindowClosesAfterThem) {
  // Room for the steps that must come before the deadline, even on a busy machine.
  options.drain_deadline = 5s;
  const CancelFlag processing = flag(h.app().processing_cancel);
  std::optional<WorkerGuard> a(worker()), b(worker()), c(worker());
  EXPECT_FALSE(close_request());  // three workers at the first close
  EXPECT_TRUE(processing.is_raised());
  c.reset();                      // one ends before the deadline
  EXPECT_FALSE(close_request());  // before the deadline: prevented, no event
  EXPECT_TRUE(events().empty());
  wait_for_events(2);
  EXPECT_EQ(events(), (std::vector<std::string>{"event shutdown-delayed 2",
                                                "event@main shutdown-delayed 2"}));
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{
                               "Shutdown timeout: 2 workers still running; keeping window open "
                               "for safe cleanup\n"}));
  EXPECT_TRUE(coordinator().timed_out);
  // After the deadline a close request is prevented and announces the current count.
  b.reset();
  EXPECT_FALSE(close_request());
  EXPECT_EQ(events().back(), "event shutdown-delayed 1");
  // New workers are refused, a preview request included.
  EXPECT_EQ(testing::error_text(h.app().shutdown->register_task()), kShuttingDownText);
  const auto refused = h.call("get_waveform", R"({"path":"/x","fingerprint":")" +
                                                  std::string(64, 'a') + R"(","requestId":"r"})");
  EXPECT_EQ(refused.body, kShuttingDownText);
  EXPECT_EQ(window->close_requests, 0);

  a.reset();  // the last worker ends
  finish_drain();
  EXPECT_EQ(events(),
            (std::vector<std::string>{"event shutdown-delayed 2", "event@main shutdown-delayed 2",
                                      "event shutdown-delayed 1", "event shutdown-complete null",
                                      "event@main shutdown-complete null"}));
  EXPECT_EQ(window->close_requests, 1);
  EXPECT_TRUE(window->closed);
  EXPECT_EQ(coordinator(), (CoordinatorSnapshot{0, true, true, true}));
}

TEST_F(CloseTest, CloseAfterDrainedGoesThroughWithASessionStillMarkedOpen) {
  EXPECT_TRUE(close_request());  // idle: drained
  *h.app().job_active.lock() = true;
  const CancelFlag processing = flag(h.app().processing_cancel);
  EXPECT_TRUE(close_request());
  EXPECT_FALSE(processing.is_raised());
}

TEST_F(CloseTest, WindowGoneBeforeTheDrainEndsGetsNoEventAndNoClose) {
  options.drain_deadline = 5s;  // the window goes before the deadline
  ASSERT_TRUE(h.call("start_job_session", R"({"jobId":"job"})").ok);
  std::optional<WorkerGuard> running(worker());
  EXPECT_FALSE(close_request());
  std::weak_ptr<ClosingWindow> gone = window;
  window.reset();  // destroyed by the system
  ASSERT_TRUE(gone.expired());
  wait_for_events(1);
  running.reset();
  finish_drain();
  EXPECT_EQ(events(),
            (std::vector<std::string>{"event shutdown-delayed 1", "event shutdown-complete null"}));
  EXPECT_FALSE(session_open());
}

// Each AppState lock poisoned: the close handling skips the step that needs it.
TEST_F(CloseTest, PoisonedProcessingFlagSlotRaisesOnlyAPrivateFlag) {
  std::optional<WorkerGuard> running(worker());
  testing::poison(h.app().processing_cancel);
  const CancelFlag current = flag(h.app().processing_cancel);
  EXPECT_FALSE(close_request());
  EXPECT_FALSE(current.is_raised());
  EXPECT_TRUE(flag(h.app().analysis_cancel).is_raised());
  running.reset();
  finish_drain();
  EXPECT_TRUE(window->closed);
}

TEST_F(CloseTest, PoisonedSessionFlagReadsAsClosed) {
  ASSERT_TRUE(h.call("start_job_session", R"({"jobId":"job"})").ok);
  testing::poison(h.app().job_active);
  EXPECT_TRUE(close_request());  // no worker and the session reads as closed
}

TEST_F(CloseTest, DrainLeavesPoisonedSessionLocksUnchanged) {
  ASSERT_TRUE(h.call("start_job_session", R"({"jobId":"job"})").ok);
  std::optional<WorkerGuard> running(worker());
  EXPECT_FALSE(close_request());
  testing::poison(h.app().job_active);
  testing::poison(h.app().active_job_id);
  running.reset();
  finish_drain();
  EXPECT_TRUE(session_open());
  EXPECT_EQ(*h.app().active_job_id.lock(), "job");
  EXPECT_TRUE(window->closed);
}

TEST_F(CloseTest, ShellEntryPointUsesTheSameHandling) {
  EXPECT_TRUE(handle_close_requested(*h.backend, window));
  EXPECT_TRUE(coordinator().drained);
}

}  // namespace
}  // namespace corvantis::desktop

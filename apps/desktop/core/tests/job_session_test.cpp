// The job session, the two cancel flags and what each command does with a poisoned lock.

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "corvantis/desktop/poison_mutex.hpp"
#include "corvantis/desktop/state.hpp"
#include "fakes.hpp"

namespace corvantis::desktop {
namespace {

using testing::Harness;
using testing::poison;

// Compared verbatim with the error body of a second start_job_session, so any change to that
// command's wording must be made here as well.
constexpr const char* kAlreadyActive = "A processing job is already active in the backend";

// Copies the flag out under the lock. The tests show that copies share their raised state and can
// be told apart with same_as. A copy kept now therefore shows later whether the slot was raised or
// replaced.
CancelFlag current(PoisonMutex<CancelFlag>& slot) {
  return *slot.lock();
}
bool job_active(AppState& app) {
  return *app.job_active.lock();
}
std::optional<std::string> job_id(AppState& app) {
  return *app.active_job_id.lock();
}

// An exception leaving the scope of a live guard poisons the lock. The 3 written before the throw
// survives, so the lock records the fault but rolls nothing back.
TEST(PoisonMutex, ExceptionThroughAGuardMarksItForLaterHolders) {
  PoisonMutex<int> lock(1);
  { *lock.lock() = 2; }
  // A guard released the ordinary way, as in the block above, leaves no mark.
  EXPECT_FALSE(lock.is_poisoned());
  try {
    auto guard = lock.lock();
    *guard = 3;
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.is_poisoned());
  auto later = lock.lock();  // still granted, with the value, and told
  EXPECT_TRUE(later.poisoned());
  EXPECT_EQ(*later, 3);
}

// The mark needs the exception to pass through a guard that was already held. Here the guard is
// both taken and released inside the destructor while unwinding is under way, and the lock stays
// clean.
TEST(PoisonMutex, GuardTakenAndReleasedDuringUnwindingLeavesNoMark) {
  PoisonMutex<int> lock;
  struct UsesLockOnTheWayOut {
    PoisonMutex<int>& lock;
    ~UsesLockOnTheWayOut() { *lock.lock() += 1; }  // runs while an exception unwinds
  };
  try {
    UsesLockOnTheWayOut user{lock};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
  // The default-constructed lock holds 0, so 1 means the single increment made during unwinding
  // was kept.
  EXPECT_EQ(*lock.lock(), 1);
}

TEST(JobSession, FreshStateHasNoSessionAndFalseFlags) {
  Harness h;
  EXPECT_FALSE(job_active(h.app()));
  EXPECT_EQ(job_id(h.app()), std::nullopt);
  EXPECT_FALSE(current(h.app().processing_cancel).is_raised());
  EXPECT_FALSE(current(h.app().analysis_cancel).is_raised());
  EXPECT_FALSE(h.backend->preview->active.lock()->has_value());
}

TEST(JobSession, StartTwiceKeepsTheFirstIdAndEndTwiceIsNull) {
  Harness h;
  // Stands for a flag left raised by an earlier batch, which the new session must not hand to its
  // job.
  const CancelFlag before = current(h.app().processing_cancel);
  before.raise();  // raised by an earlier batch

  auto reply = h.call("start_job_session", R"({"jobId": "job_1"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "null");
  // start_job_session puts a new, unraised flag in the processing slot rather than lowering the
  // old one.
  const CancelFlag fresh = current(h.app().processing_cancel);
  EXPECT_FALSE(fresh.same_as(before));
  EXPECT_FALSE(fresh.is_raised());

  // A second start fails and changes nothing. job_1 stays and the slot is not replaced again, so
  // work of job_1 keeps the flag it took.
  reply = h.call("start_job_session", R"({"jobId": "job_2"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, kAlreadyActive);
  EXPECT_TRUE(job_active(h.app()));
  EXPECT_EQ(job_id(h.app()), "job_1");
  EXPECT_TRUE(current(h.app().processing_cancel).same_as(fresh));

  h.call("cancel_processing");
  // Both calls reply null: ending a closed session is not an error.
  for (int i = 0; i < 2; ++i) {
    reply = h.call("end_job_session");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "null");
    EXPECT_FALSE(job_active(h.app()));
    EXPECT_EQ(job_id(h.app()), std::nullopt);
  }
  // Ending does not touch the flag: the raised one stays current.
  EXPECT_TRUE(current(h.app().processing_cancel).same_as(fresh));
  EXPECT_TRUE(fresh.is_raised());
}

// The empty id is stored as "" rather than as no id, and the session still counts as open.
TEST(JobSession, EmptyJobIdOpensASession) {
  Harness h;
  EXPECT_TRUE(h.call("start_job_session", R"({"jobId": ""})").ok);
  EXPECT_TRUE(job_active(h.app()));
  EXPECT_EQ(job_id(h.app()), "");
}

// Pairs a flag's cancel and reset commands with a pointer to the AppState member they act on, so
// one parameterized test covers both flags.
struct FlagCommands {
  const char* cancel;
  const char* reset;
  PoisonMutex<CancelFlag> AppState::*slot;
};

class CancelAndReset : public ::testing::TestWithParam<FlagCommands> {};

TEST_P(CancelAndReset, ResetLeavesOldHoldersCancelled) {
  const auto& c = GetParam();
  Harness h;
  auto& slot = h.app().*c.slot;
  const CancelFlag old_holder = current(slot);  // work started before the cancel

  EXPECT_EQ(h.call(c.cancel).body, "null");
  EXPECT_TRUE(old_holder.is_raised());
  EXPECT_TRUE(current(slot).is_raised());  // work started now sees it at once

  // The reset swaps in a new flag instead of lowering the raised one. Work already running stays
  // cancelled, and only work started afterwards runs free.
  EXPECT_EQ(h.call(c.reset).body, "null");
  const CancelFlag new_holder = current(slot);
  EXPECT_FALSE(new_holder.is_raised());
  EXPECT_TRUE(old_holder.is_raised());  // never cleared

  // A reset before any cancel does not reach work that took the older flag either.
  EXPECT_EQ(h.call(c.reset).body, "null");
  // The second reset replaced new_holder before this cancel, so only the flag that reset put in is
  // raised.
  EXPECT_EQ(h.call(c.cancel).body, "null");
  EXPECT_FALSE(new_holder.is_raised());
  EXPECT_TRUE(current(slot).is_raised());
}

INSTANTIATE_TEST_SUITE_P(BothFlags, CancelAndReset,
                         ::testing::Values(FlagCommands{"cancel_processing", "reset_cancel_flag",
                                                        &AppState::processing_cancel},
                                           FlagCommands{"cancel_analysis",
                                                        "reset_cancel_analysis_flag",
                                                        &AppState::analysis_cancel}),
                         [](const auto& test) { return std::string(test.param.cancel); });

// Each command acts only on its own flag. Cancelling analysis leaves processing unraised, and
// resetting analysis leaves a raised processing flag raised.
TEST(JobSession, CancelAndResetOfOneFlagLeaveTheOtherAlone) {
  Harness h;
  h.call("cancel_analysis");
  EXPECT_FALSE(current(h.app().processing_cancel).is_raised());
  h.call("cancel_processing");
  h.call("reset_cancel_analysis_flag");
  EXPECT_TRUE(current(h.app().processing_cancel).is_raised());
}

enum class Poisoned { JobActive, ActiveJobId, ProcessingCancel, AnalysisCancel };

struct PoisonCase {
  const char* name;
  bool session_open_before;  // start_job_session "job_0" before poisoning
  Poisoned lock;
  const char* command;
  const char* args;
  const char* reply;  // "null" or the error text
  bool job_active_after;
  std::optional<std::string> job_id_after;
  bool flag_replaced;  // the slot holds another flag than before the call
  bool flag_raised;    // the flag that was current before the call is raised
};

class PoisonedLocks : public ::testing::TestWithParam<PoisonCase> {};

TEST_P(PoisonedLocks, OutcomeMatchesTheRule) {
  const auto& c = GetParam();
  Harness h;
  auto& app = h.app();
  if (c.session_open_before) {
    ASSERT_TRUE(h.call("start_job_session", R"({"jobId": "job_0"})").ok);
  }
  // Every case except AnalysisCancel watches the processing slot, the session cases included.
  auto& slot = c.lock == Poisoned::AnalysisCancel ? app.analysis_cancel : app.processing_cancel;
  // Taken before the poisoning and the call, so flag_replaced and flag_raised are judged against
  // the flag current until then.
  const CancelFlag before = current(slot);
  switch (c.lock) {
    case Poisoned::JobActive:
      poison(app.job_active);
      break;
    case Poisoned::ActiveJobId:
      poison(app.active_job_id);
      break;
    case Poisoned::ProcessingCancel:
      poison(app.processing_cancel);
      break;
    case Poisoned::AnalysisCancel:
      poison(app.analysis_cancel);
      break;
  }

  const auto reply = h.call(c.command, c.args);
  // A reply is a success exactly when the expected body is "null"; every other row expects a
  // failure carrying that text.
  EXPECT_EQ(reply.ok, std::string(c.reply) == "null");
  EXPECT_EQ(reply.body, c.reply);
  EXPECT_EQ(job_active(app), c.job_active_after);
  EXPECT_EQ(job_id(app), c.job_id_after);
  EXPECT_EQ(!current(slot).same_as(before), c.flag_replaced);
  EXPECT_EQ(before.is_raised(), c.flag_raised);
}

// The rows fix the order in which each command takes its locks. start_job_session sets job_active,
// then the id, then the flag. With the id poisoned, job_active is already true and no id is
// written. With the flag poisoned, both are written but no new flag goes in. end_job_session
// clears job_active before the id. The four flag commands reply null on a poisoned flag, neither
// raising nor replacing it.
INSTANTIATE_TEST_SUITE_P(
    Table, PoisonedLocks,
    ::testing::Values(
        // name, open before, poisoned lock, command, args, reply, job_active, id, replaced, raised
        PoisonCase{"StartJobActive", false, Poisoned::JobActive, "start_job_session",
                   R"({"jobId": "job_1"})", kPoisonedLockText.data(), false, std::nullopt, false,
                   false},
        PoisonCase{"StartActiveJobId", false, Poisoned::ActiveJobId, "start_job_session",
                   R"({"jobId": "job_1"})", kPoisonedLockText.data(), true, std::nullopt, false,
                   false},
        PoisonCase{"StartProcessingCancel", false, Poisoned::ProcessingCancel, "start_job_session",
                   R"({"jobId": "job_1"})", kPoisonedLockText.data(), true, "job_1", false, false},
        PoisonCase{"EndJobActive", true, Poisoned::JobActive, "end_job_session", "{}",
                   kPoisonedLockText.data(), true, "job_0", false, false},
        PoisonCase{"EndActiveJobId", true, Poisoned::ActiveJobId, "end_job_session", "{}",
                   kPoisonedLockText.data(), false, "job_0", false, false},
        PoisonCase{"CancelProcessing", false, Poisoned::ProcessingCancel, "cancel_processing", "{}",
                   "null", false, std::nullopt, false, false},
        PoisonCase{"ResetProcessing", false, Poisoned::ProcessingCancel, "reset_cancel_flag", "{}",
                   "null", false, std::nullopt, false, false},
        PoisonCase{"CancelAnalysis", false, Poisoned::AnalysisCancel, "cancel_analysis", "{}",
                   "null", false, std::nullopt, false, false},
        PoisonCase{"ResetAnalysis", false, Poisoned::AnalysisCancel, "reset_cancel_analysis_flag",
                   "{}", "null", false, std::nullopt, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

// Closing raises the analysis flag and the active preview's flag, leaves processing alone, and
// returns true so the window may close.
TEST(CloseRequest, RaisesTheAnalysisFlagAndCancelsThePreviewThenAllows) {
  Harness h;
  const CancelFlag analysis = current(h.app().analysis_cancel);
  const CancelFlag preview;
  *h.backend->preview->active.lock() = ActivePreview{"req_1", preview};
  EXPECT_TRUE(handle_close_requested(*h.backend, h.window));
  EXPECT_TRUE(analysis.is_raised());
  EXPECT_TRUE(preview.is_raised());
  EXPECT_FALSE(current(h.app().processing_cancel).is_raised());
}

// With both locks poisoned the close is still allowed, but neither flag is raised.
TEST(CloseRequest, PoisonedAnalysisSlotAndPreviewAreLeftAlone) {
  Harness h;
  const CancelFlag analysis = current(h.app().analysis_cancel);
  const CancelFlag preview;
  *h.backend->preview->active.lock() = ActivePreview{"req_1", preview};
  poison(h.app().analysis_cancel);
  poison(h.backend->preview->active);
  EXPECT_TRUE(handle_close_requested(*h.backend, h.window));
  EXPECT_FALSE(analysis.is_raised());
  EXPECT_FALSE(preview.is_raised());
}

}  // namespace
}  // namespace corvantis::desktop

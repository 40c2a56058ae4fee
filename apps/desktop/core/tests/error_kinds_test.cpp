// What a failure stands for: the system errors a look at a source can meet, and who
// cancelled a piece of work, the page or the close of the window.

#include <cerrno>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/desktop/close_handling.hpp"
#include "corvantis/desktop/error_kinds.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

using testing::Harness;

TEST(ErrorKinds, WhatASystemErrorSaysOfASource) {
  struct Case {
    std::error_code code;
    std::optional<ErrorKind> kind;
  };
  const auto posix = [](int value) { return std::error_code(value, std::generic_category()); };
  const auto system = [](int value) { return std::error_code(value, std::system_category()); };
  // the error met | what it says of the source
  const std::vector<Case> cases{
      {posix(ENOENT), ErrorKind::SourceMissing},
      {system(ENOTDIR), ErrorKind::SourceMissing},
      {posix(EACCES), ErrorKind::SourceUnreadable},
      {posix(EPERM), ErrorKind::SourceUnreadable},
      {posix(EISDIR), ErrorKind::SourceUnreadable},
      {system(EIO), ErrorKind::SourceUnreadable},
      {posix(ESTALE), ErrorKind::SourceUnreadable},
      {posix(ENOTCONN), ErrorKind::SourceUnreadable},
      {posix(EHOSTDOWN), ErrorKind::SourceUnreadable},
      {posix(ETIMEDOUT), ErrorKind::SourceUnreadable},
      {posix(ELOOP), ErrorKind::SourceUnreadable},
      {posix(ENOMEM), std::nullopt},
      {posix(ENOSPC), std::nullopt},
      {std::error_code(), std::nullopt},
      {std::make_error_code(std::future_errc::broken_promise), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_fault_kind(c.code), c.kind) << c.code.message();
  }
}

TEST(ErrorKinds, AFlagKeepsWhoRaisedItFirst) {
  const CancelFlag untouched;
  EXPECT_FALSE(untouched.raised_by_close());
  const CancelFlag by_page;
  by_page.raise();
  by_page.raise(CancelCause::Close);
  EXPECT_TRUE(by_page.is_raised());
  EXPECT_EQ(cancel_kind(by_page), ErrorKind::CancelledByUser);
  const CancelFlag by_close;
  by_close.raise(CancelCause::Close);
  by_close.raise();
  const CancelFlag copy = by_close;
  EXPECT_EQ(cancel_kind(copy), ErrorKind::CancelledByClose);
}

// An analysis and a processing call refused by a raised flag: cancelled by the user after the
// page's cancel, by the close after a close request of the window.
TEST(ErrorKinds, ACancelIsToldByWhoRaisedTheFlag) {
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closed" : "cancelled by the page");
    Harness h;
    const auto wav = testing::tone_wav(h.dir / "a.wav");
    ASSERT_EQ(h.call_value("start_job_session", {{"jobId", "job_1"}}).body, "null");
    if (closing) {
      EXPECT_FALSE(handle_close_requested(*h.backend, h.window));  // a session is open
    } else {
      ASSERT_EQ(h.call("cancel_analysis").body, "null");
      ASSERT_EQ(h.call("cancel_processing").body, "null");
    }
    const ErrorKind expected = closing ? ErrorKind::CancelledByClose : ErrorKind::CancelledByUser;
    const auto analysed = h.call_value("analyze_track", {{"path", wav.string()}});
    EXPECT_FALSE(analysed.ok);
    EXPECT_EQ(analysed.body, "Analysis cancelled");
    EXPECT_EQ(analysed.kind, expected);
    audio_core::ProcessingPlan plan;
    plan.destination_path = (h.dir / "out" / "a.wav").string();
    const auto processed =
        h.call_value("start_processing_track",
                     {{"plan", testing::parse_reply(*audio_core::processing_plan_to_json(plan))},
                      {"sourcePath", wav.string()},
                      {"jobId", "job_1"}});
    EXPECT_FALSE(processed.ok);
    EXPECT_EQ(processed.body, "Cancelled");
    EXPECT_EQ(processed.kind, expected);
    ASSERT_TRUE(h.backend->runtime.wait_idle(test_support::kWaitBound));
  }
}

}  // namespace
}  // namespace corvantis::desktop

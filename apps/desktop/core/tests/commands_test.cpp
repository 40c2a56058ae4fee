// The small commands that are complete: the encoder check and the taskbar indicator;
// the media allow list; the test-build hooks.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/media_allow_list.hpp"
#include "fakes.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::ScopedEnv;

// Sets an environment variable for the life of the object.
TEST(CheckEncoderAvailability, ReportsWhatWasFoundWithFixedLists) {
  Harness h;
  // The space in the file name checks that the reported path comes back exactly as given, not cut
  // at the space.
  const auto ffmpeg = h.dir / "my ffmpeg";
  test_support::write_file(ffmpeg, "#!/bin/sh\n");
  // owner_all gives the owner read, write and execute bits on the one-line shell script that
  // stands in for the encoder.
  fs::permissions(ffmpeg, fs::perms::owner_all);
  const auto empty = h.dir / "empty";
  fs::create_directory(empty);
  // Both format lists are the same in either case below, found or not; they end the body, closing
  // brace included, so each expected reply is a prefix joined to this string.
  const std::string lists =
      R"j("nativeFormats":["wav","mp3 (PreserveDynamics FrameGain)"],)j"
      R"j("ffmpegFormats":["flac","aiff","m4a","aac","mp3 (MatchTarget limiter)"]})j";
  {
    // PATH points at an empty folder, so only CORVANTIS_FFMPEG_PATH can supply an encoder in this
    // block.
    ScopedEnv path("PATH", empty.string());
    ScopedEnv variable("CORVANTIS_FFMPEG_PATH", ffmpeg.string());
    // An argument the command does not know is passed to show that it is ignored and the call
    // still succeeds.
    const auto reply = h.call("check_encoder_availability", R"({"ignored": 1})");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body,
              R"({"ffmpegAvailable":true,"ffmpegPath":")" + ffmpeg.string() + "\"," + lists);
  }
  {
    ScopedEnv path("PATH", empty.string());
    // With the variable unset and PATH empty nothing is found, and ffmpegPath is written as JSON
    // null rather than left out.
    ScopedEnv variable("CORVANTIS_FFMPEG_PATH", std::nullopt);
    const auto reply = h.call("check_encoder_availability");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, R"({"ffmpegAvailable":false,"ffmpegPath":null,)" + lists);
  }
}

TEST(SetTaskbarProgress, BatchSequenceAndUnknownStatus) {
  Harness h;
  struct Step {
    const char* args;
    TaskbarState state;
    std::uint64_t progress;
  };
  // arguments, indicator afterwards
  const std::vector<Step> steps{
      {R"({"progress": 0, "status": "Normal"})", TaskbarState::Normal, 0},
      {R"({"progress": 100, "status": "Error"})", TaskbarState::Error, 100},
      {R"({"status": "None"})", TaskbarState::None, 100},
      {R"({"progress": 40, "status": "Paused"})", TaskbarState::Paused, 40},
      {R"({"progress": 5, "status": "paused"})", TaskbarState::Paused, 5},
      {R"({"status": "Indeterminate"})", TaskbarState::Paused, 5},
      {R"({"progress": null, "status": null})", TaskbarState::Paused, 5},
  };
  // All steps act on the same window, so each expectation carries over what earlier steps left:
  // {"status":"None"} has no progress and keeps the 100 from the Error step, lowercase "paused"
  // still gives Paused, and "Indeterminate" or null fields leave Paused at 5 as they were.
  for (const auto& step : steps) {
    const auto reply = h.call("set_taskbar_progress", step.args);
    // Every call in the batch replies with JSON null, whatever status string it carried.
    EXPECT_EQ(reply.body, "null") << step.args;
    EXPECT_EQ(h.window->taskbar_progress().state, step.state) << step.args;
    EXPECT_EQ(h.window->taskbar_progress().progress, step.progress) << step.args;
  }
}

TEST(SetTaskbarProgress, WindowThatCannotTakeItFailsWithItsText) {
  Harness h;
  // gone makes the fake return its own text, and the command passes that text through unchanged as
  // the failure body.
  h.window->gone = true;
  auto reply = h.call("set_taskbar_progress", R"({"progress": 1})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "window is gone");
  auto context = h.context();
  // With no calling window in the context, the command fails with its own message instead of the
  // window's.
  context.window.reset();
  reply = h.call_value("set_taskbar_progress", nlohmann::json::object(), context);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "The calling window is gone");
}

TEST(Dispatch, AFaultInsideACommandBecomesItsOneReply) {
  Harness h;
  // throws makes the fake throw std::runtime_error; the dispatcher turns the exception's message
  // into a failure body prefixed with "task panicked: ".
  h.window->throws = true;
  const auto reply = h.call("set_taskbar_progress", R"({"progress": 1})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "task panicked: window system failure");
  // A count of one shows the responder was called once, with no second reply after the fault.
  EXPECT_EQ(reply.count, 1);
}

TEST(MediaAllowList, OnlyExactPathsAllowedFromAnyThread) {
  MediaAllowList list;
  std::vector<std::thread> threads;
  // Four threads each add 100 paths numbered t * 100 + i, so together they cover 0.wav through
  // 399.wav.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 100; ++i) list.allow("/music/" + std::to_string(t * 100 + i) + ".wav");
    });
  }
  // Joining before the checks makes every allow call finish before any lookup.
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(list.is_allowed("/music/0.wav"));
  EXPECT_TRUE(list.is_allowed("/music/399.wav"));
  // near misses of an allowed path
  for (const char* other : {"/music/400.wav", "/music/0.wav/", "/music//0.wav",
                            "/music/../music/0.wav", "/MUSIC/0.wav", ""}) {
    // Lookup is by exact string: a trailing slash, a doubled slash, "..", a change of case, one
    // past the last number or the empty string are all refused.
    EXPECT_FALSE(list.is_allowed(other)) << other;
  }
}

#ifdef CORVANTIS_TEST_HOOKS
TEST(TestHooks, ChannelMessagesAndEventComeBeforeTheReply) {
  Harness h;
  testing::ReplyBox box;
  auto log = h.log;
  // Wraps the box's responder so the reply is also written to the harness PageLog, putting it in
  // one ordered list with the channel messages and events.
  Responder responder([log, inner = std::make_shared<Responder>(box.responder())](
                          bool ok, std::string body, audio_core::ErrorKind kind) {
    log->add("reply " + body);
    if (ok) {
      inner->resolve(std::move(body));
    } else {
      inner->reject(std::move(body), kind);
    }
  });
  // invoke is called directly instead of h.call so the wrapped responder can be used;
  // "__CHANNEL__:1" resolves to a FakeChannel through Harness::context, and count 3 yields
  // messages 0, 1 and 2.
  invoke(*h.backend, "__test_channel_then_reply",
         nlohmann::json{{"onProgress", "__CHANNEL__:1"}, {"count", 3}}, h.context(),
         std::move(responder));
  EXPECT_EQ(box.wait().body, "null");
  // The expected order shows every channel message and the event are delivered before the reply.
  EXPECT_EQ(h.log->entries(), (std::vector<std::string>{"channel 0", "channel 1", "channel 2",
                                                        "event test-event 3", "reply null"}));
}

TEST(TestHooks, AllowMediaListsTheFile) {
  Harness h;
  // The hook replies null and adds exactly the given path; a sibling file in the same folder stays
  // refused.
  EXPECT_EQ(h.call("__test_allow_media", R"({"path": "/music/a.wav"})").body, "null");
  EXPECT_TRUE(h.media->is_allowed("/music/a.wav"));
  EXPECT_FALSE(h.media->is_allowed("/music/b.wav"));
}
#endif

}  // namespace
}  // namespace corvantis::desktop

// The restore begun at start: who gets its answer, and when an ask restores afresh.

#include "corvantis/desktop/early_restore.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/audio_core/track_item.hpp"
#include "corvantis/desktop/library_session.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What happens to one early restore, step by step.
enum class Step { Begin, Finish, Drop, Take, Wait11s };

TEST(EarlyRestore, WhoGetsTheAnswer) {
  // name | steps | answers delivered to the asks in order (nullopt: the ask was refused)
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::optional<std::string>> asks;
  };
  using S = Step;
  // Each Take adds one slot to the answers; "asked while running" shows a Take before Finish is
  // answered when Finish comes, and "begun twice" shows a second begin still yields one answer.
  const std::vector<Case> cases = {
      {"ready, then asked", {S::Begin, S::Finish, S::Take, S::Take}, {"list", std::nullopt}},
      {"asked while running", {S::Begin, S::Take, S::Take, S::Finish}, {"list", std::nullopt}},
      {"never begun", {S::Take}, {std::nullopt}},
      {"list changed before it came", {S::Begin, S::Drop, S::Finish, S::Take}, {std::nullopt}},
      {"list changed after it came", {S::Begin, S::Finish, S::Drop, S::Take}, {std::nullopt}},
      {"list changed after the ask", {S::Begin, S::Take, S::Drop, S::Finish}, {"list"}},
      {"asked too late", {S::Begin, S::Finish, S::Wait11s, S::Take}, {std::nullopt}},
      {"begun twice", {S::Begin, S::Begin, S::Finish, S::Take}, {"list"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock lambda reads now by reference, so Wait11s moves EarlyRestore's time forward
    // without sleeping; an answer 11 s old is refused.
    Clock::time_point now{};
    EarlyRestore early([&now] { return now; });
    std::vector<std::optional<std::string>> got;
    std::vector<std::size_t> delivered_to;
    for (const Step step : c.steps) {
      switch (step) {
        case S::Begin:
          early.begin();
          break;
        case S::Finish:
          // The finish arguments carry a reply "list" and the path /music/a.wav.
          early.finish({std::string("list"), {"/music/a.wav"}, {}});
          break;
        case S::Drop:
          early.drop();
          break;
        case S::Wait11s:
          now += 11s;
          break;
        case S::Take: {
          // The slot is reserved before take, since an accepted ask may be answered later, at
          // Finish, and fills its slot by index.
          const std::size_t ask = got.size();
          got.emplace_back();
          const bool taken =
              early.take([&got, ask](EarlyRestore::Answer answer) { got[ask] = *answer.reply; });
          // A refused ask is recorded as nullopt at once, matching the nullopt entries in the case
          // table.
          if (!taken) got[ask] = std::nullopt;
          break;
        }
      }
    }
    EXPECT_EQ(got, c.asks);
  }
}

// Returns the ids of the saved session reply, or an empty list when the call failed.
std::vector<std::string> restored_ids(testing::Harness& h) {
  const auto reply = h.call("get_saved_library_session");
  EXPECT_TRUE(reply.ok) << reply.body;
  std::vector<std::string> ids;
  if (!reply.ok) return ids;
  for (const auto& item : testing::parse_reply(reply.body)) ids.push_back(item["id"]);
  return ids;
}

// Writes tracks with stage Ready and path /music/<id>.wav straight into the cache, without going
// through the back end.
void store_ids(testing::Harness& h, const std::vector<std::string>& ids) {
  std::vector<audio_core::TrackItemDto> tracks;
  for (const std::string& id : ids) {
    audio_core::TrackItemDto track;
    track.id = id;
    track.source.path = "/music/" + id + ".wav";
    track.stage = "Ready";
    tracks.push_back(std::move(track));
  }
  ASSERT_TRUE(store_library_session(h.app().cache, std::move(tracks)));
}

TEST(EarlyRestore, TheFirstAskTakesTheListAsItWasAtStart) {
  testing::Harness h;
  store_ids(h, {"a", "b"});
  begin_early_restore(*h.backend);
  // Waiting for idle makes the restore finish before the store below.
  ASSERT_TRUE(h.backend->runtime.wait_idle(test_support::kWaitBound));
  store_ids(h, {"c"});  // behind the back end's back: only a later ask sees it
  // A restored path is not allowed until the list is handed to the page by the first ask.
  EXPECT_FALSE(h.media->is_allowed("/music/a.wav")) << "playable before the page has the list";
  EXPECT_EQ(restored_ids(h), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(h.media->is_allowed("/music/a.wav"));
  // The second ask restores afresh from the cache and so sees the list stored after start.
  EXPECT_EQ(restored_ids(h), std::vector<std::string>{"c"});
}

TEST(EarlyRestore, ASaveBeforeTheAskIsWhatTheAskSees) {
  testing::Harness h;
  store_ids(h, {"a", "b"});
  begin_early_restore(*h.backend);
  ASSERT_TRUE(h.backend->runtime.wait_idle(test_support::kWaitBound));
  // The removal is a save through the back end, so the early answer is not used and the ask sees
  // only b.
  ASSERT_TRUE(h.call("remove_library_track", R"({"trackId":"a"})").ok);
  EXPECT_EQ(restored_ids(h), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace corvantis::desktop

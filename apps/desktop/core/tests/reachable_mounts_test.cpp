// Mounts of other machines asked once whether they answer, before a job looks at many paths.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/mount_table.hpp"
#include "corvantis/desktop/reachable_mounts.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "linked_share.hpp"

namespace corvantis::desktop {
namespace {

TEST(ReachableMounts, PathsOnAShareThatDoesNotAnswerAreNotLookedAt) {
  const MountTable table = MountTable::parse(
      "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "40 27 0:40 / /mnt/nas rw - nfs4 srv:/music rw\n"
      "41 27 0:41 / /mnt/cloud rw - fuse.rclone remote: rw\n"
      "42 27 0:42 / /mnt/idle rw - cifs //srv/idle rw\n");
  // The asks outlive the test when they do not answer: what they use is their own.
  struct Asks {
    std::mutex mutex;
    std::set<std::string> asked;
    std::promise<void> server_back;
    std::shared_future<void> back = server_back.get_future().share();
  };
  auto asks = std::make_shared<Asks>();
  const ReachableMounts reachable({"/mnt/nas/house/a.wav", "/mnt/cloud/b.wav",
                                   "/mnt/nas/techno/c.wav", "/home/dj/d.wav", "relative/e.wav"},
                                  table, std::chrono::seconds(2), [asks](const std::string& point) {
                                    {
                                      std::lock_guard lock(asks->mutex);
                                      asks->asked.insert(point);
                                    }
                                    if (point == "/mnt/nas")
                                      asks->back.wait();  // the server has gone
                                  });
  {
    std::lock_guard lock(asks->mutex);
    // Each share a path lies on, once; not the local disk, nor a share no path is on.
    EXPECT_EQ(asks->asked, (std::set<std::string>{"/mnt/cloud", "/mnt/nas"}));
  }
  // path | whether it may be looked at
  const std::vector<std::pair<std::string, bool>> cases{
      {"/mnt/nas/house/a.wav", false}, {"/mnt/nas", false},      {"/mnt/nas2/a.wav", true},
      {"/mnt/cloud/b.wav", true},      {"/home/dj/d.wav", true}, {"/mnt/idle/f.wav", true},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(reachable.reachable(path), expected) << path;
  asks->server_back.set_value();
}

// The shares a test's asks stand for: each answers once the test lets it, and counts its asks.
// The asks outlive the test when they do not answer: what they use is their own.
struct HeldShares {
  std::mutex mutex;
  std::vector<std::string> asked;  // in the order asked
  std::promise<void> let_go;
  std::shared_future<void> answer = let_go.get_future().share();

  static ReachableMounts::Ask ask_of(const std::shared_ptr<HeldShares>& shares) {
    return [shares](const std::string& point) {
      {
        std::lock_guard lock(shares->mutex);
        shares->asked.push_back(point);
      }
      shares->answer.wait();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
};

TEST(ReachableMounts, AShareIsAskedByOneLookAtATimeWhicheverJobAsks) {
  const testing::LinkedShare fixture;
  const std::string linked = (fixture.dir / "music/nas/set/t.wav").string();
  const std::string local = (fixture.dir / "music/local.wav").string();
  auto shares = std::make_shared<HeldShares>();
  const ShareAsks asks;
  // The share hangs: a job that finds its look under way past the bound does not wait.
  for (int job = 0; job < 10; ++job) {
    SCOPED_TRACE(job);
    const ReachableMounts reachable({linked, local}, fixture.table, std::chrono::milliseconds(0),
                                    HeldShares::ask_of(shares), asks);
    EXPECT_FALSE(reachable.reachable(linked));
    EXPECT_TRUE(reachable.reachable(local));
    EXPECT_EQ(asks.under_way(), 1u);
  }
  EXPECT_TRUE(test_support::eventually([&] { return shares->count() == 1; }));
  EXPECT_EQ(shares->count(), 1u);
  // Once it answers its look is over; the next job asks again, and waits for the answer.
  shares->let_go.set_value();
  EXPECT_TRUE(test_support::eventually([&] { return asks.under_way() == 0; }));
  const ReachableMounts reachable({linked}, fixture.table, test_support::kWaitBound,
                                  HeldShares::ask_of(shares), asks);
  EXPECT_TRUE(reachable.reachable(linked));
  EXPECT_EQ(shares->count(), 2u);
}

// A path the job meets only later (an output's row read while the tracks are restored) is
// walked and its share asked then, with the same bound, once whichever path reaches it.
TEST(ReachableMounts, ASharePathMetLaterIsAskedWithTheSameBound) {
  const testing::LinkedShare fixture;
  auto shares = std::make_shared<HeldShares>();  // the share hangs
  const std::string local = (fixture.dir / "music/local.wav").string();
  const ReachableMounts reachable({local}, fixture.table, std::chrono::milliseconds(50),
                                  HeldShares::ask_of(shares), ShareAsks());
  EXPECT_EQ(shares->count(), 0u);
  for (const auto& later : {fixture.dir / "music/nas/set/t.wav", fixture.share / "set/t.wav",
                            fixture.dir / "music/track.wav"}) {
    SCOPED_TRACE(later);
    const WalkEnd end = reachable.look(later.string());
    EXPECT_EQ(end.kind, WalkEnd::Kind::Closed);
    EXPECT_EQ(end.mount->point, fixture.share.string());
  }
  EXPECT_TRUE(test_support::eventually([&] { return shares->count() == 1; }));
  EXPECT_TRUE(reachable.look(local).found);
  EXPECT_EQ(shares->count(), 1u);
  shares->let_go.set_value();
}

// A share reached through a link that lies on another share is asked once that one answered.
TEST(ReachableMounts, AShareALinkOnAnotherShareLeadsToIsAskedAfterIt) {
  const testing::LinkedShare fixture({"music"});
  auto shares = std::make_shared<HeldShares>();
  shares->let_go.set_value();  // both answer at once
  const std::string linked = (fixture.dir / "music/nas/set/t.wav").string();
  const ReachableMounts reachable({linked}, fixture.table, test_support::kWaitBound,
                                  HeldShares::ask_of(shares), ShareAsks());
  EXPECT_TRUE(reachable.reachable(linked));
  EXPECT_EQ(shares->asked,
            (std::vector<std::string>{(fixture.dir / "music").string(), fixture.share.string()}));
}

}  // namespace
}  // namespace corvantis::desktop

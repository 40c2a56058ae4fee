// Where a look at a path goes, links and ".." resolved, without a look into a share that has
// not answered.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/path_walk.hpp"
#include "linked_share.hpp"

namespace corvantis::desktop {
namespace {

TEST(PathWalk, ALookReachesAShareAsWrittenThroughLinksAndDotDot) {
  const testing::LinkedShare fixture;
  const std::string dir = fixture.dir.path().string();
  // path | whether a look at it enters the share
  const struct {
    std::string path;
    bool enters_share;
  } cases[] = {
      {dir + "/local/a.wav", false},
      {dir + "/share/set/t.wav", true},
      {dir + "/share", true},
      {dir + "/music/nas/set/t.wav", true},    // a relative link to the share
      {dir + "/music/abs/set/t.wav", true},    // an absolute one
      {dir + "/music/chain/set/t.wav", true},  // a link to that link
      {dir + "/music/track.wav", true},        // a file's own link
      {dir + "/music/local.wav", false},
      {dir + "/music/../share/set/t.wav", true},
      {dir + "//music/./nas//set/t.wav", true},
      {testing::from_working_folder(fixture.share / "set/t.wav"), true},
      {dir + "/music/loop/a.wav", false},  // the kernel gives up at once
      {dir + "/gone/share/set/t.wav", false},
      {dir + "/local/a.wav/set/t.wav", false},  // through a file
      {dir + "/local/a.wav/", false},           // a file taken for a folder
      {dir + "/local/a.wav/.", false},
      {dir + "/local/a.wav/../a.wav", false},
      {dir + "/music/local.wav/", false},  // a link to a file, taken for a folder
      {dir + "/local/", false},
      {dir + "/local/..", false},
      {dir + "/music/nas/..", true},  // the share's folder above: still a look at the share
      {"/", false},
      {dir + "/music/nas/set/", true},
      // A share mounted under a folder that a later local mount covers: the local one holds it.
      {dir + "/cover/share/c.wav", false},
      {dir + "/cover/share/../share/c.wav", false},
  };
  const Mount* share = fixture.table.mount_on(fixture.share.string(), *fixture.table.root());
  ASSERT_NE(share, nullptr);
  // Each case runs on an existing file where it names one.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/music/track.wav"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/cover/share/c.wav"));
  // The share as the judge has it | what a walk that enters it ends with
  const struct {
    Passage passage;
    WalkEnd::Kind entering;
  } judged[] = {
      {Passage::Unknown, WalkEnd::Kind::Unknown},
      {Passage::Closed, WalkEnd::Kind::Closed},
      {Passage::Open, WalkEnd::Kind::Answers},
  };
  for (const auto& j : judged) {
    // One walker for all paths: the folders they share are walked once.
    PathWalker walker(fixture.table,
                      [&](const Mount& mount) { return mount.local ? Passage::Open : j.passage; });
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + " with the share " + std::to_string(static_cast<int>(j.passage)));
      const WalkEnd end = walker.walk(c.path);
      EXPECT_EQ(end.kind, c.enters_share ? j.entering : WalkEnd::Kind::Answers);
      if (end.kind != WalkEnd::Kind::Answers) {
        EXPECT_EQ(end.mount, share);
        continue;
      }
      // What the walk found stands for a look at the path, links followed.
      struct stat info {};
      const int stat_error = ::stat(c.path.c_str(), &info) != 0 ? errno : 0;
      if (stat_error != 0) {
        EXPECT_FALSE(end.found);
        EXPECT_EQ(end.error, stat_error);
      } else {
        ASSERT_TRUE(end.found);
        EXPECT_EQ(end.found->st_ino, info.st_ino);
        EXPECT_EQ(end.found->st_mode, info.st_mode);
        char* resolved = ::realpath(c.path.c_str(), nullptr);
        ASSERT_NE(resolved, nullptr);
        EXPECT_EQ(end.resolved, resolved);
        std::free(resolved);
      }
    }
  }
}

}  // namespace
}  // namespace corvantis::desktop

// The jobs' one way to look at a path: what it tells, beside what stat(2) tells of the same path,
// and nothing of a path behind a share that does not answer.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/reachable_mounts.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "linked_share.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;

// Looks over the fixture's table, its share hanging until the test ends.
struct HangingShareLooks {
  explicit HangingShareLooks(const testing::LinkedShare& fixture)
      : looks(std::make_unique<const ReachableMounts>(
            std::vector<std::string>{}, fixture.table, std::chrono::milliseconds(50),
            [answer = answer](const std::string&) { answer.wait(); }, ShareAsks())) {}
  ~HangingShareLooks() { let_go.set_value(); }

  std::promise<void> let_go;
  std::shared_future<void> answer = let_go.get_future().share();
  FileLooks looks;
};

TEST(FileLooks, TellWhatStatTellsAndNothingOfAFileBehindAShareThatDoesNotAnswer) {
  const testing::LinkedShare fixture;
  HangingShareLooks hanging(fixture);
  const fs::path dir = fixture.dir.path();
  using Kind = FileLook::Kind;
  // path | kind | a regular file | a folder
  const struct {
    fs::path path;
    Kind kind;
    bool regular_file;
    bool folder;
  } cases[] = {
      {dir / "local/a.wav", Kind::Found, true, false},
      {dir / "local", Kind::Found, false, true},
      {dir / "music/local.wav", Kind::Found, true, false},  // a link to a local file
      {dir / "local/missing.wav", Kind::Missing, false, false},
      {dir / "local/a.wav/", Kind::Missing, false, false},   // ENOTDIR
      {dir / "music/loop", Kind::Unreadable, false, false},  // ELOOP
      {dir / "music/nas/set/t.wav", Kind::Unanswered, false, false},
      {dir / "music/track.wav", Kind::Unanswered, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FileLook look = hanging.looks.look(c.path.string());
    EXPECT_EQ(look.kind, c.kind);
    EXPECT_EQ(look.regular_file, c.regular_file);
    EXPECT_EQ(look.folder, c.folder);
    if (c.kind == Kind::Unanswered) {
      EXPECT_EQ(look.share, fixture.share.string());
      continue;
    }
    const auto stated = media_io::read_file_state(c.path);
    if (c.kind == Kind::Found) {
      ASSERT_TRUE(stated);
      EXPECT_EQ(look.state, *stated);
      EXPECT_EQ(look.resolved, fs::canonical(c.path).string());
    } else {
      ASSERT_FALSE(stated);
      EXPECT_EQ(look.error, stated.error());
    }
  }
}

// The entry a path names itself, as lstat(2) finds it: a link counts whether or not it leads
// anywhere; behind the share nothing is told.
TEST(FileLooks, FindTheEntryAPathNamesAsLstatDoes) {
  const testing::LinkedShare fixture;
  HangingShareLooks hanging(fixture);
  const fs::path dir = fixture.dir.path();
  fs::create_symlink(dir / "local/none.wav", dir / "local/dangling.wav");
  using Kind = FileLook::Kind;
  // path | kind
  const struct {
    fs::path path;
    Kind kind;
  } cases[] = {
      {dir / "local/a.wav", Kind::Found},
      {dir / "local/dangling.wav", Kind::Found},
      {dir / "music/loop", Kind::Found},
      {dir / "local/none.wav", Kind::Missing},
      {dir / "music/nas/set/t.wav", Kind::Unanswered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(hanging.looks.entry_look(c.path.string()).kind, c.kind);
    struct stat info {};
    if (c.kind != Kind::Unanswered) {
      EXPECT_EQ(::lstat(c.path.c_str(), &info) == 0, c.kind == Kind::Found);
    }
  }
}

TEST(FileLooks, ListAFolderTheyFoundAndNothingElse) {
  const testing::LinkedShare fixture;
  HangingShareLooks hanging(fixture);
  const fs::path dir = fixture.dir.path();
  EXPECT_EQ(FileLooks::entries(hanging.looks.look((dir / "music").string())),
            (std::vector<std::string>{"abs", "chain", "local.wav", "loop", "nas", "track.wav"}));
  for (const auto& other : {dir / "local/a.wav", dir / "gone", dir / "music/nas"}) {
    SCOPED_TRACE(other);
    EXPECT_TRUE(FileLooks::entries(hanging.looks.look(other.string())).empty());
  }
}

}  // namespace
}  // namespace corvantis::desktop

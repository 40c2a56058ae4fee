// The one look at many paths: what each path holds, in the terms a track's source keeps, and a
// share that does not answer named without a wait beyond the gate's bound.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocking_mount.hpp"
#include "commands/commands.hpp"
#include "corvantis/audio_core/response_payloads.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using audio_core::PathKind;
using audio_core::PathLook;
using testing::Harness;
using testing::parse_reply;

void set_modified(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

PathLook reason(PathKind kind, std::string text, ErrorKind error_kind) {
  PathLook look;
  look.kind = kind;
  look.error = std::move(text);
  look.error_kind = error_kind;
  return look;
}

// Each thing a path can hold, as a look with an ordinary user's rights finds it, and the same
// list sent as one command answering each path in its order.
TEST(LookAtPaths, EachPathAnsweredInItsOrderWithWhatATrackWouldHold) {
  Harness h;
  const fs::path in = h.dir / "music";
  fs::create_directories(in / "shut");
  fs::create_directories(in / "folder.wav");
  fs::permissions(h.dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(in, fs::perms::owner_all | fs::perms::others_exec);
  test_support::write_file(in / "a.wav", "12345");
  test_support::write_file(in / "locked.wav", "123");
  fs::permissions(in / "locked.wav", fs::perms::owner_write);
  test_support::write_file(in / "shut/b.wav", "x");
  fs::permissions(in / "shut", fs::perms::none);
  test_support::write_file(in / "plain", "a file where a folder was");
  testing::make_fifo(in / "pipe.wav");
  fs::create_symlink(in / "a.wav", in / "link.wav");
  fs::create_symlink(in / "gone.wav", in / "dangling.wav");
  for (const char* name : {"a.wav", "locked.wav", "folder.wav", "pipe.wav"}) {
    set_modified(in / name, 1'700'000'000);
  }
  const std::string unreadable = "I/O error: The file cannot be read (Permission denied): ";
  const PathLook missing =
      reason(PathKind::Missing, "File not found on disk", ErrorKind::SourceMissing);
  auto found = [](PathKind kind, std::uint64_t size) {
    PathLook look;
    look.kind = kind;
    look.size_bytes = size;
    look.modified_timestamp_utc = 1'700'000'000;
    return look;
  };
  PathLook locked = reason(PathKind::Unreadable, unreadable + (in / "locked.wav").string(),
                           ErrorKind::SourceUnreadable);
  locked.size_bytes = 3;
  locked.modified_timestamp_utc = 1'700'000'000;
  struct Case {
    std::string name;
    PathLook look;  // its path aside
  };
  // path | what the look answers
  std::vector<Case> cases{
      {"a.wav", found(PathKind::File, 5)},
      {"link.wav", found(PathKind::File, 5)},
      {"folder.wav", found(PathKind::Folder, 0)},  // its size below
      {"pipe.wav", found(PathKind::Other, 0)},
      {"locked.wav", locked},
      {"shut/b.wav", reason(PathKind::Unreadable, unreadable + (in / "shut/b.wav").string(),
                            ErrorKind::SourceUnreadable)},
      {"missing.wav", missing},
      {"dangling.wav", missing},
      {"plain/a.wav", missing},
      {"a.wav", found(PathKind::File, 5)},  // asked twice, answered twice
  };
  std::vector<std::string> paths;
  for (auto& c : cases) {
    paths.push_back((in / c.name).string());
    c.look.path = paths.back();
  }
  // The folder's size is what the look found there.
  struct stat folder_info {};
  ASSERT_EQ(::stat((in / "folder.wav").c_str(), &folder_info), 0);
  cases[2].look.size_bytes = static_cast<std::uint64_t>(folder_info.st_size);

  const auto looks =
      testing::as_ordinary_user([&] { return commands::look_at_paths_body(paths, FileLooks()); });
  ASSERT_EQ(looks.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(looks[i], cases[i].look) << cases[i].name;

  // The command answers the same, but with this process's rights: the locked ones are read.
  const auto reply = h.call_value("look_at_paths", {{"paths", paths}});
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto answers = parse_reply(reply.body);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(answers[i]["path"], paths[i]);
    if (cases[i].look.error_kind == ErrorKind::SourceUnreadable) continue;
    std::string expected;
    audio_core::serialize_path_look(expected, cases[i].look);
    EXPECT_EQ(answers[i], parse_reply(expected));
  }
  EXPECT_EQ(h.call("look_at_paths", R"({"paths":[]})").body, "[]");
  fs::permissions(in / "shut", fs::perms::owner_all);
}

// A focus look while a share's server is gone: the paths on the share (as written or through a
// link) are named as not answering within the bound, and the local paths beside them answered.
TEST(LookAtPaths, PathsOnAShareThatDoesNotAnswerAreNamedBesideTheOthers) {
  Harness h;
  const fs::path local = h.dir / "local.wav";
  test_support::write_file(local, "1234");
  testing::BlockingMount share(h.dir / "share");  // ended before the back end
  if (!share.mounted()) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  fs::create_symlink(share.point() / "set/c.wav", h.dir / "linked.wav");
  const std::vector<std::string> paths{(share.point() / "set/a.wav").string(), local.string(),
                                       (h.dir / "linked.wav").string(),
                                       (share.point() / "b.wav").string()};
  const auto reply = h.call_value("look_at_paths", {{"paths", paths}});
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto answers = parse_reply(reply.body);
  ASSERT_EQ(answers.size(), paths.size());
  for (const std::size_t i : {0u, 2u, 3u}) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(answers[i]["kind"], "notAnswering");
    EXPECT_EQ(answers[i]["error"], "I/O error: " + std::string(kShareSilentText) + paths[i]);
    EXPECT_EQ(answers[i]["errorKind"], "SourceUnreadable");
  }
  EXPECT_EQ(answers[1]["kind"], "file");
  EXPECT_EQ(answers[1]["sizeBytes"], 4);
}

TEST(LookAtPaths, AListOfTextsIsRequired) {
  Harness h;
  const auto reply = h.call("look_at_paths", R"({"paths":"/a.wav"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            "invalid args `paths` for command `look_at_paths`: invalid type: string \"/a.wav\", "
            "expected a sequence");
}

}  // namespace
}  // namespace corvantis::desktop

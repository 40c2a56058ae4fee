// The temporaries a process ended without cleaning up left in the folders the library wrote to.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocking_mount.hpp"
#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/stale_temporaries.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// Tests the sweep of leftover temporaries. recorded_output_folders turns the output paths recorded
// in the cache database into folders to look in, and sweep_stale_temporaries removes only names in
// the temporaries' forms from them. This test expects each parent folder once, in sorted order:
// both outputs in /music/out give one entry, /top.wav gives "/", and relative.wav gives none.
TEST(StaleTemporaries, TheFoldersOfTheRecordedOutputsEachOnce) {
  test_support::TempDir dir;
  auto db = cache::open_cache_database(dir / "library.db");
  ASSERT_TRUE(db) << db.error().to_string();
  for (const char* output : {"/music/out/b.wav", "/music/out/a.flac", "/music/other/c.mp3",
                             "/top.wav", "relative.wav"}) {
    cache::ConvertedOutput row;
    row.output_path = row.normalized_output_path = output;
    row.source_path = row.normalized_source_path = "/src.wav";
    ASSERT_TRUE(db->record_converted_output(row));
  }
  EXPECT_EQ(recorded_output_folders(*db),
            (std::vector<std::string>{"/", "/music/other", "/music/out"}));
}

// What a crashed process left goes, the user's files stay, and a folder behind a share whose
// server has gone is passed by within the shares' bound.
TEST(StaleTemporaries, AreSweptFromEachFolderThatAnswers) {
  test_support::TempDir dir;
  // The kept list holds a .tmp ending that lacks the marker and a marker name one character short
  // in its middle part, so the sweep must match the whole form, not a prefix or suffix.
  const std::vector<std::string> stale{".corvantis.tmp.0123abcd.Ab12Cd.flac",
                                       ".corvantis.tmp.0123abcd.Ab12Cd.wav.meta.tmp",
                                       ".mp4meta.tmp.Xy12Ab.m4a"};
  const std::vector<std::string> kept{"track.flac", "track.wav.meta.tmp",
                                      ".corvantis.tmp.0123abcd.Ab12C.flac"};
  for (const char* folder : {"out", "linked out"}) {
    fs::create_directories(dir / folder);
    for (const auto& name : stale) write_file(dir / folder / name, "half an output");
    for (const auto& name : kept) write_file(dir / folder / name, "the user's");
  }
  // The list names the link rather than its target, so the files in "linked out" are only reached
  // if the sweep goes through a linked folder.
  fs::create_directory_symlink(dir / "linked out", dir / "link");
  testing::BlockingMount share(dir / "share");
  // The missing folder comes first in the list, so the sweep must carry on past a folder that does
  // not exist.
  const std::vector<std::string> folders{(dir / "missing").string(), (dir / "out").string(),
                                         (dir / "link").string(), (dir / "share/out").string()};
  if (!share.mounted()) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  sweep_stale_temporaries(folders, FileLooks(folders));
  for (const char* folder : {"out", "linked out"}) {
    SCOPED_TRACE(folder);
    // Both the real folder and the link's target must lose every stale name and keep every other
    // file byte for byte.
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / folder / name)) << name;
    for (const auto& name : kept)
      EXPECT_EQ(test_support::read_file(dir / folder / name), "the user's");
  }
}

}  // namespace
}  // namespace corvantis::desktop

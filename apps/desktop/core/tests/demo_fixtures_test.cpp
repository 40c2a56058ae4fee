// Demo fixtures: the prepared folder, the synthesised tracks and how they are kept.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/demo_fixtures.hpp"
#include "corvantis/media_io/audio.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using testing::FakePaths;

// Puts temp at the test folder and data under it as "data", which is not created here; music and
// resources stay unset.
FakePaths paths_in(const test_support::TempDir& dir) {
  FakePaths paths;
  paths.temp = dir.path();
  paths.data_dir = dir / "data";
  return paths;
}

// Expected paths follow the order of kDemoTracks, which is the order the resolver reports them in.
std::vector<std::string> expected_demo_paths(const fs::path& folder) {
  std::vector<std::string> paths;
  for (const auto& spec : kDemoTracks) paths.push_back((folder / spec.file_name).string());
  return paths;
}

// Leftover temporary files of the writer in `folder`.
std::size_t temporaries_in(const fs::path& folder) {
  std::size_t count = 0;
  // Only the folder itself is scanned, not subfolders; every test below expects zero once the
  // resolver returns.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".corvantis.tmp.")) ++count;
  }
  return count;
}

// Comparing inodes tells a file replaced by a new one (new inode) from one left alone (same
// inode); a failed stat fails the check and yields inode 0.
std::int64_t inode_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return static_cast<std::int64_t>(info.st_ino);
}

TEST(SynthesizeDemoSamples, FrameCountsAndPeaksOfTheFiveTracks) {
  // At the 44100 Hz rate checked later, these frame counts are 3, 4, 2.5, 3 and 3 seconds.
  const std::vector<std::size_t> frames{132300, 176400, 110250, 132300, 132300};
  const std::vector<float> peaks{0.110f, 0.489f, 0.856f, 0.505f, 0.079f};
  for (std::size_t i = 0; i < kDemoTracks.size(); ++i) {
    const auto samples = synthesize_demo_samples(kDemoTracks[i]);
    SCOPED_TRACE(kDemoTracks[i].file_name);
    // Samples are interleaved stereo, two per frame, and both channels of every frame must hold
    // the same value.
    ASSERT_EQ(samples.size(), frames[i] * 2);
    float peak = 0.0f;
    for (std::size_t s = 0; s < samples.size(); s += 2) {
      ASSERT_EQ(samples[s], samples[s + 1]);
      peak = std::max(peak, std::abs(samples[s]));
    }
    // Peaks are matched within 0.0006 of the listed values and must all stay below 0.999.
    EXPECT_NEAR(peak, peaks[i], 0.0006f);
    EXPECT_LT(peak, 0.999f);
  }
  // A spec with a negative second field yields no samples at all.
  EXPECT_TRUE(synthesize_demo_samples({"negative.wav", -1.0f, 100.0f, 0.5f, 0.0f}).empty());
}

TEST(ResolveDemoFixtures, PreparedFolderWinsOnlyWithAllFiveFiles) {
  test_support::TempDir dir;
  auto paths = paths_in(dir);
  paths.resources = dir / "res";
  // current_dir of the fake paths is the temp folder, so this is the current-directory candidate,
  // while the one under res is the resource candidate.
  const fs::path cwd_fixtures = dir / "tests" / "fixtures";
  const fs::path resource_fixtures = dir / "res" / "fixtures";
  fs::create_directories(cwd_fixtures);
  fs::create_directories(resource_fixtures);
  for (const auto name : kPreparedFixtureNames) {
    // Only the names are checked: five empty regular files are enough for a candidate to be
    // chosen.
    test_support::write_file(resource_fixtures / name, "");  // even empty files count
  }
  // Four files and a folder under the fifth name: this candidate is passed over.
  for (std::size_t i = 0; i + 1 < kPreparedFixtureNames.size(); ++i) {
    test_support::write_file(cwd_fixtures / kPreparedFixtureNames[i], "x");
  }
  // A directory under the fifth name does not count as a file, so the current-directory candidate
  // fails and the resource one is taken.
  fs::create_directory(cwd_fixtures / kPreparedFixtureNames.back());
  const auto found = resolve_demo_fixture_paths(paths);
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> expected;
  for (const auto name : kPreparedFixtureNames)
    expected.push_back((resource_fixtures / name).string());
  EXPECT_EQ(*found, expected);
  // A prepared folder is used where it lies; nothing is generated under the data folder.
  EXPECT_FALSE(fs::exists(dir / "data"));  // nothing written

  fs::remove(cwd_fixtures / kPreparedFixtureNames.back());
  test_support::write_file(cwd_fixtures / kPreparedFixtureNames.back(), "x");
  // Once all five are regular files, the current-directory candidate wins over the resource one.
  EXPECT_EQ(resolve_demo_fixture_paths(paths).value().front(),
            (cwd_fixtures / kPreparedFixtureNames.front()).string());
}

TEST(ResolveDemoFixtures, WritesMissingOrShortFilesOnlyThroughTheCommand) {
  testing::Harness h;
  // Without prepared folders the tracks are generated under data/demo-fixtures.
  h.paths->data_dir = h.dir / "data";
  const fs::path folder = h.dir / "data" / "demo-fixtures";
  auto reply = h.call("resolve_demo_fixtures");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(testing::parse_reply(reply.body), audio_core::JsonValue(expected_demo_paths(folder)));
  for (const auto& path : expected_demo_paths(folder)) {
    auto opened = media_io::open_audio(path);
    ASSERT_TRUE(opened) << path;
    EXPECT_EQ(opened->sample_rate, 44100u);
    EXPECT_EQ(opened->channels, 2u);
  }
  const fs::path first = folder / kDemoTracks[0].file_name;
  const fs::path second = folder / kDemoTracks[1].file_name;
  const fs::path third = folder / kDemoTracks[2].file_name;
  const auto second_inode = inode_of(second);
  const fs::path fourth = folder / kDemoTracks[3].file_name;
  const auto fourth_inode = inode_of(fourth);
  fs::remove(first);
  // 43 bytes is below the size that counts as complete, so this file is rewritten; the 44-byte
  // file below is kept without its content being checked.
  test_support::write_file(second, std::string(43, 'x'));  // too short: replaced
  test_support::write_file(third, std::string(44, 'y'));   // long enough: kept as it is
  reply = h.call("resolve_demo_fixtures");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_TRUE(fs::file_size(first) > 44);
  // A new inode shows the short file was replaced by a new file rather than written over in place.
  EXPECT_NE(inode_of(second), second_inode);
  EXPECT_GT(fs::file_size(second), 44u);
  EXPECT_EQ(test_support::read_file(third), std::string(44, 'y'));
  EXPECT_EQ(inode_of(fourth), fourth_inode);  // untouched files are not rewritten
  const auto kept_inode = inode_of(first);
  EXPECT_TRUE(h.call("resolve_demo_fixtures").ok);
  // With every file present and large enough, a further call rewrites nothing.
  EXPECT_EQ(inode_of(first), kept_inode);  // a second call writes nothing
  EXPECT_EQ(temporaries_in(folder), 0u);
}

TEST(ResolveDemoFixtures, FolderAtAFixturePathFailsAndFifoIsReplacedPromptly) {
  test_support::TempDir dir;
  const auto paths = paths_in(dir);
  const fs::path folder = dir / "data" / "demo-fixtures";
  // The second track's path is a directory and the first's a FIFO; the first is still replaced by
  // a regular file, then the directory stops generation with an error naming the second file.
  fs::create_directories(folder / kDemoTracks[1].file_name);
  const auto fifo = testing::make_fifo(folder / kDemoTracks[0].file_name);
  const auto found =
      testing::without_opening(fifo, [&] { return resolve_demo_fixture_paths(paths); });
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(),
            "Failed to generate demo fixture demo_02_dynamic_dance_model.wav: "
            "I/O error: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_regular_file(folder / kDemoTracks[0].file_name));  // written before
  EXPECT_TRUE(fs::is_directory(folder / kDemoTracks[1].file_name));
  // Even after the failure no temporary file is left in the folder.
  EXPECT_EQ(temporaries_in(folder), 0u);
}

TEST(ResolveDemoFixtures, FailedWriteLeavesNoFile) {
  test_support::TempDir dir;
  const auto paths = paths_in(dir);
  const fs::path folder = dir / "data" / "demo-fixtures";
  // In a child whose file size limit stops the writer part-way through the first track.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 4096 bytes, so the first track cannot be written in full.
    const ::rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child exits 0 only when the error names the first track.
    const auto found = resolve_demo_fixture_paths(paths);
    const bool failed_as_expected = !found && found.error().starts_with(
                                                  "Failed to generate demo fixture "
                                                  "demo_01_deep_house_minus18dbfs.wav: ");
    ::_exit(failed_as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED rules out a child ended by a signal, so the exit status below is meaningful.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_directory(folder));
  // The folder was created, but the failed write left neither the track nor its temporary file.
  EXPECT_TRUE(fs::is_empty(folder));  // neither the fixture nor a temporary file
}

TEST(ResolveDemoFixtures, WithoutADataFolderUsesAPrivateTemporaryOne) {
  test_support::TempDir dir;
  FakePaths paths;
  paths.temp = dir.path();
  // Without a data folder the tracks go to corvantis/demo-fixtures under temp, and corvantis is
  // made with owner-only permissions.
  const auto found = resolve_demo_fixture_paths(paths);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, expected_demo_paths(dir / "corvantis" / "demo-fixtures"));
  EXPECT_EQ(fs::status(dir / "corvantis").permissions() & fs::perms::all, fs::perms::owner_all);

  test_support::TempDir other;
  // A corvantis entry that is a symlink to a directory is refused rather than followed, failing
  // with the folder-preparation error.
  fs::create_directory_symlink(dir / "corvantis", other / "corvantis");
  paths.temp = other.path();
  const auto refused = resolve_demo_fixture_paths(paths);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to prepare demo fixtures directory: "))
      << refused.error();
}

}  // namespace
}  // namespace corvantis::desktop

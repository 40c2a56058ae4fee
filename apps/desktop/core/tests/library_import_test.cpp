// Library import: the folder walk, duplicates, progress messages and the two commands.

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocking_mount.hpp"
#include "corvantis/desktop/library_import.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/wav_writer.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using audio_core::ImportPhase;
using testing::Harness;
using testing::parse_reply;

// A tenth of a second of a quiet stereo tone, written in-process.
fs::path small_wav(const fs::path& file) {
  // 4410 frames at 44100 Hz make the tenth of a second. Each value is pushed twice, interleaving
  // left and right, so the vector holds 8820 samples.
  std::vector<float> samples;
  for (int i = 0; i < 4410; ++i) {
    const float v = 0.1f * std::sin(static_cast<float>(i) * 0.0627f);
    samples.push_back(v);
    samples.push_back(v);
  }
  fs::create_directories(file.parent_path());
  // The file must be real audio because discovery probes it. EXPECT keeps a failed write visible
  // without aborting the caller.
  EXPECT_TRUE(media_io::write_wav(file, samples, 2, 44100, 16));
  return file;
}

// The one-byte content is not audio. The walk tests only names and file types, so this is enough
// for them.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  test_support::write_file(file, "x");
}

// Relative and sorted, so these comparisons ignore the walk's order, which has a test of its own.
std::vector<std::string> names_of(const std::vector<fs::path>& found, const fs::path& base) {
  std::vector<std::string> names;
  for (const auto& path : found) names.push_back(path.lexically_relative(base).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh PathSet per call means no folder counts as listed beforehand, and 0 is the depth of the
// input itself.
std::vector<fs::path> walk(const fs::path& path, bool recursive) {
  PathSet listed;
  std::vector<fs::path> found;
  walk_audio_folder(FileLooks(), path, recursive, 0, listed, found);
  return found;
}

// Accepted extensions, matched regardless of case, are wav, flac, aif, aiff, mp3, m4a and aac.
// Skipped are ogg, a trailing .bak, a name that is only ".wav", no extension, the internal-looking
// temporary name and anything in the .corvantis folder.
TEST(WalkAudioFolder, TakesAudioExtensionsOfRegularFilesOnly) {
  test_support::TempDir dir;
  const auto root = dir / "in";
  for (const char* name :
       {"Track.WAV", "a.Flac", "b.aif", "e.AIFF", "f.mp3", "g.m4a", "h.aac", "c.ogg", "d.wav.bak",
        ".wav", "noext", ".corvantis.tmp.1.wav", ".corvantis/inner.wav", "sub/deep.wav"}) {
    touch(root / name);
  }
  // Both carry the .wav extension but neither is a regular file, so both are left out.
  testing::make_fifo(root / "fifo.wav");
  fs::create_directory(root / "folder.wav");
  EXPECT_EQ(names_of(walk(root, false), root),
            (std::vector<std::string>{"Track.WAV", "a.Flac", "b.aif", "e.AIFF", "f.mp3", "g.m4a",
                                      "h.aac"}));
  // With recursion the sub-folder counts; the engine's own folder never does.
  EXPECT_EQ(walk(root, true).size(), 8u);
  // Named directly, an internal-looking file is taken; a FIFO is not.
  EXPECT_EQ(walk(root / ".corvantis.tmp.1.wav", false).size(), 1u);
  EXPECT_TRUE(walk(root / "fifo.wav", false).empty());
}

// Names compare as raw bytes: digits before capitals before lower case. So "10.wav" precedes
// "9.wav" ('1' < '9'), and "Sub2" falls between "B.wav" and "a.mp3". The name whose first byte
// lies above ASCII sorts after "z.wav".
TEST(WalkAudioFolder, ListsEachFolderInByteOrderOfTheNames) {
  test_support::TempDir dir;
  const auto root = dir / "in";
  for (const char* name : {"b.wav", "B.wav", "a.wav", "10.wav", "9.wav", "\xc3\xa9.wav", "z.wav",
                           "sub/b.wav", "sub/a.wav", "Sub2/x.wav", "a.mp3"}) {
    touch(root / name);
  }
  std::vector<std::string> order;
  for (const auto& path : walk(root, true)) {
    order.push_back(path.lexically_relative(root).string());
  }
  // A sub-folder's files stand where the sub-folder stands among its siblings.
  EXPECT_EQ(order,
            (std::vector<std::string>{"10.wav", "9.wav", "B.wav", "Sub2/x.wav", "a.mp3", "a.wav",
                                      "b.wav", "sub/a.wav", "sub/b.wav", "z.wav", "\xc3\xa9.wav"}));
}

// d0 is the input and d1 to d24 are 24 folders below it. So at25.wav lies at depth 25 and is
// found, while at26.wav in d25 is one level too deep.
TEST(WalkAudioFolder, StopsBelowDepth25) {
  test_support::TempDir dir;
  fs::path folder = dir / "d0";
  for (int depth = 1; depth <= 24; ++depth) folder /= "d" + std::to_string(depth);
  touch(folder / "at25.wav");  // 24 folders below the input, the file at depth 25
  touch(folder / "d25" / "at26.wav");
  const auto found = walk(dir / "d0", true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].filename(), "at25.wav");
}

// loop points back at a. The recursive walk meets a already in listed and does not enter it again.
// The second call shares that PathSet, so its input is skipped too, and x.wav keeps the path it
// was first found by.
TEST(WalkAudioFolder, ListsAFolderOnceThroughALinkLoop) {
  test_support::TempDir dir;
  touch(dir / "a" / "x.wav");
  fs::create_directory_symlink(dir / "a", dir / "a" / "loop");
  PathSet listed;
  std::vector<fs::path> found;
  const FileLooks looks;
  walk_audio_folder(looks, dir / "a", true, 0, listed, found);
  walk_audio_folder(looks, dir / "a" / "loop", true, 0, listed, found);  // the folder given twice
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], dir / "a" / "x.wav");
}

// i % 4 places ten files in each of sub0 to sub3, and the root holds nothing but those four
// folders.
TEST(WalkAudioFolder, StopEndsTheWalkInsideALargeFolder) {
  test_support::TempDir dir;
  const auto root = dir / "in";
  // Four sub-folders of ten files each.
  for (int i = 0; i < 40; ++i) {
    touch(root / ("sub" + std::to_string(i % 4)) / (std::to_string(i) + ".wav"));
  }
  int asked = 0;
  // stop is asked once per entry. The root's sub0 entry is the first call, sub0's first nine files
  // the next nine, and the eleventh call returns true.
  const WalkStop stop = [&asked] { return ++asked > 10; };  // raised at the 11th entry
  PathSet listed;
  std::vector<fs::path> found;
  walk_audio_folder(FileLooks(), root, true, 0, listed, found, stop);
  // The first entry of the input is a sub-folder; nine of its files come before the stop,
  // and no other sub-folder is listed after it.
  EXPECT_EQ(found.size(), 9u);
  // Only the root and sub0 were listed before the stop.
  EXPECT_EQ(listed.size(), 2u);
}

// "/m//b.wav" counts as equal to "/m/b.wav", so it goes like the second a.wav. The first of each
// equal group keeps its place.
TEST(RetainUniquePaths, KeepsTheFirstOfEqualPathsInOrder) {
  std::vector<fs::path> found{"/m/b.wav", "/m/a.wav", "/m//b.wav", "/m/c.wav", "/m/a.wav"};
  PathSet seen;
  retain_unique_paths(found, seen);
  EXPECT_EQ(found, (std::vector<fs::path>{"/m/b.wav", "/m/a.wav", "/m/c.wav"}));
}

// Within a phase a message goes out only when it is forced or when at least 100 ms have passed
// since the last one sent; a change of phase always goes out.
TEST(ImportProgressReporter, ThrottlesWithinAPhaseButNotAcrossPhases) {
  using namespace std::chrono_literals;
  auto now = std::chrono::steady_clock::time_point{};
  std::vector<std::string> sent;
  ImportProgressReporter reporter(
      "r", [&sent](std::string message) { sent.push_back(std::move(message)); },
      [&now] { return now; });
  struct Step {
    std::chrono::milliseconds at;
    ImportPhase phase;
    std::uint64_t completed;
    bool forced;
    bool goes_out;
  };
  // time, phase, completed, forced, whether it is sent
  const std::vector<Step> steps{
      {0ms, ImportPhase::Scanning, 0, true, true},
      {10ms, ImportPhase::Reading, 0, false, true},  // a new phase always goes out
      {60ms, ImportPhase::Reading, 1, false, false},
      {109ms, ImportPhase::Reading, 2, false, false},
      {110ms, ImportPhase::Reading, 3, false, true},   // 100 ms after the last one sent
      {120ms, ImportPhase::Reading, 4, true, true},    // forced: the last file
      {150ms, ImportPhase::Reading, 5, false, false},  // measured from the forced one
      {40ms, ImportPhase::Reading, 6, false, false},   // a clock going back counts as 0
  };
  // At 60 and 109 ms the gaps since the send at 10 ms are 50 and 99, so both are dropped. At 110
  // ms the gap is exactly 100 and it is sent. At 150 ms the gap from the forced send at 120 is
  // only 30.
  std::size_t expected = 0;
  for (const auto& step : steps) {
    now = std::chrono::steady_clock::time_point{} + step.at;
    // Every step gives total 9 and file "f.wav", so only the time, phase and force decide whether
    // it is sent.
    reporter.report_progress(step.phase, step.completed, 9, "f.wav", step.forced);
    if (step.goes_out) ++expected;
    EXPECT_EQ(sent.size(), expected) << "completed " << step.completed;
  }
  // The last message sent is the forced one at completed 4, with the fields in this order and the
  // phase in lower case.
  EXPECT_EQ(sent.back(),
            R"({"requestId":"r","phase":"reading","completed":4,"total":9,"currentFile":"f.wav"})");

  // Without a request id nothing is sent, not even a forced message; the clock argument is left
  // out here.
  ImportProgressReporter silent(std::nullopt, [&sent](std::string m) { sent.push_back(m); });
  silent.report_progress(ImportPhase::Scanning, 0, std::nullopt, std::nullopt, true);
  EXPECT_EQ(sent.size(), expected);
}

// A clock that moves one second per reading, so no message is throttled.
MonotonicClock stepping_clock() {
  // The shared_ptr lets every copy of the returned function advance one time point. Each reading
  // adds a second, far past the 100 ms throttle.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  return [now] { return *now += std::chrono::seconds(1); };
}

struct Discovery {
  audio_core::DiscoveryResult result;
  std::vector<audio_core::JsonValue> messages;
};

// Runs discovery with request id "r", the harness's cache and a stepping clock, keeping each
// message parsed. on_message sees each message right after it is stored, so a test can raise the
// cancel or remove a file mid-run.
Discovery discover(Harness& h, const std::vector<std::string>& paths, bool recursive,
                   const CancelFlag& cancel = CancelFlag(),
                   std::function<void(const audio_core::JsonValue&)> on_message = {}) {
  Discovery out;
  out.result = discover_source_files(
      paths, recursive, "r", h.app().cache, cancel,
      [&](std::string message) {
        out.messages.push_back(parse_reply(message));
        if (on_message) on_message(out.messages.back());
      },
      stepping_clock());
  return out;
}

TEST(DiscoverSourceFiles, ProbesEachFileOnceAndRecordsFailures) {
  Harness h;
  // Canonical, so the root holds no links and the paths reported can be compared with paths built
  // from it.
  const fs::path root = fs::canonical(h.dir.path());
  small_wav(root / "in" / "a.wav");
  test_support::write_file(root / "in" / "bad.wav", "not audio at all");
  fs::create_symlink(root / "in" / "a.wav", root / "in" / "z_link.wav");
  // The inputs are a.wav, its folder without recursion and a path that does not exist. The missing
  // path adds neither a record nor a failure.
  const auto found = discover(
      h, {(root / "in" / "a.wav").string(), (root / "in").string(), (root / "missing").string()},
      false);
  // a.wav read at its first position; the folder adds bad.wav and the link, which is
  // counted and named but adds no record.
  ASSERT_EQ(found.result.succeeded.size(), 1u);
  EXPECT_EQ(found.result.succeeded[0].path, root / "in" / "a.wav");
  ASSERT_EQ(found.result.failures.size(), 1u);
  EXPECT_EQ(found.result.failures[0].path, (root / "in" / "bad.wav").string());
  EXPECT_EQ(found.result.failures[0].file_name, "bad.wav");
  EXPECT_FALSE(found.result.failures[0].error.empty());
  EXPECT_EQ(found.result.failures[0].kind, audio_core::ErrorKind::AnalysisFailed);
  const auto& last = found.messages.back();
  // The 3 counts a.wav, bad.wav and the link; a.wav found again in the folder is not counted
  // twice.
  EXPECT_EQ(last["completed"], 3);
  EXPECT_EQ(last["total"], 3);
}

TEST(DiscoverSourceFiles, ManyFilesComeBackInTheGivenOrderWithEveryProgressStep) {
  Harness h;
  const fs::path root = fs::canonical(h.dir.path());
  std::vector<std::string> given;  // in an order of their own: neither by name nor by creation
  for (int i = 0; i < 40; ++i) {
    // 17 and 40 share no factor, so n takes each value from 0 to 39 exactly once in a scattered
    // order: 0, 17, 34, 11, 28, and so on.
    const int n = i * 17 % 40;
    // n % 7 == 3 holds for n = 3, 10, 17, 24, 31 and 38. Those six become text files named .mp3
    // that must fail; the rest are wavs.
    const fs::path file = root / ("t" + std::to_string(100 + n) + (n % 7 == 3 ? ".mp3" : ".wav"));
    if (n % 7 == 3) {
      test_support::write_file(file, "not audio");  // a failure among them
    } else {
      small_wav(file);
    }
    given.push_back(file.string());
  }
  const auto found = discover(h, given, false);
  std::vector<std::string> succeeded;
  std::vector<std::string> failed;
  for (const auto& source : found.result.succeeded) succeeded.push_back(source.path.string());
  for (const auto& failure : found.result.failures) failed.push_back(failure.path);
  std::vector<std::string> expected_succeeded;
  std::vector<std::string> expected_failed;
  for (const auto& path : given) {
    (path.ends_with(".mp3") ? expected_failed : expected_succeeded).push_back(path);
  }
  // Successes and failures are checked separately, each in the given order; how the two lists
  // interleave is not checked.
  EXPECT_EQ(succeeded, expected_succeeded);
  EXPECT_EQ(failed, expected_failed);
  // One message per file with the stepping clock, in order, each naming its file.
  ASSERT_EQ(found.messages.size(), 2u + given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Messages 0 and 1 are scanning and the start of reading at 0. Each file then adds one, with
    // completed one higher.
    const auto& message = found.messages[2 + i];
    EXPECT_EQ(message["completed"], i + 1);
    EXPECT_EQ(message["currentFile"], fs::path(given[i]).filename().string());
  }
}

// The cancel is raised on the message for the first finished file, and the result keeps only that
// file.
TEST(DiscoverSourceFiles, CancelDuringReadingReturnsWhatWasRead) {
  Harness h;
  for (const char* name : {"1.wav", "2.wav", "3.wav"}) small_wav(h.dir / "in" / name);
  const CancelFlag cancel;
  const auto found =
      discover(h, {(h.dir / "in").string()}, false, cancel, [&](const audio_core::JsonValue& m) {
        if (m["phase"] == "reading" && m["completed"] == 1) cancel.raise();
      });
  EXPECT_EQ(found.result.succeeded.size(), 1u);
  EXPECT_EQ(found.messages.back()["completed"], 1);  // nothing sent after the cancel
}

// The file is removed on the first reading message, so it exists when found but no longer when it
// is read.
TEST(DiscoverSourceFiles, FileGoneBeforeReadingIsAPathResolutionFailure) {
  Harness h;
  const fs::path root = fs::canonical(h.dir.path());
  const auto file = small_wav(root / "in" / "gone.wav");
  const auto found =
      discover(h, {file.string()}, false, CancelFlag(), [&](const audio_core::JsonValue& m) {
        if (m["phase"] == "reading") fs::remove(file);
      });
  EXPECT_TRUE(found.result.succeeded.empty());
  ASSERT_EQ(found.result.failures.size(), 1u);
  EXPECT_EQ(found.result.failures[0].path, file.string());
  EXPECT_EQ(found.result.failures[0].file_name, "gone.wav");
  // The text is the OS message for a missing file, with error number 2.
  EXPECT_EQ(found.result.failures[0].error,
            "Path resolution failed: No such file or directory (os error 2)");
  EXPECT_EQ(found.result.failures[0].kind, audio_core::ErrorKind::SourceMissing);
}

// Links dropped or found into a share whose server has gone, and the share chosen itself: the
// files and folders behind them fail with the reason, within the shares' bound (a folder there
// never imports as empty); the others are read.
TEST(DiscoverSourceFiles, PathsIntoAShareThatDoesNotAnswerFailWithTheReasonAndTheOthersAreRead) {
  Harness h;
  const fs::path root = fs::canonical(h.dir.path());
  small_wav(root / "in" / "a.wav");
  testing::BlockingMount share(root / "share");  // ended before the back end
  if (!share.mounted()) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  // Three links lead into the share: a folder link and a file link inside the walked folder, and
  // one given directly. Two more inputs name the share without a link.
  fs::create_directory_symlink(share.point(), root / "in" / "nas");
  fs::create_symlink(share.point() / "set/t.wav", root / "in" / "nas.wav");
  fs::create_symlink(share.point() / "x.wav", root / "dropped.wav");
  const auto found = discover(h,
                              {(root / "in").string(), (root / "dropped.wav").string(),
                               (root / "share/d.wav").string(), share.point().string()},
                              true);
  ASSERT_EQ(found.result.succeeded.size(), 1u);
  EXPECT_EQ(found.result.succeeded[0].path, root / "in" / "a.wav");
  std::vector<std::pair<std::string, std::string>> failures;
  for (const auto& failure : found.result.failures) {
    failures.emplace_back(failure.path, failure.error);
  }
  const auto failed = [](const fs::path& path) {
    return std::pair{path.string(), "I/O error: " + std::string(kShareSilentText) + path.string()};
  };
  // Each failure carries the path the input reached it by, not the target in the share. The walk
  // order puts nas before nas.wav, and the remaining inputs follow as given.
  EXPECT_EQ(failures, (std::vector{failed(root / "in" / "nas"), failed(root / "in" / "nas.wav"),
                                   failed(root / "dropped.wav"), failed(root / "share/d.wav"),
                                   failed(share.point())}));
  // Six are counted: a.wav and the five failures.
  EXPECT_EQ(found.messages.back()["completed"], 6);
}

TEST(DiscoverSourceFiles, NamesThatAreNotUtf8FailByName) {
  Harness h;
  const fs::path root = fs::canonical(h.dir.path());
  small_wav(root / "in" / "plain.wav");
  small_wav(root / "in" / "caf\xE9.wav");            // Latin-1
  small_wav(root / "in" / "d\xE9mos" / "take.wav");  // inside a folder of such a name
  const auto found = discover(h, {(root / "in").string()}, true);
  // Only plain.wav is read. The other two fail rather than being skipped.
  ASSERT_EQ(found.result.succeeded.size(), 1u);
  EXPECT_EQ(found.result.succeeded[0].file_name, "plain.wav");
  auto failures = found.result.failures;
  // Sorted because the test does not fix the order of failures.
  std::sort(failures.begin(), failures.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  const std::string in = (root / "in").string();
  // path, fileName, error; U+FFFD stands for the byte that is not UTF-8
  const std::vector<std::array<std::string, 3>> expected{
      {in + "/caf\uFFFD.wav", "caf\uFFFD.wav",
       "File name is not valid UTF-8: " + in + "/caf\uFFFD.wav"},
      {in + "/d\uFFFDmos/take.wav", "take.wav",
       "File name is not valid UTF-8: " + in + "/d\uFFFDmos/take.wav"},
  };
  // The file inside the badly named folder fails with its full path, and take.wav as its file
  // name.
  ASSERT_EQ(failures.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(failures[i].path, expected[i][0]);
    EXPECT_EQ(failures[i].file_name, expected[i][1]);
    EXPECT_EQ(failures[i].error, expected[i][2]);
    EXPECT_EQ(failures[i].kind, audio_core::ErrorKind::NameNotUtf8);
  }
}

// Paths are compared exactly, as the file system does: names that differ only in the case of
// their letters are two files, and two tracks.
TEST(DiscoverSourceFiles, NamesThatDifferOnlyInCaseAreTwoTracks) {
  Harness h;
  const fs::path root = fs::canonical(h.dir.path());
  small_wav(root / "in" / "track.wav");
  small_wav(root / "in" / "Track.wav");
  small_wav(root / "In" / "track.wav");
  // "in" is given twice; the repeat adds no track and no failure, leaving three tracks.
  const auto found =
      discover(h, {(root / "in").string(), (root / "In").string(), (root / "in").string()}, false);
  std::vector<std::string> paths;
  for (const auto& source : found.result.succeeded) paths.push_back(source.path.string());
  // By bytes, "In" sorts before "in" and "Track" before "track".
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{(root / "In" / "track.wav").string(),
                                             (root / "in" / "Track.wav").string(),
                                             (root / "in" / "track.wav").string()}));
  EXPECT_TRUE(found.result.failures.empty());
}

// A music root made of links to folders on other disks: each track is taken under the root,
// where the user put it (and where the root's count looks for it), and a track reached by two
// links is taken once.
TEST(DiscoverSourceFiles, ARootOfLinksToFoldersTakesItsTracksUnderTheRoot) {
  Harness h;
  const fs::path base = fs::canonical(h.dir.path());
  small_wav(base / "disk1" / "house" / "a.wav");
  small_wav(base / "disk1" / "house" / "b.wav");
  small_wav(base / "disk2" / "techno" / "c.wav");
  fs::create_directories(base / "Music");
  fs::create_directory_symlink(base / "disk1" / "house", base / "Music" / "House");
  fs::create_directory_symlink(base / "disk2" / "techno", base / "Music" / "Techno");
  // Warm-up links to the same folder as House. House comes first in byte order, so a.wav and b.wav
  // are taken there and not again under Warm-up.
  fs::create_directory_symlink(base / "disk1" / "house", base / "Music" / "Warm-up");
  const std::string root = (base / "Music").string();
  // The root as chosen, and as a path relative to the working folder: taken as absolute paths.
  const fs::path previous = fs::current_path();
  // "Music" then resolves against base. The previous folder is restored after the loop, so later
  // tests in the process see it.
  fs::current_path(base);
  for (const std::string& input : {root, std::string("Music")}) {
    SCOPED_TRACE(input);
    const auto found = discover(h, {input}, true);
    std::vector<std::string> taken;
    for (const auto& source : found.result.succeeded) taken.push_back(source.path.string());
    // The relative input also yields absolute paths under the root, named through the links and
    // not the disk folders.
    EXPECT_EQ(taken, (std::vector<std::string>{root + "/House/a.wav", root + "/House/b.wav",
                                               root + "/Techno/c.wav"}));
    EXPECT_TRUE(found.result.failures.empty());
  }
  fs::current_path(previous);
}

TEST(DiscoverSourceFiles, AttachesTheCachedAnalysisEvenAtModificationTime0) {
  Harness h;
  const fs::path file = small_wav(fs::canonical(h.dir.path()) / "old.wav");
  const ::utimbuf epoch{0, 0};
  // Sets both access and modification time to 0.
  ASSERT_EQ(::utime(file.c_str(), &epoch), 0);
  cache::CachedAnalysis row;
  row.source_path = row.normalized_path = file.string();
  row.mtime = 0;
  const auto state = media_io::read_file_state(file);
  ASSERT_TRUE(state);
  // Read after utime, because setting the times also updates the change time, and the row must
  // match the file as it is now.
  row.mtime_ns = state->modified_ns;
  row.ctime_ns = state->changed_ns;
  row.file_size = fs::file_size(file);
  row.fingerprint = "f";
  row.integrated_lufs = -9.5;
  ASSERT_TRUE(h.app().cache.put_cached_analysis(row));
  const auto found = discover(h, {file.string()}, false);
  ASSERT_EQ(found.result.succeeded.size(), 1u);
  const auto& source = found.result.succeeded[0];
  // A modification time of 0 is reported as is, and the cached row is still attached.
  EXPECT_EQ(source.modified_timestamp_utc, 0u);
  ASSERT_TRUE(source.cached_analysis);
  EXPECT_EQ(source.cached_analysis->integrated_lufs, -9.5);
}

// With no paths, three messages still go out: scanning with total null, reading at 0 of 0, and the
// same reading message again. The streaming command sends them to the channel named in onProgress;
// the other command emits them as the import-progress event.
TEST(DiscoverFilesCommands, EmptyPathsSendThreeMessagesOnEitherSink) {
  const std::string scanning =
      R"({"requestId":"q","phase":"scanning","completed":0,"total":null,"currentFile":null})";
  const std::string reading =
      R"({"requestId":"q","phase":"reading","completed":0,"total":0,"currentFile":null})";
  {
    Harness h;
    const auto reply =
        h.call("discover_files_stream", R"({"paths":[],"recursive":true,"requestId":"q",)"
                                        R"("onProgress":"__CHANNEL__:7"})");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, R"({"succeeded":[],"failures":[]})");
    EXPECT_EQ(h.log->entries(),
              (std::vector<std::string>{"channel " + scanning, "channel " + reading,
                                        "channel " + reading}));
  }
  {
    Harness h;
    const auto reply =
        h.call("discover_files", R"({"paths":[],"recursive":false,"requestId":"q"})");
    ASSERT_TRUE(reply.ok) << reply.body;
    const std::string event = "event corvantis://import-progress ";
    EXPECT_EQ(h.log->entries(),
              (std::vector<std::string>{event + scanning, event + reading, event + reading}));
  }
}

// A null requestId sends no progress at all, and a file found is registered as playable.
TEST(DiscoverFilesCommands, WithoutRequestIdNothingIsSentAndSourcesMayBePlayed) {
  Harness h;
  const fs::path file = small_wav(fs::canonical(h.dir.path()) / "in" / "a.wav");
  const auto reply =
      h.call_value("discover_files", audio_core::JsonValue{{"paths", {(h.dir / "in").string()}},
                                                           {"recursive", false},
                                                           {"requestId", nullptr}});
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto result = parse_reply(reply.body);
  ASSERT_EQ(result["succeeded"].size(), 1u);
  EXPECT_EQ(result["succeeded"][0]["path"], file.string());
  EXPECT_TRUE(h.log->entries().empty());
  EXPECT_TRUE(h.media->is_allowed(file.string()));
}

TEST(DiscoverFilesCommands, ImportStartedWhileAnalysisIsCancelledRepliesEmpty) {
  Harness h;
  small_wav(h.dir / "in" / "a.wav");
  // The raised analysis flag stays raised until the reset below. Meanwhile the import returns
  // empty results but still sends its three messages.
  ASSERT_TRUE(h.call("cancel_analysis").ok);
  const auto reply = h.call_value("discover_files_stream",
                                  audio_core::JsonValue{{"paths", {(h.dir / "in").string()}},
                                                        {"recursive", true},
                                                        {"requestId", "c"},
                                                        {"onProgress", "__CHANNEL__:1"}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, R"({"succeeded":[],"failures":[]})");
  EXPECT_EQ(h.log->entries().size(), 3u);
  ASSERT_TRUE(h.call("reset_cancel_analysis_flag").ok);
  const auto again = h.call_value(
      "discover_files",
      audio_core::JsonValue{{"paths", {(h.dir / "in").string()}}, {"recursive", true}});
  EXPECT_EQ(parse_reply(again.body)["succeeded"].size(), 1u);
}

// Picking and dropping give the page the same text, with the byte that is not UTF-8 shown as
// U+FFFD. Importing that text fails by name under the text shown.
TEST(DiscoverFilesCommands, DroppedOrPickedNamesThatAreNotUtf8FailByName) {
  Harness h;
  const fs::path root = fs::canonical(h.dir.path());
  const fs::path file = small_wav(root / "caf\xE9.wav");
  small_wav(root / "d\xE9mos" / "take.wav");
  const std::string shown = (root / "caf\uFFFD.wav").string();
  const std::string shown_in_folder = (root / "d\uFFFDmos" / "take.wav").string();
  // How the path came: the text the page got for it, and the failure its import gives.
  h.dialogs->files = {file.string()};
  // For the folder, the failure names take.wav inside it, since the walk reaches that file through
  // the folder.
  h.dialogs->folder = (root / "d\xE9mos").string();
  const std::string picked = parse_reply(h.call("pick_files_dialog").body)[0];
  const std::string picked_folder = parse_reply(h.call("pick_folder_dialog").body);
  const std::string dropped = chosen_path_text(*h.backend, file.string());
  const std::vector<std::pair<std::string, std::string>> cases{
      {picked, shown}, {dropped, shown}, {picked_folder, shown_in_folder}};
  for (const auto& [text, failed] : cases) {
    const auto reply = h.call_value("discover_files",
                                    audio_core::JsonValue{{"paths", {text}}, {"recursive", true}});
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto result = parse_reply(reply.body);
    EXPECT_TRUE(result["succeeded"].empty());
    ASSERT_EQ(result["failures"].size(), 1u) << text;
    EXPECT_EQ(result["failures"][0]["path"], failed);
    EXPECT_EQ(result["failures"][0]["error"], "File name is not valid UTF-8: " + failed);
  }
  EXPECT_EQ(picked, shown);
}

// cancel_analysis replies null over a poisoned flag, but discover_files fails the whole call with
// the poisoned-lock text.
TEST(DiscoverFilesCommands, PoisonedAnalysisFlagFailsTheCall) {
  Harness h;
  testing::poison(h.app().analysis_cancel);
  const auto reply = h.call("discover_files", R"({"paths":[],"recursive":false})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace corvantis::desktop

// A track read again for each pass keeps its gained samples, while the limiter runs, in a file
// on a disk with room for them: the machine's own disk first (the application's folder, then the
// system's temporary folder), the output's disk last and only with room for the output too. A
// disk that fills while the file is written is left for the next one, and where no disk has room
// the track fails, leaving nothing behind. It is never held in memory instead. A container that
// states a length far beyond what the file holds neither sends the track down that way nor asks
// a disk for room for the lie. The disks are small file systems mounted from image files, where
// this machine lets a test mount them (as root); elsewhere the test is skipped.

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/processor/process_track.hpp"
#include "corvantis/processor/track_buffers.hpp"
#include "corvantis/test_support/lying_lengths.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using audio_core::ProcessingPlan;
using test_support::TempDir;

// An ext4 file system of `megabytes` mounted at `folder` for the test's life: at 32 MB about
// 23 MB free (less than a file kept while limited leaves free beside it), at 400 MB about 365.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& folder, int megabytes = 32) : folder_(folder) {
    const fs::path image = folder.string() + ".img";
    fs::create_directories(folder);
    mounted_ = ::geteuid() == 0 &&
               quiet({"truncate", "-s", std::to_string(megabytes) + "M", image.string()}) &&
               quiet({"mkfs.ext4", "-q", "-F", image.string()}) &&
               quiet({"mount", "-o", "loop", image.string(), folder.string()});
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) (void)quiet({"umount", "-l", folder_.string()});
  }
  bool mounted() const { return mounted_; }

 private:
  static bool quiet(const std::vector<std::string>& argv) {
    std::string command;
    for (const auto& arg : argv) command += "'" + arg + "' ";
    return std::system((command + ">/dev/null 2>&1").c_str()) == 0;
  }

  fs::path folder_;
  bool mounted_ = false;
};

// The system's temporary folder set to `folder` for as long as this lives.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const fs::path& folder) {
    if (const char* was = std::getenv("TMPDIR")) was_ = was;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    if (was_) {
      ::setenv("TMPDIR", was_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> was_;
};

// 90 s of loud stereo pink noise as a WAV (32 MB once gained as floats), or as a FLAC whose
// header states no length (written to a pipe, as streaming encoders leave it).
bool make_source(const fs::path& file) {
  const fs::path wav = file.parent_path() / "plain.wav";
  if (!fs::exists(wav) &&
      !test_support::run_or_fail({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                  wav.string(), "synth", "90", "pinknoise", "gain", "8"})) {
    return false;
  }
  if (file.extension() == ".wav") return fs::copy_file(wav, file);
  return test_support::run_or_fail(
      {"sh", "-c",
       "ffmpeg -v error -i '" + wav.string() + "' -f flac pipe:1 > '" + file.string() + "'"});
}

ProcessingPlan limited_plan(const fs::path& destination, ProcessingPath path) {
  ProcessingPlan plan;
  plan.source_file_id = "file_000000000000";
  plan.target_lufs = -9.0;
  plan.true_peak_ceiling_dbtp = -1.0;
  plan.mode = ProcessingMode::MatchTarget;
  plan.selected_path = path;
  plan.requested_gain_db = 6.0;
  plan.gain_achievable_without_limiting_db = -2.0;
  plan.applied_gain_db = 6.0;
  plan.destination_path = destination.string();
  return plan;
}

TEST(SpilledTrack, GoesToADiskWithRoomAndNeverIntoMemory) {
  struct Case {
    const char* name;
    const char* source;  // its extension is the output's
    ProcessingPath path;
    bool application_folder_small;  // else on the machine's disk, with room
    bool system_folder_small;       // else on the machine's disk, with room
    bool committed;
  };
  const Case cases[] = {
      // name, source, path, application folder small, system folder small, committed
      {"the application's folder is taken before the output's full disk", "a.wav",
       ProcessingPath::PcmRewrite, false, true, true},
      {"a disk that fills while the file is written is left", "a.flac",
       ProcessingPath::LosslessReencode, true, false, true},
      {"no disk has room", "a.wav", ProcessingPath::PcmRewrite, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const SmallDisk beside_output(dir / "out");
    const SmallDisk elsewhere(dir / "elsewhere");
    if (!beside_output.mounted() || !elsewhere.mounted()) {
      GTEST_SKIP() << "no small file system can be mounted here";
    }
    const fs::path source = dir / c.source;
    ASSERT_TRUE(make_source(source));
    const fs::path application_folder =
        c.application_folder_small ? dir / "elsewhere" : dir / "application";
    const fs::path system_folder_path = c.system_folder_small ? dir / "elsewhere" : dir / "tmp";
    fs::create_directories(application_folder);
    fs::create_directories(system_folder_path);
    const TemporaryFolder system_folder(system_folder_path);

    TrackBuffers buffers;
    ProcessOptions options;
    options.buffers = &buffers;
    options.most_held_samples = 1;
    options.spill_folder = application_folder;
    const fs::path output = dir / "out" / c.source;
    auto record = process_track(limited_plan(output, c.path), source.string(), nullptr, options);
    if (c.committed) {
      ASSERT_TRUE(record) << record.error().to_string();
      EXPECT_TRUE(fs::exists(output));
    } else {
      ASSERT_FALSE(record);
      const std::string text = record.error().to_string();
      EXPECT_TRUE(
          text.starts_with("I/O error: No disk has room to keep the track while it is limited ("))
          << text;
      EXPECT_TRUE(
          text.ends_with(" MB), in the application's folder, the system's temporary "
                         "folder or beside the output"))
          << text;
      EXPECT_FALSE(fs::exists(output));
    }
    EXPECT_EQ(buffers.kept_bytes(), 0u);
    EXPECT_EQ(test_support::temporary_outputs(dir / "out"), std::vector<std::string>{});
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Left out of the sanitizer builds: the fault shows only with an output larger than the margin a
// kept track leaves free (256 MB), which takes minutes there; the smaller disks above take the
// same road to a place.
//
// A long 32-bit float WAV limited to a small disk that holds its output but not the output and
// the gained track beside it, with room on the machine's own disk: the track is kept there, and
// the output is written and verified. The source is as long as it takes for the small disk to
// have room for the kept track and the margin, so that a disk chosen without counting the
// output would be chosen and then fill up.
std::uint64_t free_bytes(const fs::path& folder) {
  struct statvfs room {};
  if (::statvfs(folder.c_str(), &room) != 0) return 0;
  return std::uint64_t{room.f_bavail} * room.f_frsize;
}

TEST(SpilledTrack, ALongTrackLeavesTheOutputItsRoom) {
  TempDir dir;
  const SmallDisk beside_output(dir / "out", 660);
  if (!beside_output.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  constexpr std::uint64_t kMegabyte = 1 << 20;
  constexpr std::uint64_t kMarginBytes = 256 * kMegabyte;
  constexpr std::uint64_t kBytesPerSecond = 44100 * 2 * sizeof(float);
  const std::uint64_t room = free_bytes(dir / "out");
  // The output is as large as the kept track: more than half the disk, while the kept track
  // with the room its stated length asks for (2 % and a second over it) and the margin fits.
  const std::uint64_t kept_bytes =
      (room - kMarginBytes - kBytesPerSecond) * 100 / 102 - 8 * kMegabyte;
  ASSERT_GT(kept_bytes, room / 2 + 8 * kMegabyte) << "the disk is too small to show it";
  const std::uint64_t seconds = kept_bytes / kBytesPerSecond;
  const fs::path source = dir / "mix.wav";
  ASSERT_TRUE(test_support::run_or_fail({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "32",
                                         "-e", "floating-point", source.string(), "synth",
                                         std::to_string(seconds), "pinknoise", "gain", "-3"}));
  fs::create_directories(dir / "application");
  const TemporaryFolder system_folder(dir / "application");

  ProcessOptions options;
  options.most_held_samples = 1;
  options.spill_folder = dir / "application";
  const fs::path output = dir / "out" / "mix.wav";
  ProcessingPlan plan = limited_plan(output, ProcessingPath::PcmRewrite);
  plan.target_lufs = -6.0;
  auto record = process_track(plan, source.string(), nullptr, options);
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(record->sample_duration_output, record->sample_duration_source);
  EXPECT_EQ(record->sample_duration_source, seconds * 44100);
  EXPECT_EQ(record->true_peak_compliant, audio_core::CheckStatus::Passed);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir / "out")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"lost+found", "mix.wav"}));
}
#endif

// 30 s of loud stereo pink noise as a 320 kbit/s MP3 (1.2 MB: 10 MB once gained as floats) whose
// Xing header counts 2^32 - 1 frames: at the most samples a file of its size could be taken to
// hold, several hundred MB, and more than a call holds in memory.
bool make_lying_mp3(const fs::path& file) {
  const fs::path wav = file.parent_path() / "lying.wav";
  const fs::path mp3 = file.parent_path() / "honest.mp3";
  if (!test_support::run_or_fail({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                  wav.string(), "synth", "30", "pinknoise", "gain", "8"}) ||
      !test_support::ffmpeg_convert(wav, mp3, {"-c:a", "libmp3lame", "-b:a", "320k"})) {
    return false;
  }
  for (const auto& lie : test_support::lying_lengths_for("mp3")) {
    const auto patched = lie.apply(test_support::read_file(mp3));
    if (!patched) return false;
    test_support::write_file(file, *patched);
    return true;
  }
  return false;
}

TEST(SpilledTrack, ALyingLengthAsksForNoRoomAndNoReadPerPass) {
  struct Case {
    const char* name;
    int output_disk_megabytes;  // the disk beside the output; the others are small
    std::size_t most_held_samples;
    bool held;  // in memory, else read again for each pass and kept on the disk while limited
  };
  const Case cases[] = {
      // name, output disk MB, most held samples, held
      {"held in memory, which has room, while no disk has", 32, kMostHeldSamples, true},
      {"kept on a disk with room for what it holds", 400, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const SmallDisk beside_output(dir / "out", c.output_disk_megabytes);
    const SmallDisk elsewhere(dir / "elsewhere");
    if (!beside_output.mounted() || !elsewhere.mounted()) {
      GTEST_SKIP() << "no small file system can be mounted here";
    }
    const fs::path source = dir / "lying.mp3";
    ASSERT_TRUE(make_lying_mp3(source));
    const TemporaryFolder system_folder(dir / "elsewhere");

    TrackBuffers buffers;
    ProcessOptions options;
    options.buffers = &buffers;
    options.most_held_samples = c.most_held_samples;
    options.spill_folder = dir / "elsewhere";
    const fs::path output = dir / "out" / "lying.mp3";
    auto record = process_track(limited_plan(output, ProcessingPath::LossyReencode),
                                source.string(), nullptr, options);
    ASSERT_TRUE(record) << record.error().to_string();
    EXPECT_TRUE(fs::exists(output));
    EXPECT_EQ(record->sample_duration_output, record->sample_duration_source);
    EXPECT_GT(record->sample_duration_source, 29u * 44100u);
    // A held track borrowed a whole-track buffer (given back by now); one read per pass none.
    EXPECT_EQ(buffers.kept_bytes() > 0, c.held);
    EXPECT_EQ(test_support::temporary_outputs(dir / "out"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace corvantis::processor

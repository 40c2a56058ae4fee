// A track read again for each pass keeps its gained samples, while the limiter runs, in a file
// on a disk with room for them: a full disk beside the output is passed over before anything is
// written there, a disk that fills while the file is written is left for the next one, and where
// no disk has room the track fails, leaving nothing behind. It is never held in memory instead.
// A container that states a length far beyond what the file holds neither sends the track down
// that way nor asks a disk for room for the lie. The disks are small file systems mounted from
// image files, where this machine lets a test mount them (as root); elsewhere the test is
// skipped.

#include <unistd.h>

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
    bool spill_folder_has_room;  // else it is a small disk too, and so is the system's folder
    bool committed;
  };
  const Case cases[] = {
      // name, source, path, spill folder has room, committed
      {"a full disk beside the output is passed over", "a.wav", ProcessingPath::PcmRewrite, true,
       true},
      {"a disk that fills while the file is written is left", "a.flac",
       ProcessingPath::LosslessReencode, true, true},
      {"no disk has room", "a.wav", ProcessingPath::PcmRewrite, false, false},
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
    const fs::path spill_folder = c.spill_folder_has_room ? dir / "spill" : dir / "elsewhere";
    fs::create_directories(spill_folder);
    const TemporaryFolder system_folder(dir / "elsewhere");

    TrackBuffers buffers;
    ProcessOptions options;
    options.buffers = &buffers;
    options.most_held_samples = 1;
    options.spill_folder = spill_folder;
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
      EXPECT_TRUE(text.ends_with(" MB), beside the output or in the application's folder")) << text;
      EXPECT_FALSE(fs::exists(output));
    }
    EXPECT_EQ(buffers.kept_bytes(), 0u);
    EXPECT_EQ(test_support::temporary_outputs(dir / "out"), std::vector<std::string>{});
  }
}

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

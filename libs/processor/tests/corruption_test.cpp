// Damaged real files through the whole chain: a valid file of each format, cut short at
// several points and with bytes flipped at fixed positions, is probed, analysed and
// processed to WAV and along its own format's path; so is a copy of it with each of its
// container's length or count fields made to lie far beyond the file's end. Every call must return
// a result or an error, the damaged source must keep its content, and each destination folder must
// hold either the committed output or nothing.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/test_support/lying_lengths.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using audio_core::ProcessingPlan;
using test_support::TempDir;

constexpr double kTargetLufs = -14.0;
constexpr double kCeilingDbtp = -1.0;

struct Format {
  const char* label;
  const char* extension;
  // sox output options for the tone, or empty to convert a WAV tone with ffmpeg.
  std::vector<std::string> sox_options;
  std::vector<std::string> ffmpeg_options;
};

// A one-second 997 Hz stereo tone with a title, in `format`.
bool make_fixture(const fs::path& file, const Format& format) {
  if (format.ffmpeg_options.empty()) {
    return test_support::make_tone(file, 1.0, 997.0, -12.0, 44100, 2, format.sox_options);
  }
  const fs::path wav = file.parent_path() / "tone.wav";
  if (!test_support::make_tone(wav, 1.0, 997.0, -12.0, 44100, 2)) return false;
  std::vector<std::string> arguments{"-metadata", "title=Night Drive"};
  arguments.insert(arguments.end(), format.ffmpeg_options.begin(), format.ffmpeg_options.end());
  const bool converted = test_support::ffmpeg_convert(wav, file, arguments);
  fs::remove(wav);
  return converted;
}

// A fixed pseudo-random sequence (splitmix64), the same on every run and platform.
class Positions {
 public:
  explicit Positions(std::uint64_t seed) : state_(seed) {}
  std::size_t next_below(std::size_t bound) {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<std::size_t>(z % bound);
  }

 private:
  std::uint64_t state_;
};

// Flips `count` bytes (all bits) at positions drawn from `seed` in the first `span` bytes.
std::string flip_bytes(std::string bytes, std::uint64_t seed, std::size_t count, std::size_t span) {
  Positions positions(seed);
  const std::size_t limit = std::min(span, bytes.size());
  for (std::size_t i = 0; i < count && limit > 0; ++i) {
    const std::size_t at = positions.next_below(limit);
    bytes[at] = static_cast<char>(~static_cast<unsigned char>(bytes[at]));
  }
  return bytes;
}

struct Damage {
  const char* name;
  std::string (*apply)(const std::string& bytes);
};

const Damage kDamages[] = {
    {"cut inside the header", [](const std::string& b) { return b.substr(0, 12); }},
    {"cut after the header", [](const std::string& b) { return b.substr(0, 100); }},
    {"cut mid-stream", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
    {"last bytes cut", [](const std::string& b) { return b.substr(0, b.size() - 3); }},
    {"header bytes flipped", [](const std::string& b) { return flip_bytes(b, 1, 4, 256); }},
    {"header bytes flipped again", [](const std::string& b) { return flip_bytes(b, 2, 4, 256); }},
    // Bytes 4-7: the RIFF or FORM size, the first FLAC metadata block header, the MP4
    // "ftyp" box type.
    {"leading size field saturated",
     [](const std::string& b) { return b.substr(0, 4) + std::string(4, '\xFF') + b.substr(8); }},
    {"bytes flipped throughout",
     [](const std::string& b) { return flip_bytes(b, 3, 32, b.size()); }},
};

std::string digest_of(const fs::path& file) {
  auto digest = media_io::sha256_file_fingerprint(file);
  return digest ? *digest : std::string("unreadable");
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The plan the application would make from the analysis, or a fixed small cut when the
// damaged file could not be analysed (the processing must then fail on its own checks).
ProcessingPlan plan_for(const analyzer::Result<audio_core::AnalysisResult>& analysis,
                        const fs::path& destination, ProcessingPath path) {
  if (analysis) {
    auto plan = build_processing_plan("file_000000000000", *analysis, kTargetLufs, kCeilingDbtp,
                                      ProcessingMode::PreserveDynamics, path, destination.string(),
                                      false, true);
    if (plan) return *plan;
  }
  ProcessingPlan plan;
  plan.source_file_id = "file_000000000000";
  plan.target_lufs = kTargetLufs;
  plan.true_peak_ceiling_dbtp = kCeilingDbtp;
  plan.mode = ProcessingMode::PreserveDynamics;
  plan.requested_gain_db = -3.0;
  plan.gain_achievable_without_limiting_db = -3.0;
  plan.applied_gain_db = -3.0;
  plan.selected_path = path;
  plan.re_encoding_required = path != ProcessingPath::LossyFrameGain;
  plan.destination_path = destination.string();
  return plan;
}

TEST(Corruption, DamagedFilesOfEveryFormatFailCleanlyAndLeaveTheSourceAlone) {
  const Format formats[] = {
      {"16-bit wav", "wav", {"-b", "16"}, {}},
      {"24-bit wav", "wav", {"-b", "24"}, {}},
      {"aiff", "aiff", {"-b", "16"}, {}},
      {"flac", "flac", {"-b", "16"}, {}},
      {"mp3", "mp3", {}, {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}},
      {"m4a", "m4a", {}, {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}},
      {"ogg", "ogg", {}, {"-c:a", "libvorbis", "-q:a", "3"}},
  };
  for (const Format& format : formats) {
    TempDir dir;
    const fs::path valid = dir / (std::string("valid.") + format.extension);
    ASSERT_TRUE(make_fixture(valid, format)) << format.label;
    // The undamaged fixture goes through, so the damage is what the calls below meet.
    auto valid_probe = media_io::probe_audio_file(valid);
    ASSERT_TRUE(valid_probe.has_value()) << format.label << ": " << valid_probe.error().to_string();
    auto valid_analysis = analyzer::analyze_file(valid);
    ASSERT_TRUE(valid_analysis.has_value())
        << format.label << ": " << valid_analysis.error().to_string();
    const std::string bytes = test_support::read_file(valid);
    ASSERT_GT(bytes.size(), 256u) << format.label;
    const ProcessingPath native_path = select_processing_path(
        format.extension, valid_probe->codec, ProcessingMode::PreserveDynamics, true);

    // One damaged copy through probe, analysis and processing.
    std::size_t case_number = 0;
    const auto run_case = [&](const std::string& damage_name, const std::string& damaged) {
      SCOPED_TRACE(std::string(format.label) + ", " + damage_name);
      const fs::path case_dir = dir.path() / ("case" + std::to_string(case_number++));
      const fs::path source_dir = case_dir / "source";
      fs::create_directories(source_dir);
      const std::string source_name = std::string("track.") + format.extension;
      const fs::path source = source_dir / source_name;
      test_support::write_file(source, damaged);
      const std::string source_digest = digest_of(source);

      // Either outcome is fine; what matters is that the calls return.
      auto probed = media_io::probe_audio_file(source);
      if (probed) {
        EXPECT_EQ(probed->fingerprint, source_digest);
      }
      auto analysis = analyzer::analyze_file(source);

      struct Output {
        const char* folder;
        const char* file_name;
        ProcessingPath path;
      };
      const Output outputs[] = {
          {"to-wav", "out.wav", ProcessingPath::PcmRewrite},
          {"native", source_name.c_str(), native_path},
      };
      for (const Output& output : outputs) {
        SCOPED_TRACE(output.folder);
        const fs::path out_dir = case_dir / output.folder;
        fs::create_directories(out_dir);
        const fs::path destination = out_dir / output.file_name;
        auto result = process_track(plan_for(analysis, destination, output.path), source.string());
        if (result) {
          EXPECT_EQ(entries_of(out_dir), std::vector<std::string>{output.file_name});
          EXPECT_EQ(result->output_fingerprint, digest_of(destination));
          EXPECT_EQ(result->source_fingerprint, source_digest);
        } else {
          EXPECT_EQ(entries_of(out_dir), std::vector<std::string>{}) << result.error().to_string();
        }
      }
      EXPECT_EQ(digest_of(source), source_digest);
      EXPECT_EQ(entries_of(source_dir), std::vector<std::string>{source_name});
      EXPECT_EQ(test_support::temporary_outputs(case_dir), std::vector<std::string>{});
    };

    for (const Damage& damage : kDamages) run_case(damage.name, damage.apply(bytes));
    // Every length or count field of the container set far beyond the file's end.
    for (const auto& lie : test_support::lying_lengths_for(format.extension)) {
      const auto patched = lie.apply(bytes);
      ASSERT_TRUE(patched.has_value()) << format.label << ": no " << lie.name;
      run_case(lie.name, *patched);
    }
  }
}

}  // namespace
}  // namespace corvantis::processor

// A loud club master as a 256 kb/s M4A with tags and a cover, its sound starting at full
// strength on the first frame behind an encoder delay of 2,112 frames, planned and processed
// under MatchTarget at -8, -11 and -14 LUFS as the back end does it: every target is met
// within the ceiling, with the tags and the cover carried over.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/media_io/wav_writer.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/processor/render.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::ProcessingMode;

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kDelayFrames = 1088;  // with the encoder's own 1,024: 2,112

// Kick, a saw bass at full strength from its first frame and a chord, clipped hard as a loud
// master is; behind `kDelayFrames` of silence.
std::vector<float> master(double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> samples((kDelayFrames + frames) * 2, 0.0f);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double beat = std::fmod(t, 0.5);
    const double kick =
        std::sin(2 * M_PI * (45 + 90 * std::exp(-beat * 25)) * beat) * std::exp(-beat * 6);
    const double saw = 2 * std::fmod(55 * t + 0.25, 1.0) - 1;
    const double chord = 0.3 * (std::sin(2 * M_PI * 220 * t + 1) + std::sin(2 * M_PI * 277.2 * t));
    const double x = std::clamp(1.8 * (0.5 * saw + 0.6 * kick + 0.2 * chord), -0.95, 0.95);
    samples[(kDelayFrames + i) * 2] = static_cast<float>(x);
    samples[(kDelayFrames + i) * 2 + 1] = static_cast<float>(0.97 * x);
  }
  return samples;
}

std::uint32_t be32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}
void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// The M4A ffmpeg writes, its one edit starting `kDelayFrames` later: as long an encoder delay
// as some encoders state, the silence in front of the master left out.
bool make_source(const fs::path& folder, const fs::path& m4a) {
  const fs::path wav = folder / "master.wav";
  const fs::path cover = folder / "cover.png";
  if (!media_io::write_wav_direct(wav, master(10.0), 2, kRate, 16, false) ||
      !test_support::run_or_fail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                  "color=c=red:s=64x64", "-frames:v", "1", cover.string()}) ||
      !test_support::run_or_fail({"ffmpeg",
                                  "-v",
                                  "error",
                                  "-i",
                                  wav.string(),
                                  "-i",
                                  cover.string(),
                                  "-map",
                                  "0:a",
                                  "-map",
                                  "1:v",
                                  "-c:a",
                                  "aac",
                                  "-b:a",
                                  "256k",
                                  "-c:v",
                                  "copy",
                                  "-disposition:v:0",
                                  "attached_pic",
                                  "-metadata",
                                  "title=Warehouse",
                                  "-metadata",
                                  "artist=DJ Night",
                                  "-movie_timescale",
                                  "44100",
                                  m4a.string()})) {
    return false;
  }
  std::string bytes = test_support::read_file(m4a);
  const std::size_t elst = bytes.find("elst");
  if (elst == std::string::npos) return false;
  put_be32(bytes, elst + 12, be32_at(bytes, elst + 12) - kDelayFrames);
  put_be32(bytes, elst + 16, be32_at(bytes, elst + 16) + kDelayFrames);
  test_support::write_file(m4a, bytes);
  return true;
}

TEST(LoudMaster, MeetsEveryTargetUnderTheCeiling) {
  test_support::TempDir dir;
  const fs::path source = dir / "warehouse.m4a";
  ASSERT_TRUE(make_source(dir.path(), source));
  auto analysis = analyzer::analyze_file(source);
  ASSERT_TRUE(analysis) << analysis.error().to_string();
  for (const double target : {-8.0, -11.0, -14.0}) {
    SCOPED_TRACE(target);
    const fs::path destination = dir / std::to_string(static_cast<int>(target)) / "warehouse.m4a";
    const auto path = select_processing_path("m4a", "aac", ProcessingMode::MatchTarget, true);
    auto plan =
        build_processing_plan("file_000000000000", *analysis, target, -1.0,
                              ProcessingMode::MatchTarget, path, destination.string(), true, true);
    ASSERT_TRUE(plan);
    auto record = process_track(*plan, source.string());
    ASSERT_TRUE(record) << record.error().to_string();
    ASSERT_TRUE(record->output_true_peak_dbtp.has_value());
    EXPECT_LE(*record->output_true_peak_dbtp, -1.0 + kTruePeakToleranceDb);
    EXPECT_TRUE(record->metadata_verified);
    EXPECT_EQ(record->sample_duration_output, record->sample_duration_source);
  }
}

}  // namespace
}  // namespace corvantis::processor

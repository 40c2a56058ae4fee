// A very quiet track, whose short-term values all lie below the -36 LUFS floor, has its
// integrated loudness as its representative one; once gained, its short-term values rise above
// the floor and the output's representative loudness is their percentile. The plan predicts
// that figure: a MatchTarget output lands on its target, and a PreserveDynamics plan reports
// the shortfall the output shows, both as an independent meter (ffmpeg's ebur128) reads them.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/analyzer/loudness_meter.hpp"
#include "corvantis/media_io/wav_writer.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;

constexpr std::uint32_t kRate = 44100;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The level of each part of the track, in dB: a quiet intro, a full part, a breakdown, the full
// part again and a fade; the quiet parts take half the time, so that the percentile of the
// short-term values lies well above the integrated loudness.
double section_level_db(double t) {
  if (t < 10.0) return -8.0;
  if (t < 24.0) return 0.0;
  if (t < 34.0) return -9.0;
  if (t < 44.0) return 0.0;
  return -40.0 * (t - 44.0) / 6.0;
}

// 50 s of stereo music-like sound: a kick on every beat at 120 beats a minute, hats between the
// beats, a bass note and a chord pad, each part at its section's level.
std::vector<float> quiet_programme() {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  const std::size_t frames = 50 * kRate;
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double beat = std::fmod(t, 0.5);
    const double offbeat = std::fmod(t + 0.25, 0.5);
    const bool full = section_level_db(t) > -1.0 || t >= 44.0;
    const double kick = full ? std::sin(kTwoPi * 55.0 * beat) * std::exp(-beat * 12.0) : 0.0;
    const double hat = full ? noise(rng) * 0.25 * std::exp(-offbeat * 60.0) : 0.0;
    const double bass = 0.3 * std::sin(kTwoPi * 110.0 * t) * std::exp(-beat * 3.0);
    const double lfo = 0.75 + 0.25 * std::sin(kTwoPi * 0.2 * t);
    const double pad = 0.12 * lfo *
                       (std::sin(kTwoPi * 220.0 * t) + std::sin(kTwoPi * 277.18 * t) +
                        std::sin(kTwoPi * 329.63 * t));
    const double gain = std::pow(10.0, section_level_db(t) / 20.0);
    out[2 * i] = static_cast<float>(gain * (kick + hat + bass + pad));
    out[2 * i + 1] = static_cast<float>(gain * (kick - hat + bass + 0.9 * pad));
  }
  return out;
}

// The programme scaled to `integrated_lufs`, as this meter reads it, written as a 24-bit WAV.
bool make_quiet_track(const fs::path& file, double integrated_lufs) {
  std::vector<float> samples = quiet_programme();
  auto meter = analyzer::LoudnessMeter::create(kRate, 2);
  if (!meter) return false;
  meter->feed_samples(samples);
  const auto figures = meter->figures();
  if (!figures.integrated_lufs) return false;
  const auto gain =
      static_cast<float>(std::pow(10.0, (integrated_lufs - *figures.integrated_lufs) / 20.0));
  for (float& s : samples) s *= gain;
  return media_io::write_wav(file, samples, 2, kRate, 24).has_value();
}

// The representative loudness of `file` as ffmpeg's ebur128 filter reads it: the 90th
// percentile of its short-term values above -36 LUFS (one every 100 ms from the third second),
// or its integrated loudness when none is.
std::optional<double> independent_representative_lufs(const fs::path& file) {
  const auto run = test_support::run_command({"ffmpeg", "-hide_banner", "-nostats", "-v", "verbose",
                                              "-i", file.string(), "-af",
                                              "ebur128=framelog=verbose", "-f", "null", "-"});
  if (run.exit_code != 0) return std::nullopt;
  std::vector<double> loud;
  std::optional<double> integrated;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const auto t_at = line.find(" t: ");
    const auto s_at = line.find(" S:");
    if (t_at != std::string::npos && s_at != std::string::npos) {
      const double t = std::stod(line.substr(t_at + 4));
      const double s = std::stod(line.substr(s_at + 3));
      if (t > 2.99 && s > analyzer::kPercentileFloorLufs) loud.push_back(s);
    }
    const auto i_at = line.find("    I: ");
    if (i_at != std::string::npos && t_at == std::string::npos) {
      integrated = std::stod(line.substr(i_at + 7));
    }
  }
  if (loud.empty()) return integrated;
  std::sort(loud.begin(), loud.end());
  const auto index =
      std::min(static_cast<std::size_t>(std::llround(0.9 * static_cast<double>(loud.size()))),
               loud.size() - 1);
  return loud[index];
}

TEST(QuietTrack, LandsWhereItsPlanSays) {
  test_support::TempDir dir;
  const fs::path source = dir / "quiet.wav";
  ASSERT_TRUE(make_quiet_track(source, -47.0));
  auto analysis = analyzer::analyze_file(source.string(), nullptr);
  ASSERT_THAT(analysis, test_support::IsOk());
  // No short-term value above the floor: the representative loudness is the integrated one.
  ASSERT_TRUE(analysis->short_term_max_lufs);
  EXPECT_LE(*analysis->short_term_max_lufs, -36.0);
  EXPECT_NEAR(*analysis->integrated_lufs, -47.0, 0.05);
  EXPECT_EQ(analysis->representative_dj_lufs, analysis->integrated_lufs);
  ASSERT_TRUE(analysis->short_term_percentile_unfloored_lufs);
  EXPECT_GT(*analysis->short_term_percentile_unfloored_lufs, *analysis->integrated_lufs + 1.0);

  struct Case {
    const char* name;
    ProcessingMode mode;
    double target_lufs;
    double ceiling_dbtp;
  };
  const Case cases[] = {
      // name, mode, target, ceiling
      {"MatchTarget reaches its target", ProcessingMode::MatchTarget, -14.0, -1.0},
      {"PreserveDynamics falls short by what it says", ProcessingMode::PreserveDynamics, -12.0,
       -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir / (std::string(c.name).substr(0, 5) + ".wav");
    auto plan =
        build_processing_plan("file_000000000000", *analysis, c.target_lufs, c.ceiling_dbtp, c.mode,
                              ProcessingPath::PcmRewrite, output.string(), true, true);
    ASSERT_THAT(plan, test_support::IsOk());
    auto record = process_track(*plan, source.string(), nullptr);
    ASSERT_THAT(record, test_support::IsOk());
    const auto measured = independent_representative_lufs(output);
    ASSERT_TRUE(measured);
    // What the plan says the output misses of the target is what it misses.
    EXPECT_NEAR(c.target_lufs - *measured, plan->shortfall_db, 0.5)
        << "measured " << *measured << " LUFS, applied " << plan->applied_gain_db << " dB";
    if (c.mode == ProcessingMode::MatchTarget) {
      EXPECT_EQ(record->target_deviation_compliant, audio_core::CheckStatus::Passed);
    }
  }
}

}  // namespace
}  // namespace corvantis::processor

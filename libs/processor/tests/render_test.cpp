#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/processor/limiter.hpp"
#include "corvantis/processor/render.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "measure_output.hpp"
#include "render_passes.hpp"

namespace corvantis::processor {
namespace {

using audio_core::AnalysisResult;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using audio_core::ProcessingPlan;

constexpr std::uint32_t kRate = 48000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ProcessingPlan plan_for(ProcessingMode mode, ProcessingPath path, double ceiling = -1.0) {
  ProcessingPlan plan;
  plan.target_lufs = -14.0;
  plan.true_peak_ceiling_dbtp = ceiling;
  plan.mode = mode;
  plan.selected_path = path;
  return plan;
}

// Half a second of a stereo tone at `amplitude`.
std::vector<float> tone(float amplitude) {
  std::vector<float> samples;
  for (int i = 0; i < static_cast<int>(kRate) / 2; ++i) {
    const auto value = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 997.0 * i / kRate));
    samples.push_back(value);
    samples.push_back(value);
  }
  return samples;
}

// An encode-and-measure step that keeps every buffer it is given and answers with the
// scripted true peaks in turn (NaN: no measurement).
struct ScriptedEncoder {
  std::vector<double> peaks;
  std::vector<std::vector<float>> buffers;
  std::function<void()> on_encode;

  detail::EncodeAndMeasureStep step() {
    return [this](std::span<const float> samples) -> Result<detail::MeasuredOutput> {
      buffers.emplace_back(samples.begin(), samples.end());
      if (on_encode) on_encode();
      detail::MeasuredOutput measured;
      const double peak = peaks.at(buffers.size() - 1);
      if (!std::isnan(peak)) measured.analysis.true_peak_dbtp = peak;
      measured.sample_count = samples.size();
      measured.channels = 2;
      return measured;
    };
  }
};

std::vector<float> scaled(const std::vector<float>& samples, double gain_db) {
  const auto gain = static_cast<float>(std::pow(10.0, gain_db / 20.0));
  std::vector<float> out;
  for (const float s : samples) out.push_back(s * gain);
  return out;
}

TEST(TruePeakFailureError, ShowsBothFiguresWithTwoDecimals) {
  EXPECT_EQ(true_peak_failure_error(-0.94, -1.0).to_string(),
            "Output verification failed: Output true-peak -0.94 dBTP exceeded permitted "
            "ceiling -1.00 dBTP");
  EXPECT_EQ(true_peak_failure_error(kNaN, -1.5).to_string(),
            "Output verification failed: Output true-peak measurement was missing or "
            "non-finite (ceiling -1.50 dBTP)");
  EXPECT_EQ(true_peak_failure_error(std::numeric_limits<double>::infinity(), -1.0).text(),
            "Output true-peak measurement was missing or non-finite (ceiling -1.00 dBTP)");
}

// Scripted measurements through the pure-gain compensation rules.
TEST(RenderPasses, CompensationFollowsTheMeasuredOvershoot) {
  struct Case {
    const char* name;
    ProcessingPath path;
    std::vector<double> peaks;           // measured per encode
    std::optional<std::string> error;    // expected failure text, else success
    std::vector<double> attenuation_db;  // extra attenuation of each encode's buffer
    std::optional<std::string> warning;
  };
  const double at_tolerance = -1.0 + kTruePeakToleranceDb;
  const Case cases[] = {
      {"lossy overshoot compensated once",
       ProcessingPath::LossyReencode,
       {-0.80, -1.20},
       std::nullopt,
       {0.0, 0.45},
       "CODEC_OVERSHOOT_COMPENSATED:0.45dB"},
      {"just above the tolerance",
       ProcessingPath::LossyReencode,
       {-0.94, -1.10},
       std::nullopt,
       {0.0, 0.31},
       "CODEC_OVERSHOOT_COMPENSATED:0.31dB"},
      {"second pass adds to the first",
       ProcessingPath::LossyReencode,
       {-0.80, -0.90, -1.00},
       std::nullopt,
       {0.0, 0.45, 0.45 + 0.10 + 0.25},
       "CODEC_OVERSHOOT_COMPENSATED:0.80dB"},
      {"exactly at the tolerance passes",
       ProcessingPath::LossyReencode,
       {at_tolerance},
       std::nullopt,
       {0.0},
       std::nullopt},
      {"lossless overshoot fails at once",
       ProcessingPath::LosslessReencode,
       {-0.94},
       "Output true-peak -0.94 dBTP exceeded permitted ceiling -1.00 dBTP",
       {0.0},
       std::nullopt},
      {"pcm overshoot fails at once",
       ProcessingPath::PcmRewrite,
       {-0.94},
       "Output true-peak -0.94 dBTP exceeded permitted ceiling -1.00 dBTP",
       {0.0},
       std::nullopt},
      {"a third pass when two were not enough",
       ProcessingPath::LossyReencode,
       {-0.5, -0.6, -0.7, -1.1},
       std::nullopt,
       {0.0, 0.75, 1.4, 1.95},
       "CODEC_OVERSHOOT_COMPENSATED:1.95dB"},
      {"still too loud after four passes",
       ProcessingPath::LossyReencode,
       {-0.5, -0.6, -0.7, -0.8, -0.85},
       "Output true-peak -0.85 dBTP exceeded permitted ceiling -1.00 dBTP after 4 compensation "
       "passes, 2.40 dB quieter: the encoder still overshoots",
       {0.0, 0.75, 1.4, 1.95, 2.4},
       std::nullopt},
      {"compensation above 4 dB",
       ProcessingPath::LossyReencode,
       {3.0},
       "Output true-peak 3.00 dBTP exceeded permitted ceiling -1.00 dBTP: the encoder overshoots "
       "by more than the 4.0 dB a re-encode may be made quieter",
       {0.0},
       std::nullopt},
      {"missing measurement",
       ProcessingPath::LossyReencode,
       {kNaN},
       "Output true-peak measurement was missing or non-finite (ceiling -1.00 dBTP)",
       {0.0},
       std::nullopt},
      {"missing measurement after a pass",
       ProcessingPath::LossyReencode,
       {-0.8, kNaN},
       "Output true-peak measurement was missing or non-finite (ceiling -1.00 dBTP)",
       {0.0, 0.45},
       std::nullopt},
  };
  const std::vector<float> samples = tone(0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEncoder encoder{c.peaks, {}, {}};
    const ProcessingPlan plan = plan_for(ProcessingMode::PreserveDynamics, c.path);
    auto outcome = render_and_verify(plan, samples, 2, kRate, nullptr, encoder.step());
    if (c.error) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().kind(), ProcessorError::Kind::Verification);
      EXPECT_EQ(outcome.error().text(), *c.error);
    } else {
      ASSERT_THAT(outcome, test_support::IsOk());
      EXPECT_EQ(outcome->output_analysis.true_peak_dbtp, c.peaks.back());
      EXPECT_FALSE(outcome->limiter_applied);
      EXPECT_EQ(outcome->max_gain_reduction_db, 0.0);
      if (c.warning) {
        EXPECT_EQ(outcome->render_warnings, std::vector<std::string>{*c.warning});
      } else {
        EXPECT_TRUE(outcome->render_warnings.empty());
      }
    }
    ASSERT_EQ(encoder.buffers.size(), c.attenuation_db.size());
    // The first encode gets the caller's samples; every pass attenuates them afresh.
    EXPECT_EQ(encoder.buffers[0], samples);
    for (std::size_t i = 1; i < encoder.buffers.size(); ++i) {
      const std::vector<float> expected = scaled(samples, -c.attenuation_db[i]);
      ASSERT_EQ(encoder.buffers[i].size(), expected.size());
      for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_NEAR(encoder.buffers[i][k], expected[k], 1e-6f) << "encode " << i;
      }
    }
  }
}

TEST(RenderPasses, LimiterRunsWhenTheRequestedGainNeedsItEvenIfNothingIsLimited) {
  ProcessingPlan plan = plan_for(ProcessingMode::MatchTarget, ProcessingPath::PcmRewrite);
  plan.requested_gain_db = 3.0;
  plan.gain_achievable_without_limiting_db = 2.0;
  const std::vector<float> quiet = tone(0.1f);
  ScriptedEncoder encoder{{-20.0}, {}, {}};
  auto outcome = render_and_verify(plan, quiet, 2, kRate, nullptr, encoder.step());
  ASSERT_THAT(outcome, test_support::IsOk());
  EXPECT_TRUE(outcome->limiter_applied);
  EXPECT_EQ(outcome->max_gain_reduction_db, 0.0);

  const std::vector<float> loud = tone(1.0f);
  ScriptedEncoder loud_encoder{{-1.2}, {}, {}};
  outcome = render_and_verify(plan, loud, 2, kRate, nullptr, loud_encoder.step());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->limiter_applied);
  EXPECT_GT(outcome->max_gain_reduction_db, 1.0);
  TruePeakLimiter reference = limiter_settings(-1.0, 2, kRate);
  auto expected = apply_true_peak_limiter(reference, loud);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(loud_encoder.buffers.at(0), *expected);
  EXPECT_EQ(outcome->max_gain_reduction_db, reference.max_gain_reduction_db);
}

// A plan that needed no limiter gets it in its compensation pass, always run on the
// caller's samples with a ceiling D dB lower; whether it counts as applied depends on
// whether that run limited anything.
TEST(RenderPasses, MatchTargetCompensationLimitsTheCallersSamplesAgain) {
  ProcessingPlan plan = plan_for(ProcessingMode::MatchTarget, ProcessingPath::LossyReencode);
  plan.requested_gain_db = 2.0;
  plan.gain_achievable_without_limiting_db = 2.0;

  const std::vector<float> loud = tone(0.89f);  // about -1 dBFS
  ScriptedEncoder encoder{{-0.8, -1.3}, {}, {}};
  auto outcome = render_and_verify(plan, loud, 2, kRate, nullptr, encoder.step());
  ASSERT_THAT(outcome, test_support::IsOk());
  ASSERT_EQ(encoder.buffers.size(), 2u);
  EXPECT_EQ(encoder.buffers[0], loud);
  TruePeakLimiter reference = limiter_settings(-1.0 - 0.45, 2, kRate);
  auto expected = apply_true_peak_limiter(reference, loud);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(encoder.buffers[1], *expected);
  EXPECT_GT(reference.limited_frames, 0u);
  EXPECT_TRUE(outcome->limiter_applied);
  EXPECT_EQ(outcome->max_gain_reduction_db, reference.max_gain_reduction_db);
  EXPECT_EQ(outcome->render_warnings,
            std::vector<std::string>{"CODEC_OVERSHOOT_COMPENSATED:0.45dB"});

  const std::vector<float> quiet = tone(0.1f);
  ScriptedEncoder quiet_encoder{{-0.8, -1.3}, {}, {}};
  outcome = render_and_verify(plan, quiet, 2, kRate, nullptr, quiet_encoder.step());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->limiter_applied);
  EXPECT_EQ(outcome->max_gain_reduction_db, 0.0);
  EXPECT_EQ(quiet_encoder.buffers.at(1), quiet);  // nothing to limit: sample for sample
}

// An encoder that overshoots where the limiter has nothing to limit: once the two passes
// with lower ceilings leave the output too loud, the next one makes the last limited output
// quieter as a whole.
TEST(RenderPasses, MatchTargetCompensationAttenuatesWhatLowerCeilingsCannotReach) {
  ProcessingPlan plan = plan_for(ProcessingMode::MatchTarget, ProcessingPath::LossyReencode);
  plan.requested_gain_db = 2.0;
  plan.gain_achievable_without_limiting_db = 2.0;
  const std::vector<float> loud = tone(0.89f);
  ScriptedEncoder encoder{{-0.6, -0.6, -0.67, -1.3}, {}, {}};
  auto outcome = render_and_verify(plan, loud, 2, kRate, nullptr, encoder.step());
  ASSERT_THAT(outcome, test_support::IsOk());
  ASSERT_EQ(encoder.buffers.size(), 4u);
  TruePeakLimiter reference = limiter_settings(-1.0 - 1.3, 2, kRate);
  auto limited = apply_true_peak_limiter(reference, loud);
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(encoder.buffers[3], scaled(*limited, -(1.0 - 0.67 + 0.25)));
  EXPECT_TRUE(outcome->limiter_applied);
  EXPECT_EQ(outcome->max_gain_reduction_db, reference.max_gain_reduction_db);
  EXPECT_EQ(outcome->render_warnings,
            std::vector<std::string>{"CODEC_OVERSHOOT_COMPENSATED:1.88dB"});
}

// A held track the caller lets go is limited in place only when no compensation pass can
// follow: the output is the limiter's over its whole frames, and a lossy output's later pass
// still limits the caller's samples as they were. The passes after the two lower ceilings
// attenuate the last limited output, written over the track they no longer read.
TEST(RenderPasses, HeldTrackLimitedInPlaceOnlyWhereNoLaterPassReadsIt) {
  // The compensation the engine works out after a measured `peak` (ceiling -1 dBTP).
  const auto step = [](double peak) { return (peak - -1.0) + kCompensationMarginDb; };
  const double lowered = step(-0.6) + step(-0.6);
  struct Case {
    const char* name;
    ProcessingPath path;
    std::vector<double> peaks;           // scripted per pass
    std::vector<double> ceilings;        // of each pass's limiter
    std::vector<double> attenuation_db;  // of each pass's limited output
    bool trailing_sample;                // a partial frame after the last whole one
  };
  const std::vector<Case> cases{
      {"lossless", ProcessingPath::PcmRewrite, {-1.2}, {-1.0}, {0.0}, false},
      {"lossless, partial frame", ProcessingPath::PcmRewrite, {-1.2}, {-1.0}, {0.0}, true},
      {"lossy, compensated",
       ProcessingPath::LossyReencode,
       {-0.8, -1.3},
       {-1.0, -1.45},
       {0.0, 0.0},
       true},
      {"lossy, attenuated twice after two lower ceilings",
       ProcessingPath::LossyReencode,
       {-0.6, -0.6, -0.67, -0.7, -1.3},
       {-1.0, -1.0 - step(-0.6), -1.0 - lowered, -1.0 - lowered, -1.0 - lowered},
       {0.0, 0.0, 0.0, step(-0.67), step(-0.67) + step(-0.7)},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessingPlan plan = plan_for(ProcessingMode::MatchTarget, c.path);
    plan.requested_gain_db = 3.0;
    plan.gain_achievable_without_limiting_db = 2.0;
    std::vector<float> loud = tone(1.0f);
    if (c.trailing_sample) loud.push_back(0.5f);
    const std::vector<float> original = loud;
    ScriptedEncoder encoder{c.peaks, {}, {}};
    auto outcome = detail::render_held(plan, loud, 2, kRate, nullptr, encoder.step(), nullptr,
                                       std::span<float>(loud));
    ASSERT_THAT(outcome, test_support::IsOk());
    ASSERT_EQ(encoder.buffers.size(), c.ceilings.size());
    for (std::size_t pass = 0; pass < c.ceilings.size(); ++pass) {
      TruePeakLimiter reference = limiter_settings(c.ceilings[pass], 2, kRate);
      auto expected = apply_true_peak_limiter(reference, original);
      ASSERT_TRUE(expected.has_value());
      if (c.attenuation_db[pass] > 0.0) *expected = scaled(*expected, -c.attenuation_db[pass]);
      EXPECT_EQ(encoder.buffers[pass], *expected) << "pass " << pass;
      if (pass + 1 == c.ceilings.size()) {
        EXPECT_EQ(outcome->max_gain_reduction_db, reference.max_gain_reduction_db);
      }
    }
    EXPECT_TRUE(outcome->limiter_applied);
  }
}

// A track whose passes reach the encoder as samples made on demand, as a track read again for
// each pass does: the gained samples multiplied as they are read, the limiter's output made
// as it is read. Each pass goes to `encoder` once read whole (as the track's encode of samples
// made on demand reads them by default).
class MadeOnDemandTrack final : public detail::GainedTrack {
 public:
  MadeOnDemandTrack(std::span<const float> samples, ScriptedEncoder& encoder)
      : samples_(samples), step_(encoder.step()) {}

  Result<detail::MeasuredOutput> encode_gained(std::optional<float> attenuation) override {
    const media_io::StreamedSamples made(
        [this, attenuation](std::size_t offset, std::span<float> out, const std::atomic<bool>&) {
          const std::size_t count =
              std::min(out.size(), samples_.size() - std::min(offset, samples_.size()));
          for (std::size_t i = 0; i < count; ++i) {
            out[i] = attenuation ? samples_[offset + i] * *attenuation : samples_[offset + i];
          }
          return count;
        });
    return encode(made);
  }
  Result<std::span<const float>> whole_held_or_spilled() override { return samples_; }
  bool holds_limited_output() const override { return false; }
  using detail::GainedTrack::encode;
  Result<detail::MeasuredOutput> encode(std::span<const float> samples) override {
    return step_(samples);
  }

 private:
  std::span<const float> samples_;
  detail::EncodeAndMeasureStep step_;
};

// The one engine of the passes, over a track held whole and over one whose samples are made
// as the encoder takes them: every pass encodes the same samples, with the same outcome.
TEST(RenderPasses, ATrackMadeOnDemandGetsThePassesOfTheHeldTrack) {
  struct Case {
    const char* name;
    ProcessingMode mode;
    ProcessingPath path;
    double requested_gain_db;  // against 2 dB achievable without the limiter
    std::vector<double> peaks;
  };
  const Case cases[] = {
      // name, mode, path, requested gain, peaks
      {"lowered three times",
       ProcessingMode::PreserveDynamics,
       ProcessingPath::LossyReencode,
       2.0,
       {-0.5, -0.6, -0.7, -1.1}},
      {"limited, two lower ceilings, attenuated twice",
       ProcessingMode::MatchTarget,
       ProcessingPath::LossyReencode,
       3.0,
       {-0.6, -0.6, -0.67, -0.7, -1.3}},
      {"unlimited, then limited lower",
       ProcessingMode::MatchTarget,
       ProcessingPath::LossyReencode,
       2.0,
       {-0.8, -1.3}},
      {"limited once, lossless",
       ProcessingMode::MatchTarget,
       ProcessingPath::PcmRewrite,
       3.0,
       {-1.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessingPlan plan = plan_for(c.mode, c.path);
    plan.requested_gain_db = c.requested_gain_db;
    plan.gain_achievable_without_limiting_db = 2.0;
    std::vector<float> loud = tone(1.0f);
    loud.push_back(0.5f);  // a partial frame after the last whole one

    ScriptedEncoder held_encoder{c.peaks, {}, {}};
    auto held = render_and_verify(plan, loud, 2, kRate, nullptr, held_encoder.step());
    ASSERT_THAT(held, test_support::IsOk());

    ScriptedEncoder made_encoder{c.peaks, {}, {}};
    MadeOnDemandTrack track(loud, made_encoder);
    detail::PassEngine engine(plan, 2, kRate, nullptr, track, nullptr);
    auto made = detail::render_passes(
        plan, nullptr, [&engine](const detail::Compensation& compensation, RenderOutcome& outcome) {
          return engine.run(compensation, outcome);
        });
    ASSERT_THAT(made, test_support::IsOk());

    ASSERT_EQ(held_encoder.buffers.size(), c.peaks.size());
    ASSERT_EQ(made_encoder.buffers.size(), c.peaks.size());
    for (std::size_t pass = 0; pass < c.peaks.size(); ++pass) {
      EXPECT_EQ(made_encoder.buffers[pass], held_encoder.buffers[pass]) << "pass " << pass;
    }
    EXPECT_EQ(made->limiter_applied, held->limiter_applied);
    EXPECT_EQ(made->max_gain_reduction_db, held->max_gain_reduction_db);
    EXPECT_EQ(made->render_warnings, held->render_warnings);
    EXPECT_EQ(made->output_analysis.true_peak_dbtp, c.peaks.back());
  }
}

TEST(RenderPasses, CancellationAndEncoderFailuresStopTheRender) {
  const ProcessingPlan plan =
      plan_for(ProcessingMode::PreserveDynamics, ProcessingPath::LossyReencode);
  const std::vector<float> samples = tone(0.5f);

  std::atomic<bool> cancel{true};
  ScriptedEncoder before{{-2.0}, {}, {}};
  auto outcome = render_and_verify(plan, samples, 2, kRate, &cancel, before.step());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), ProcessorError::Kind::Cancelled);
  EXPECT_TRUE(before.buffers.empty());

  // Raised while the first (overshooting) encode runs: no compensation pass starts.
  cancel = false;
  ScriptedEncoder during{{-0.5, -2.0}, {}, [&cancel] { cancel = true; }};
  outcome = render_and_verify(plan, samples, 2, kRate, &cancel, during.step());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(outcome, test_support::FailsWithText("Processing cancelled by user"));
  EXPECT_EQ(during.buffers.size(), 1u);

  const auto failure = ProcessorError::media_io(media_io::MediaIoError::unsupported("no encoder"));
  outcome = render_and_verify(plan, samples, 2, kRate, nullptr,
                              [&failure](std::span<const float>) -> Result<detail::MeasuredOutput> {
                                return tl::make_unexpected(failure);
                              });
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), failure);
}

}  // namespace
}  // namespace corvantis::processor

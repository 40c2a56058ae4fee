/*
 * Checks the plan builder and the path selector as tables of inputs against expected outputs.
 * build_processing_plan must reject an out-of-range target or ceiling with an exact text, and
 * select_processing_path must map container and codec names to a path. The plan's gain fields and
 * warnings must follow from the analysis, target, ceiling, mode and path it is given. Each table
 * row runs under SCOPED_TRACE, so a failing row names itself. The two helpers build AnalysisResult
 * values with just the loudness and peak fields set.
 */
#include "corvantis/processor/plan.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/mp3_gain.hpp"
#include "corvantis/test_support/matchers.hpp"

namespace corvantis::processor {
namespace {

using audio_core::AnalysisResult;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;

// Both must be rejected by the range checks, whose error texts print them as NaN, inf and -inf;
// NaN also serves as a peak value in the last test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A nullopt stands for a value the analysis could not give; every other field of the result stays
// default-constructed.
AnalysisResult analysis(std::optional<double> representative, std::optional<double> integrated,
                        std::optional<double> true_peak) {
  AnalysisResult a;
  a.representative_dj_lufs = representative;
  a.integrated_lufs = integrated;
  a.true_peak_dbtp = true_peak;
  return a;
}

// A quiet track: no short-term value above -36 LUFS (the loudest at `loudest`), so its
// representative loudness is its integrated one, with the percentile of all its short-term
// values beside it.
AnalysisResult quiet(double integrated, double unfloored, double loudest, double true_peak) {
  // Representative and integrated both take `integrated`. The unfloored percentile and the
  // short-term maximum are what the quiet rows of GainsPeaksAndWarnings turn on.
  AnalysisResult a = analysis(integrated, integrated, true_peak);
  a.short_term_percentile_unfloored_lufs = unfloored;
  a.short_term_max_lufs = loudest;
  return a;
}

// Both accepted ranges include their ends, and -0.0 is accepted. The rejected value is printed in
// its shortest plain decimal form: -31 has no fraction, 1e-7 prints as 0.0000001 and -1e21 in full
// digits, with no exponent in any row.
TEST(PlanRules, RangeChecksAndErrorTexts) {
  const struct {
    double target;
    double ceiling;
    const char* error;  // nullptr when the plan is built
  } cases[] = {
      {-30.0, -10.0, nullptr},
      {0.0, 0.0, nullptr},
      {-0.0, -0.0, nullptr},
      {-31.0, -1.0, "Target loudness -31 LUFS out of acceptable range [-30.0, 0.0]"},
      {-30.5, -1.0, "Target loudness -30.5 LUFS out of acceptable range [-30.0, 0.0]"},
      {0.0001, -1.0, "Target loudness 0.0001 LUFS out of acceptable range [-30.0, 0.0]"},
      {1e-7, -1.0, "Target loudness 0.0000001 LUFS out of acceptable range [-30.0, 0.0]"},
      {-1e21, -1.0,
       "Target loudness -1000000000000000000000 LUFS out of acceptable range [-30.0, 0.0]"},
      {kNaN, -1.0, "Target loudness NaN LUFS out of acceptable range [-30.0, 0.0]"},
      {-kInf, -1.0, "Target loudness -inf LUFS out of acceptable range [-30.0, 0.0]"},
      {-12.0, -10.5, "True peak ceiling -10.5 dBTP out of acceptable range [-10.0, 0.0]"},
      {-12.0, 0.1, "True peak ceiling 0.1 dBTP out of acceptable range [-10.0, 0.0]"},
      {-12.0, kNaN, "True peak ceiling NaN dBTP out of acceptable range [-10.0, 0.0]"},
      {-12.0, kInf, "True peak ceiling inf dBTP out of acceptable range [-10.0, 0.0]"},
      // Both out of range: only the target is reported.
      {-40.0, -20.0, "Target loudness -40 LUFS out of acceptable range [-30.0, 0.0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.target << " / " << c.ceiling);
    // Every row uses the same valid analysis and the PcmRewrite path, so only the target and the
    // ceiling decide the outcome.
    auto plan = build_processing_plan("file_1", analysis(-14.0, -14.0, -3.0), c.target, c.ceiling,
                                      ProcessingMode::PreserveDynamics, ProcessingPath::PcmRewrite,
                                      "/out/a.wav", true, true);
    if (c.error == nullptr) {
      EXPECT_THAT(plan, test_support::IsOk());
    } else {
      // A failing ASSERT_FALSE ends the whole test, not just this row, when a bad value is
      // accepted.
      ASSERT_FALSE(plan);
      EXPECT_THAT(plan, test_support::FailsWithText(c.error));
    }
  }
  // The error type's own accessors: invalid_value names the quantity, and each range error keeps
  // its kind and the value that was refused.
  EXPECT_EQ(PlanError::invalid_value("gain").to_string(), "Invalid numerical value: gain");
  EXPECT_EQ(PlanError::target_out_of_range(-31.0).kind(), PlanError::Kind::TargetOutOfRange);
  EXPECT_EQ(PlanError::ceiling_out_of_range(1.0).value(), 1.0);
}

// The rows pin down the order of the rules. An alac or flac codec gives LosslessReencode under
// every container shown. A PCM codec gives PcmRewrite, even under mp3 or flac. A wav, aif or aiff
// container gives PcmRewrite, and a flac container gives LosslessReencode, when the codec names no
// lossless or PCM format. An mp3 container with an mp3, unknown or empty codec gives
// LossyFrameGain. Everything else falls to LossyReencode. Names match regardless of letter case,
// but only whole: "pcm" and "wave" match nothing.
TEST(PlanRules, PathSelection) {
  using enum ProcessingPath;
  constexpr auto PD = ProcessingMode::PreserveDynamics;
  constexpr auto MT = ProcessingMode::MatchTarget;
  const struct {
    const char* container;
    const char* codec;
    ProcessingMode mode;
    bool allow_frame_gain;
    ProcessingPath expected;
  } cases[] = {
      {"m4a", "alac", PD, true, LosslessReencode},
      {"m4a", "ALAC", MT, true, LosslessReencode},
      {"mp3", "flac", PD, true, LosslessReencode},
      {"aac", "flac", PD, true, LosslessReencode},  // a FLAC named .aac stays FLAC
      {"aac", "pcm_s16le", PD, true, PcmRewrite},   // a WAV named .aac stays WAV
      {"ogg", "Flac", MT, false, LosslessReencode},
      {"mp3", "pcm_s16le", PD, true, PcmRewrite},
      {"flac", "PCM_F32LE", PD, true, PcmRewrite},
      {"unknown", "Pcm_s24be", MT, false, PcmRewrite},
      {"wav", "mp3", PD, true, PcmRewrite},
      {"WAV", "unknown", MT, false, PcmRewrite},
      {"aif", "unknown", PD, true, PcmRewrite},
      {"AIFF", "unknown", PD, true, PcmRewrite},
      {"flac", "unknown", PD, true, LosslessReencode},
      {"Flac", "", MT, false, LosslessReencode},
      {"mp3", "mp3", PD, true, LossyFrameGain},
      {"MP3", "mp3", PD, true, LossyFrameGain},
      {"mp3", "mp3", PD, false, LossyReencode},
      {"mp3", "mp3", MT, true, LossyReencode},
      {"mp3", "MP3", PD, true, LossyFrameGain},
      {"mp3", "unknown", PD, true, LossyFrameGain},  // a codec not known: the container's rule
      {"mp3", "", PD, true, LossyFrameGain},
      {"mp3", "aac", PD, true, LossyReencode},  // another codec under the .mp3 extension
      {"Mp3", "vorbis", PD, true, LossyReencode},
      {"mp3", "mp2", PD, true, LossyReencode},  // MPEG Layer II or I: no Layer III frame to edit
      {"MP3", "mp1", PD, true, LossyReencode},
      {"mp3", "opus", PD, false, LossyReencode},
      {"m4a", "aac", PD, true, LossyReencode},
      {"aac", "aac", PD, true, LossyReencode},
      {"ogg", "vorbis", PD, true, LossyReencode},
      {"unknown", "unknown", PD, true, LossyReencode},
      {"", "", PD, true, LossyReencode},
      {"mp3 ", "alac ", PD, true, LossyReencode},  // names are compared whole
      {"wave", "pcm", PD, true, LossyReencode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.container << " / " << c.codec);
    // Mode and frame-gain flag change the outcome only in the mp3 rows: MatchTarget or a
    // disallowed frame gain turns LossyFrameGain into LossyReencode.
    EXPECT_EQ(select_processing_path(c.container, c.codec, c.mode, c.allow_frame_gain), c.expected);
  }
}

// The expected numbers follow one pattern. Requested is the target minus the representative
// loudness, or minus the integrated one when there is none. Achievable is the smaller of requested
// and ceiling minus true peak. PreserveDynamics applies the achievable gain and reports requested
// minus applied as shortfall. MatchTarget applies the requested gain, with no shortfall, and warns
// of the limiter when that gain exceeds what is achievable. The predicted peak is peak plus
// applied gain, held to the ceiling.
TEST(PlanRules, GainsPeaksAndWarnings) {
  using enum ProcessingPath;
  constexpr auto PD = ProcessingMode::PreserveDynamics;
  constexpr auto MT = ProcessingMode::MatchTarget;
  const std::string limiter = "Limiter engaged to enforce true-peak ceiling";
  const std::string lossy =
      "Lossy audio format will be re-encoded; potential generation loss disclosed";
  // The step count is printed as a bare integer ("3", "-3", "0") and its dB with a sign and two
  // decimals ("+4.52", "+0.00").
  auto quantized = [](const char* steps, const char* db) {
    return std::string("Lossless bitstream frame gain: quantized to ") + steps + " steps (" + db +
           " dB) without re-encoding";
  };
  // Shortfall and ceiling are printed with one decimal: a 1.48 dB shortfall shows as 1.5, and 0.06
  // as 0.1.
  auto shortfall = [](const char* db, const char* ceiling) {
    return std::string("Loudness target shortfall of ") + db + " dB to avoid exceeding " + ceiling +
           " dBTP ceiling";
  };
  // One frame-gain unit; three of them are the 4.52 dB in the warnings below.
  const double step = media_io::MP3_GAIN_STEP_DB;

  // Worked rows: analysis(-16, -15, -5) with target -10 asks 6 dB, taken from -16 rather than the
  // integrated -15. The -1 ceiling minus the -5 peak allows 4 dB. MatchTarget therefore applies 6
  // with the limiter warning and a predicted peak of -1, while PreserveDynamics applies 4 and
  // reports a 2.0 dB shortfall. A representative of -14 asks exactly 4 and draws no warning,
  // because only a gain above the allowance does.
  const struct {
    const char* name;
    // The quiet rows have integrated -47.6, percentile -43.88 and loudest short-term -38.2. With
    // peak -30 the ceiling allows 29 dB, which lifts -38.2 far above -36, so requested is -14 -
    // -43.88 = 29.88. With peak -3 only 2 dB is allowed and -38.2 + 2 = -36.2 stays below, so
    // requested is -12 - -47.6 = 35.6 and the shortfall is 33.6.
    AnalysisResult analysis;
    double target;
    // A missing peak leaves the ceiling itself as the allowance (0 and -1 in the rows without a
    // peak). So target 0 with loudness -0.05 asks 0.05 dB and gets 0. A 0.05 dB shortfall goes
    // unreported, while 0.06 is reported and shown as 0.1.
    double ceiling;
    ProcessingMode mode;
    // On LossyFrameGain in PreserveDynamics the applied gain becomes whole steps, taken downward.
    // 6 dB is 3.99 steps and gets 3 (4.52 dB, shortfall 1.48), and -3.2 dB gets -3 steps (-4.52
    // dB, shortfall 1.32). 4.514 dB, about 0.0015 dB short of three steps, still gets three, with
    // a shortfall of 0 rather than a negative one. 1.5036 dB, about 0.0016 short of one step, gets
    // none. MatchTarget on this path applies the whole 6 dB unquantised.
    ProcessingPath path;
    // Also passed, negated, as allow_frame_gain. The two frame-gain rows that differ only in this
    // flag expect the same warnings.
    bool neutralize;
    // With no representative value, an integrated -14 asks 4 dB. With neither loudness nor peak
    // known the plan is still built: it asks 60 dB, allows only the ceiling's -1, and reports all
    // 61 dB as shortfall.
    double requested, achievable, applied, shortfall_db, predicted;
    // Expected true on the LossyReencode and LosslessReencode rows, and false on the PcmRewrite
    // and LossyFrameGain rows.
    bool re_encoding;
    // Order counts: the limiter warning precedes the lossy-format note, and the quantisation
    // warning precedes the shortfall.
    std::vector<std::string> warnings;
  } cases[] = {
      {.name = "match target over the ceiling",
       .analysis = analysis(-16, -15, -5),
       .target = -10,
       .ceiling = -1,
       .mode = MT,
       .path = PcmRewrite,
       .neutralize = true,
       .requested = 6,
       .achievable = 4,
       .applied = 6,
       .shortfall_db = 0,
       .predicted = -1,
       .re_encoding = false,
       .warnings = {limiter}},
      {.name = "match target at the ceiling",
       .analysis = analysis(-14, -15, -5),
       .target = -10,
       .ceiling = -1,
       .mode = MT,
       .path = PcmRewrite,
       .neutralize = true,
       .requested = 4,
       .achievable = 4,
       .applied = 4,
       .shortfall_db = 0,
       .predicted = -1,
       .re_encoding = false,
       .warnings = {}},
      {.name = "match target under the ceiling",
       .analysis = analysis(-12, -15, -9),
       .target = -10,
       .ceiling = -1,
       .mode = MT,
       .path = LossyReencode,
       .neutralize = true,
       .requested = 2,
       .achievable = 2,
       .applied = 2,
       .shortfall_db = 0,
       .predicted = -7,
       .re_encoding = true,
       .warnings = {lossy}},
      {.name = "match target limited and re-encoded",
       .analysis = analysis(-20, -15, -1),
       .target = -8,
       .ceiling = -1,
       .mode = MT,
       .path = LossyReencode,
       .neutralize = false,
       .requested = 12,
       .achievable = 0,
       .applied = 12,
       .shortfall_db = 0,
       .predicted = -1,
       .re_encoding = true,
       .warnings = {limiter, lossy}},
      {.name = "match target on the frame-gain path is not quantised",
       .analysis = analysis(-16, -15, -20),
       .target = -10,
       .ceiling = -1,
       .mode = MT,
       .path = LossyFrameGain,
       .neutralize = true,
       .requested = 6,
       .achievable = 6,
       .applied = 6,
       .shortfall_db = 0,
       .predicted = -14,
       .re_encoding = false,
       .warnings = {}},
      {.name = "preserve dynamics capped by the ceiling",
       .analysis = analysis(-16, -15, -5),
       .target = -10,
       .ceiling = -1,
       .mode = PD,
       .path = PcmRewrite,
       .neutralize = true,
       .requested = 6,
       .achievable = 4,
       .applied = 4,
       .shortfall_db = 2,
       .predicted = -1,
       .re_encoding = false,
       .warnings = {shortfall("2.0", "-1.0")}},
      {.name = "preserve dynamics within the ceiling",
       .analysis = analysis(-12, -15, -9),
       .target = -10,
       .ceiling = -1,
       .mode = PD,
       .path = LosslessReencode,
       .neutralize = true,
       .requested = 2,
       .achievable = 2,
       .applied = 2,
       .shortfall_db = 0,
       .predicted = -7,
       .re_encoding = true,
       .warnings = {}},
      {.name = "preserve dynamics turning down",
       .analysis = analysis(-6, -15, 0.5),
       .target = -10,
       .ceiling = -1,
       .mode = PD,
       .path = PcmRewrite,
       .neutralize = true,
       .requested = -4,
       .achievable = -4,
       .applied = -4,
       .shortfall_db = 0,
       .predicted = -3.5,
       .re_encoding = false,
       .warnings = {}},
      {.name = "three whole steps of six dB",
       .analysis = analysis(-16, -15, -20),
       .target = -10,
       .ceiling = 0,
       .mode = PD,
       .path = LossyFrameGain,
       .neutralize = false,
       .requested = 6,
       .achievable = 6,
       .applied = 3 * step,
       .shortfall_db = 6 - 3 * step,
       .predicted = -20 + 3 * step,
       .re_encoding = false,
       .warnings = {quantized("3", "+4.52"), shortfall("1.5", "0.0")}},
      {.name = "frame gain neutralising tags warns of nothing more",
       .analysis = analysis(-16, -15, -20),
       .target = -10,
       .ceiling = 0,
       .mode = PD,
       .path = LossyFrameGain,
       .neutralize = true,
       .requested = 6,
       .achievable = 6,
       .applied = 3 * step,
       .shortfall_db = 6 - 3 * step,
       .predicted = -20 + 3 * step,
       .re_encoding = false,
       .warnings = {quantized("3", "+4.52"), shortfall("1.5", "0.0")}},
      {.name = "allowance below a whole step",
       .analysis = analysis(-14.514, -15, -20),
       .target = -10,
       .ceiling = 0,
       .mode = PD,
       .path = LossyFrameGain,
       .neutralize = false,
       .requested = -10 - -14.514,
       .achievable = -10 - -14.514,
       .applied = 3 * step,
       .shortfall_db = 0,
       .predicted = -20 + 3 * step,
       .re_encoding = false,
       .warnings = {quantized("3", "+4.52")}},
      {.name = "just under one step gives none",
       .analysis = analysis(-11.5036, -15, -20),
       .target = -10,
       .ceiling = 0,
       .mode = PD,
       .path = LossyFrameGain,
       .neutralize = false,
       .requested = -10 - -11.5036,
       .achievable = -10 - -11.5036,
       .applied = 0,
       .shortfall_db = -10 - -11.5036,
       .predicted = -20,
       .re_encoding = false,
       .warnings = {quantized("0", "+0.00"), shortfall("1.5", "0.0")}},
      {.name = "negative gains floor further down",
       .analysis = analysis(-6.8, -15, -20),
       .target = -10,
       .ceiling = 0,
       .mode = PD,
       .path = LossyFrameGain,
       .neutralize = false,
       .requested = -10 - -6.8,
       .achievable = -10 - -6.8,
       .applied = -3 * step,
       .shortfall_db = -10 - -6.8 + 3 * step,
       .predicted = -20 - 3 * step,
       .re_encoding = false,
       .warnings = {quantized("-3", "-4.52"), shortfall("1.3", "0.0")}},
      {.name = "shortfall of exactly 0.05 is not reported",
       .analysis = analysis(-0.05, -15, std::nullopt),
       .target = 0,
       .ceiling = 0,
       .mode = PD,
       .path = PcmRewrite,
       .neutralize = true,
       .requested = 0.05,
       .achievable = 0,
       .applied = 0,
       .shortfall_db = 0.05,
       .predicted = 0,
       .re_encoding = false,
       .warnings = {}},
      {.name = "shortfall just above 0.05 is reported",
       .analysis = analysis(-0.06, -15, std::nullopt),
       .target = 0,
       .ceiling = 0,
       .mode = PD,
       .path = PcmRewrite,
       .neutralize = true,
       .requested = 0.06,
       .achievable = 0,
       .applied = 0,
       .shortfall_db = 0.06,
       .predicted = 0,
       .re_encoding = false,
       .warnings = {shortfall("0.1", "0.0")}},
      {.name = "integrated loudness when there is no representative one",
       .analysis = analysis(std::nullopt, -14, -9),
       .target = -10,
       .ceiling = -1,
       .mode = PD,
       .path = PcmRewrite,
       .neutralize = true,
       .requested = 4,
       .achievable = 4,
       .applied = 4,
       .shortfall_db = 0,
       .predicted = -5,
       .re_encoding = false,
       .warnings = {}},
      {.name = "a quiet track lifted above the floor plans from its percentile",
       .analysis = quiet(-47.6, -43.88, -38.2, -30),
       .target = -14,
       .ceiling = -1,
       .mode = MT,
       .path = PcmRewrite,
       .neutralize = true,
       .requested = -14 - -43.88,
       .achievable = 29,
       .applied = -14 - -43.88,
       .shortfall_db = 0,
       .predicted = -1,
       .re_encoding = false,
       .warnings = {limiter}},
      {.name = "a quiet track short of its target by what its percentile misses",
       .analysis = quiet(-47.6, -43.88, -38.2, -30),
       .target = -12,
       .ceiling = -1,
       .mode = PD,
       .path = PcmRewrite,
       .neutralize = true,
       .requested = -12 - -43.88,
       .achievable = 29,
       .applied = 29,
       .shortfall_db = -12 - -43.88 - 29,
       .predicted = -1,
       .re_encoding = false,
       .warnings = {shortfall("2.9", "-1.0")}},
      {.name = "a quiet track left below the floor keeps its integrated loudness",
       .analysis = quiet(-47.6, -43.88, -38.2, -3),
       .target = -12,
       .ceiling = -1,
       .mode = PD,
       .path = PcmRewrite,
       .neutralize = true,
       .requested = -12 - -47.6,
       .achievable = 2,
       .applied = 2,
       .shortfall_db = -12 - -47.6 - 2,
       .predicted = -1,
       .re_encoding = false,
       .warnings = {shortfall("33.6", "-1.0")}},
      {.name = "no loudness and no peak",
       .analysis = analysis(std::nullopt, std::nullopt, std::nullopt),
       .target = -10,
       .ceiling = -1,
       .mode = PD,
       .path = PcmRewrite,
       .neutralize = true,
       .requested = 60,
       .achievable = -1,
       .applied = -1,
       .shortfall_db = 61,
       .predicted = -1,
       .re_encoding = false,
       .warnings = {shortfall("61.0", "-1.0")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row uses an .mp3 destination, yet selected_path must come back as the row gives it,
    // including PcmRewrite and LosslessReencode.
    auto plan = build_processing_plan("file_0123456789ab", c.analysis, c.target, c.ceiling, c.mode,
                                      c.path, "/out/track.mp3", c.neutralize, !c.neutralize);
    ASSERT_THAT(plan, test_support::IsOk());
    // The 1e-12 tolerance absorbs rounding in rows written as differences such as -10 - -14.514.
    EXPECT_NEAR(plan->requested_gain_db, c.requested, 1e-12);
    EXPECT_NEAR(plan->gain_achievable_without_limiting_db, c.achievable, 1e-12);
    EXPECT_NEAR(plan->applied_gain_db, c.applied, 1e-12);
    EXPECT_NEAR(plan->shortfall_db, c.shortfall_db, 1e-12);
    EXPECT_NEAR(plan->predicted_output_true_peak_dbtp, c.predicted, 1e-12);
    EXPECT_EQ(plan->re_encoding_required, c.re_encoding);
    EXPECT_EQ(plan->warnings, c.warnings);
    // Identity, destination, target, ceiling, mode, path and both flags must come back in the plan
    // unchanged.
    EXPECT_EQ(plan->source_file_id, "file_0123456789ab");
    EXPECT_EQ(plan->destination_path, "/out/track.mp3");
    EXPECT_EQ(plan->target_lufs, c.target);
    EXPECT_EQ(plan->true_peak_ceiling_dbtp, c.ceiling);
    EXPECT_EQ(plan->mode, c.mode);
    EXPECT_EQ(plan->selected_path, c.path);
    EXPECT_EQ(plan->neutralize_replaygain, c.neutralize);
    EXPECT_EQ(plan->allow_frame_gain, !c.neutralize);
  }
}

// Compared with EXPECT_EQ, not NEAR: 6 dB requested at a 0 ceiling with peak -20 must become
// exactly three whole steps, so that dividing by MP3_GAIN_STEP_DB and rounding gives 3.
TEST(PlanRules, QuantisedGainIsExactlyWholeSteps) {
  auto plan = build_processing_plan("f", analysis(-16, std::nullopt, -20), -10, 0,
                                    ProcessingMode::PreserveDynamics,
                                    ProcessingPath::LossyFrameGain, "/o.mp3", false, true);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->applied_gain_db, 3.0 * 1.5051499783);
  EXPECT_EQ(std::round(plan->applied_gain_db / media_io::MP3_GAIN_STEP_DB), 3.0);
}

// A missing peak leaves the ceiling as the allowance, but a NaN peak leaves the requested 6 dB as
// the achievable gain. Nothing is cut and no shortfall is reported.
TEST(PlanRules, PeakThatIsNotANumberLeavesTheRequestedGain) {
  auto plan = build_processing_plan("f", analysis(-16, std::nullopt, kNaN), -10, -1,
                                    ProcessingMode::PreserveDynamics, ProcessingPath::PcmRewrite,
                                    "/o.wav", false, true);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->gain_achievable_without_limiting_db, 6.0);
  EXPECT_EQ(plan->applied_gain_db, 6.0);
  EXPECT_EQ(plan->shortfall_db, 0.0);
}

}  // namespace
}  // namespace corvantis::processor

/*
 * Checks build_output_verification, which turns a processing plan and the results gathered after
 * rendering into the output's verification record. Each case starts from a plan and results that
 * pass every check together, changes a few fields through its adjust function, and then compares
 * each check's status, the overall verdict and the full warnings list, in order. The loop also
 * confirms which fields are copied straight from the results and which stay fixed whatever was
 * measured. A second test shows that the method name and the re-encode note follow what was
 * written rather than the planned path.
 */
#include "verification_report.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/processor/process_track.hpp"

namespace corvantis::processor::detail {
namespace {

using audio_core::CheckStatus;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using audio_core::ProcessingPlan;
using audio_core::VerificationStatus;
using media_io::TagComparison;

// The plan every case adjusts: target -14 LUFS, ceiling -1 dBTP, PCM rewrite. Mode, gains and
// shortfall keep their defaults unless a case sets them.
ProcessingPlan base_plan() {
  ProcessingPlan plan;
  plan.target_lufs = -14.0;
  plan.true_peak_ceiling_dbtp = -1.0;
  plan.selected_path = ProcessingPath::PcmRewrite;
  return plan;
}

// Results that pass every check against base_plan. The representative level sits exactly on
// target, the true peak of -1.2 is under the -1.0 ceiling, and the frame counts are equal. The
// integrated -14.3 differs from the representative -14.0, yet the expected difference is 0.0, so
// the deviation is taken from the representative level.
GatheredResults base_results() {
  GatheredResults gathered;
  gathered.source_fingerprint = std::string(64, 'a');
  gathered.output_fingerprint = std::string(64, 'b');
  gathered.output_analysis.integrated_lufs = -14.3;
  gathered.output_analysis.representative_dj_lufs = -14.0;
  gathered.output_analysis.sample_peak_dbfs = -1.6;
  gathered.output_analysis.true_peak_dbtp = -1.2;
  gathered.source_frames = 44100;
  gathered.output_frames = 44100;
  return gathered;
}

TEST(OutputVerificationReport, ChecksAndWarningsFollowWhatWasMeasured) {
  struct Case {
    const char* name;
    // A captureless lambda in each case, so it converts to this plain function pointer; it edits
    // the base plan and results in place.
    void (*adjust)(ProcessingPlan&, GatheredResults&);
    // Representative level minus target, e.g. -14.7 - (-14.0) = -0.7. It is compared exactly, and
    // in doubles that subtraction is not exactly -0.7, so the record must hold a rounded value;
    // -14.996 being reported as -1.0 shows the same rounding.
    std::optional<double> target_difference_db;
    CheckStatus deviation;
    CheckStatus frames;
    CheckStatus tags;
    bool metadata_verified;
    // Across these cases no failed check turns the verdict to failed: a failed deviation or tag
    // check still leaves PassedWithWarnings.
    VerificationStatus status;
    // Compared as a whole vector, so the order of the warnings is part of what is checked.
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {.name = "all checks pass",
       .adjust = [](ProcessingPlan&, GatheredResults&) {},
       .target_difference_db = 0.0,
       .deviation = CheckStatus::Passed,
       .frames = CheckStatus::Passed,
       .tags = CheckStatus::Passed,
       .metadata_verified = true,
       .status = VerificationStatus::Passed,
       .warnings = {}},
      {.name = "0.7 dB below target",
       .adjust = [](ProcessingPlan&,
                    GatheredResults& g) { g.output_analysis.representative_dj_lufs = -14.7; },
       .target_difference_db = -0.7,
       .deviation = CheckStatus::PassedWithWarnings,
       .frames = CheckStatus::Passed,
       .tags = CheckStatus::Passed,
       .metadata_verified = true,
       .status = VerificationStatus::PassedWithWarnings,
       .warnings = {"Output loudness deviation of -0.70 dB from target -14.0 LUFS"}},
      {.name = "1.2 dB above target",
       .adjust = [](ProcessingPlan&,
                    GatheredResults& g) { g.output_analysis.representative_dj_lufs = -12.8; },
       .target_difference_db = 1.2,
       .deviation = CheckStatus::Failed,
       .frames = CheckStatus::Passed,
       .tags = CheckStatus::Passed,
       .metadata_verified = true,
       .status = VerificationStatus::PassedWithWarnings,
       .warnings = {"Output loudness deviation of +1.20 dB from target -14.0 LUFS"}},
      {.name = "exactly 0.5 dB away passes",
       .adjust =
           [](ProcessingPlan& p, GatheredResults& g) {
             // Exactly 0.5 dB from a different target still counts as Passed with no warning, so
             // that bound is inclusive. Against the cases around it, 0.7 and 1.0 dB give a warning
             // and 1.2 and 3.0 dB give Failed.
             p.target_lufs = -8.0;
             g.output_analysis.representative_dj_lufs = -8.5;
           },
       .target_difference_db = -0.5,
       .deviation = CheckStatus::Passed,
       .frames = CheckStatus::Passed,
       .tags = CheckStatus::Passed,
       .metadata_verified = true,
       .status = VerificationStatus::Passed,
       .warnings = {}},
      {.name = "preserve-dynamics shortfall is a warning, not a failed verdict",
       .adjust =
           [](ProcessingPlan& p, GatheredResults& g) {
             // Only 5 of the 8 dB requested was applied, which leaves the level at -17.0, 3.0 dB
             // short. The expected warnings hold only the deviation line, with nothing separate
             // for the shortfall.
             p.mode = ProcessingMode::PreserveDynamics;
             p.requested_gain_db = 8.0;
             p.applied_gain_db = 5.0;
             p.shortfall_db = 3.0;
             g.output_analysis.representative_dj_lufs = -17.0;
           },
       .target_difference_db = -3.0,
       .deviation = CheckStatus::Failed,
       .frames = CheckStatus::Passed,
       .tags = CheckStatus::Passed,
       .metadata_verified = true,
       .status = VerificationStatus::PassedWithWarnings,
       .warnings = {"Output loudness deviation of -3.00 dB from target -14.0 LUFS"}},
      {.name = "output too short to measure",
       .adjust =
           [](ProcessingPlan&, GatheredResults& g) {
             // With no level measured, the record still gives a numeric difference and a Failed
             // deviation. The analysis warning comes before the deviation warning.
             g.output_analysis.integrated_lufs.reset();
             g.output_analysis.representative_dj_lufs.reset();
             g.output_analysis.warnings = {"INSUFFICIENT_AUDIO_DATA"};
           },
       .target_difference_db = -56.0,
       .deviation = CheckStatus::Failed,
       .frames = CheckStatus::Passed,
       .tags = CheckStatus::Passed,
       .metadata_verified = true,
       .status = VerificationStatus::PassedWithWarnings,
       .warnings = {"INSUFFICIENT_AUDIO_DATA",
                    "Output loudness deviation of -56.00 dB from target -14.0 LUFS"}},
      {.name = "inter-sample peaks alone",
       .adjust =
           [](ProcessingPlan&, GatheredResults& g) {
             // An analysis warning on its own makes the verdict PassedWithWarnings, even though
             // every check passed.
             g.output_analysis.warnings = {"INTER_SAMPLE_PEAKS_DETECTED"};
           },
       .target_difference_db = 0.0,
       .deviation = CheckStatus::Passed,
       .frames = CheckStatus::Passed,
       .tags = CheckStatus::Passed,
       .metadata_verified = true,
       .status = VerificationStatus::PassedWithWarnings,
       .warnings = {"INTER_SAMPLE_PEAKS_DETECTED"}},
      {.name = "source tags unreadable",
       .adjust =
           [](ProcessingPlan&, GatheredResults& g) {
             // A critical tag loss fails the tag check and clears metadata_verified. The
             // read-failure text is listed before the not-preserved warning.
             g.tag_comparison = TagComparison::CriticalLoss;
             g.tag_read_failure = "Source metadata read failed: Metadata parse error: bad";
           },
       .target_difference_db = 0.0,
       .deviation = CheckStatus::Passed,
       .frames = CheckStatus::Passed,
       .tags = CheckStatus::Failed,
       .metadata_verified = false,
       .status = VerificationStatus::PassedWithWarnings,
       .warnings = {"Source metadata read failed: Metadata parse error: bad",
                    "Source metadata tags were not preserved in the output file"}},
      {.name = "non-critical tags omitted",
       .adjust = [](ProcessingPlan&,
                    GatheredResults& g) { g.tag_comparison = TagComparison::NonCriticalOmissions; },
       .target_difference_db = 0.0,
       .deviation = CheckStatus::Passed,
       .frames = CheckStatus::Passed,
       .tags = CheckStatus::PassedWithWarnings,
       .metadata_verified = true,
       .status = VerificationStatus::PassedWithWarnings,
       .warnings = {"Some non-critical source metadata tags were omitted in the output file"}},
      {.name = "ReplayGain kept over a changed level",
       .adjust = [](ProcessingPlan&, GatheredResults& g) { g.replaygain_outdated = true; },
       .target_difference_db = 0.0,
       .deviation = CheckStatus::Passed,
       .frames = CheckStatus::Passed,
       .tags = CheckStatus::PassedWithWarnings,
       .metadata_verified = true,
       .status = VerificationStatus::PassedWithWarnings,
       .warnings = {"ReplayGain tags kept in the output file still describe the source's level, "
                    "not the output's"}},
      {.name = "every warning in its order",
       .adjust =
           [](ProcessingPlan& p, GatheredResults& g) {
             // A lossy path with lossy output written brings in the re-encode note, which lands
             // third in the asserted order. That order is analysis warnings, tag read failure,
             // re-encode note, limiter, render warnings, duration discrepancy, tag loss, and the
             // deviation last.
             p.selected_path = ProcessingPath::LossyReencode;
             g.written = media_io::OutputEncoding::Lossy;
             g.output_analysis.warnings = {"INTER_SAMPLE_PEAKS_DETECTED"};
             g.output_analysis.representative_dj_lufs = -14.996;
             g.tag_comparison = TagComparison::CriticalLoss;
             g.tag_read_failure = "Output metadata read failed: I/O error: gone";
             g.limiter_applied = true;
             // The 2.349 dB reduction is printed with one decimal, as 2.3.
             g.max_gain_reduction_db = 2.349;
             g.render_warnings = {"CODEC_OVERSHOOT_COMPENSATED:0.45dB"};
             // 45205 output frames against 44100 gives a frame check of PassedWithWarnings rather
             // than Failed, plus a warning naming both counts.
             g.output_frames = 45205;
           },
       .target_difference_db = -1.0,
       .deviation = CheckStatus::PassedWithWarnings,
       .frames = CheckStatus::PassedWithWarnings,
       .tags = CheckStatus::Failed,
       .metadata_verified = false,
       .status = VerificationStatus::PassedWithWarnings,
       .warnings = {"INTER_SAMPLE_PEAKS_DETECTED", "Output metadata read failed: I/O error: gone",
                    "Lossy audio format was re-encoded; original dynamics preserved.",
                    "True-peak lookahead limiter applied with max gain reduction of 2.3 dB",
                    "CODEC_OVERSHOOT_COMPENSATED:0.45dB",
                    "Sample duration discrepancy: source 44100 frames, output 45205 frames",
                    "Source metadata tags were not preserved in the output file",
                    "Output loudness deviation of -1.00 dB from target -14.0 LUFS"}},
      {.name = "frame gain replaces the re-encode note",
       .adjust =
           [](ProcessingPlan& p, GatheredResults& g) {
             // Frame gain actually applied swaps the re-encode note for the frame-gain note, even
             // though the output is lossy.
             p.selected_path = ProcessingPath::LossyFrameGain;
             g.frame_gain_applied = true;
           },
       .target_difference_db = 0.0,
       .deviation = CheckStatus::Passed,
       .frames = CheckStatus::Passed,
       .tags = CheckStatus::Passed,
       .metadata_verified = true,
       .status = VerificationStatus::PassedWithWarnings,
       .warnings = {"Lossless bitstream frame gain applied without re-encoding."}},
      {.name = "source frames not counted",
       .adjust = [](ProcessingPlan&, GatheredResults& g) { g.source_frames.reset(); },
       .target_difference_db = 0.0,
       .deviation = CheckStatus::Passed,
       .frames = CheckStatus::NotChecked,
       .tags = CheckStatus::Passed,
       .metadata_verified = true,
       .status = VerificationStatus::Passed,
       .warnings = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessingPlan plan = base_plan();
    GatheredResults gathered = base_results();
    c.adjust(plan, gathered);
    // A copy of the adjusted analysis, for the measured fields of the record to be compared
    // against.
    const auto analysis = gathered.output_analysis;
    const auto result = build_output_verification(plan, gathered);
    EXPECT_EQ(result.target_difference_db, c.target_difference_db);
    EXPECT_EQ(result.target_deviation_compliant, c.deviation);
    EXPECT_EQ(result.frame_count_match, c.frames);
    EXPECT_EQ(result.metadata_preservation, c.tags);
    EXPECT_EQ(result.metadata_verified, c.metadata_verified);
    EXPECT_EQ(result.verification_status, c.status);
    EXPECT_EQ(result.warnings, c.warnings);
    // What is copied or fixed whatever was measured.
    EXPECT_EQ(result.source_fingerprint, gathered.source_fingerprint);
    EXPECT_EQ(result.output_fingerprint, gathered.output_fingerprint);
    EXPECT_EQ(result.output_integrated_lufs, analysis.integrated_lufs);
    EXPECT_EQ(result.output_representative_dj_lufs, analysis.representative_dj_lufs);
    EXPECT_EQ(result.output_sample_peak_dbfs, analysis.sample_peak_dbfs);
    EXPECT_EQ(result.output_true_peak_dbtp, analysis.true_peak_dbtp);
    // When the source frames were not counted, the record reports 0 and the frame check is
    // NotChecked.
    EXPECT_EQ(result.sample_duration_source, gathered.source_frames.value_or(0));
    EXPECT_EQ(result.sample_duration_output, gathered.output_frames);
    // These hold in every case, including the one where the limiter ran and the one where the
    // frame counts differ.
    EXPECT_TRUE(result.peak_ceiling_compliant);
    EXPECT_FALSE(result.sample_alignment_match);
    EXPECT_EQ(result.output_decodable, CheckStatus::Passed);
    EXPECT_EQ(result.timing_alignment, CheckStatus::NotChecked);
    EXPECT_EQ(result.true_peak_compliant, CheckStatus::Passed);
    // The same string that processor_version returns at the end of the next test.
    EXPECT_EQ(result.engine_version, "corvantis-processor 1.4.1");
  }
}

// The method name in these cases: frame gain applied gives LosslessMp3FrameGain; otherwise a
// limiter gives PcmGainWithTruePeakLimiter; otherwise the name follows the written encoding: Pcm
// gives PcmConstantGain, Lossless gives LosslessReencode and Lossy gives LossyReencode.
TEST(OutputVerificationReport, MethodNamesWhatWasDone) {
  using media_io::OutputEncoding;
  struct Case {
    ProcessingPath path;
    OutputEncoding written;
    bool frame_gain;
    bool limiter;
    const char* method;
    // Whether the re-encode note appears. In these cases it does exactly when lossy output was
    // written without frame gain, whatever the path.
    bool reencode_noted;
  };
  const Case cases[] = {
      {ProcessingPath::LossyFrameGain, OutputEncoding::Lossy, true, false, "LosslessMp3FrameGain",
       false},
      {ProcessingPath::PcmRewrite, OutputEncoding::Pcm, false, true, "PcmGainWithTruePeakLimiter",
       false},
      {ProcessingPath::LossyReencode, OutputEncoding::Lossy, false, true,
       "PcmGainWithTruePeakLimiter", true},
      {ProcessingPath::PcmRewrite, OutputEncoding::Pcm, false, false, "PcmConstantGain", false},
      {ProcessingPath::LosslessReencode, OutputEncoding::Lossless, false, false, "LosslessReencode",
       false},
      {ProcessingPath::LossyReencode, OutputEncoding::Lossy, false, false, "LossyReencode", true},
      // What was written is told, not what the plan foresaw: a frame-gain plan for a file named
      // .mp3 that held no MPEG audio stream, re-encoded.
      {ProcessingPath::LossyFrameGain, OutputEncoding::Lossy, false, false, "LossyReencode", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    ProcessingPlan plan = base_plan();
    plan.selected_path = c.path;
    GatheredResults gathered = base_results();
    gathered.written = c.written;
    gathered.frame_gain_applied = c.frame_gain;
    gathered.limiter_applied = c.limiter;
    const auto record = build_output_verification(plan, gathered);
    EXPECT_EQ(record.actual_processing_method, c.method);
    // Searches for the exact sentence, so any change to its wording breaks this check.
    const bool noted =
        std::find(record.warnings.begin(), record.warnings.end(),
                  "Lossy audio format was re-encoded; original dynamics preserved.") !=
        record.warnings.end();
    EXPECT_EQ(noted, c.reencode_noted);
  }
  EXPECT_EQ(processor_version(), "corvantis-processor 1.4.1");
}

}  // namespace
}  // namespace corvantis::processor::detail

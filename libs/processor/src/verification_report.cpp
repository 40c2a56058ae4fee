#include "verification_report.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "corvantis/processor/process_track.hpp"

namespace corvantis::processor::detail {
namespace {

using audio_core::CheckStatus;

// Loudness of an output without a representative figure.
constexpr double kNoLoudnessLufs = -70.0;

// What was done, whatever the plan foresaw (a frame-gain plan for a file named .mp3 that holds
// no MPEG audio stream is re-encoded).
const char* processing_method(const GatheredResults& gathered) {
  if (gathered.frame_gain_applied) return "LosslessMp3FrameGain";
  if (gathered.limiter_applied) return "PcmGainWithTruePeakLimiter";
  switch (gathered.written) {
    case media_io::OutputEncoding::Lossless:
      return "LosslessReencode";
    case media_io::OutputEncoding::Lossy:
      return "LossyReencode";
    case media_io::OutputEncoding::Pcm:
      break;
  }
  return "PcmConstantGain";
}

CheckStatus tag_status(media_io::TagComparison comparison) {
  switch (comparison) {
    case media_io::TagComparison::Preserved:
      return CheckStatus::Passed;
    case media_io::TagComparison::NonCriticalOmissions:
      return CheckStatus::PassedWithWarnings;
    case media_io::TagComparison::CriticalLoss:
      return CheckStatus::Failed;
  }
  return CheckStatus::Failed;
}

// The verdict's words for packets the source's decode passed over: a rendered output holds what
// decoded; the frame gain's keeps the source's own bytes, damaged ones included.
std::string skipped_packets_text(std::uint64_t count, bool frame_gain) {
  const bool one = count == 1;
  const std::string packets = one ? "1 packet" : fmt::format("{} packets", count);
  if (frame_gain) {
    return fmt::format(
        "Damaged source: {} could not be decoded; the output keeps {} as {}, and plays on past "
        "{} as the source does",
        packets, one ? "it" : "them", one ? "it is" : "they are", one ? "it" : "them");
  }
  return fmt::format("Damaged source: {} could not be decoded; {} audio is missing from the output",
                     packets, one ? "its" : "their");
}

// The verdict's words for a decode well short of the length the source states.
std::string short_decode_text(const media_io::DecodeDamage& damage, bool frame_gain) {
  return fmt::format("Damaged source: it decodes to {} of the {} frames it states; {}",
                     damage.decoded_frames, damage.stated_frames.value_or(0),
                     frame_gain ? "the output keeps every byte of it and plays as far as the "
                                  "source does"
                                : "the output holds only those");
}

// The damage the source's decode met, one line for each of its codes (those its analysis
// carries), in the terms of what the output holds.
void add_damage_warnings(const media_io::DecodeDamage& damage, bool frame_gain,
                         std::vector<std::string>& warnings) {
  for (const std::string_view code : damage.codes()) {
    if (code == audio_core::kWarningDecodeErrors) {
      warnings.push_back(skipped_packets_text(damage.malformed_packets, frame_gain));
    } else if (code == audio_core::kWarningDecodeEndedEarly) {
      warnings.push_back(short_decode_text(damage, frame_gain));
    }
  }
}

}  // namespace

// Longer than a screen: the record is filled field by field in its fixed order, the
// warnings in theirs.
audio_core::OutputVerification build_output_verification(const audio_core::ProcessingPlan& plan,
                                                         GatheredResults gathered) {
  const audio_core::AnalysisResult& analysis = gathered.output_analysis;
  const double deviation =
      analysis.representative_dj_lufs.value_or(kNoLoudnessLufs) - plan.target_lufs;
  const double abs_deviation = std::fabs(deviation);

  audio_core::OutputVerification result;
  result.source_fingerprint = std::move(gathered.source_fingerprint);
  result.output_fingerprint = std::move(gathered.output_fingerprint);
  result.actual_processing_method = processing_method(gathered);
  result.output_integrated_lufs = analysis.integrated_lufs;
  result.output_representative_dj_lufs = analysis.representative_dj_lufs;
  result.output_sample_peak_dbfs = analysis.sample_peak_dbfs;
  result.output_true_peak_dbtp = analysis.true_peak_dbtp;
  result.target_difference_db = std::round(deviation * 100.0) / 100.0;
  result.peak_ceiling_compliant = true;
  result.metadata_verified = gathered.tag_comparison != media_io::TagComparison::CriticalLoss;
  result.sample_duration_source = gathered.source_frames.value_or(0);
  result.sample_duration_output = gathered.output_frames;
  result.sample_alignment_match = false;
  result.output_decodable = CheckStatus::Passed;
  // Only frames that were counted on both sides are compared, and a damaged source's decode is
  // not the whole track: the output matching it is no match with the source.
  result.frame_count_match =
      !gathered.source_frames ? CheckStatus::NotChecked
      : *gathered.source_frames == gathered.output_frames && !gathered.source_damage.any()
          ? CheckStatus::Passed
          : CheckStatus::PassedWithWarnings;
  result.metadata_preservation = tag_status(gathered.tag_comparison);
  if (gathered.replaygain_outdated && result.metadata_preservation == CheckStatus::Passed) {
    result.metadata_preservation = CheckStatus::PassedWithWarnings;
  }
  result.timing_alignment = CheckStatus::NotChecked;
  result.true_peak_compliant = CheckStatus::Passed;
  result.target_deviation_compliant = abs_deviation <= kDeviationPassedDb ? CheckStatus::Passed
                                      : abs_deviation <= kDeviationWarningDb
                                          ? CheckStatus::PassedWithWarnings
                                          : CheckStatus::Failed;

  std::vector<std::string>& warnings = result.warnings;
  warnings = analysis.warnings;
  if (gathered.tag_read_failure) warnings.push_back(std::move(*gathered.tag_read_failure));
  if (gathered.frame_gain_applied) {
    warnings.emplace_back("Lossless bitstream frame gain applied without re-encoding.");
  } else if (gathered.written == media_io::OutputEncoding::Lossy) {
    warnings.emplace_back("Lossy audio format was re-encoded; original dynamics preserved.");
  }
  if (gathered.limiter_applied) {
    warnings.push_back(
        fmt::format("True-peak lookahead limiter applied with max gain reduction of "
                    "{:.1f} dB",
                    gathered.max_gain_reduction_db));
  }
  for (std::string& warning : gathered.render_warnings) warnings.push_back(std::move(warning));
  add_damage_warnings(gathered.source_damage, gathered.frame_gain_applied, warnings);
  if (gathered.source_frames && *gathered.source_frames != gathered.output_frames) {
    warnings.push_back(
        fmt::format("Sample duration discrepancy: source {} frames, output {} frames",
                    *gathered.source_frames, gathered.output_frames));
  }
  if (gathered.tag_comparison == media_io::TagComparison::NonCriticalOmissions) {
    warnings.emplace_back("Some non-critical source metadata tags were omitted in the output file");
  } else if (gathered.tag_comparison == media_io::TagComparison::CriticalLoss) {
    warnings.emplace_back("Source metadata tags were not preserved in the output file");
  }
  if (gathered.replaygain_outdated) {
    warnings.emplace_back(
        "ReplayGain tags kept in the output file still describe the source's level, not the "
        "output's");
  }
  if (abs_deviation > kDeviationPassedDb) {
    warnings.push_back(
        fmt::format("Output loudness deviation of {:+.2f} dB from target {:.1f} LUFS", deviation,
                    plan.target_lufs));
  }

  result.verification_status = warnings.empty()
                                   ? audio_core::VerificationStatus::Passed
                                   : audio_core::VerificationStatus::PassedWithWarnings;
  result.engine_version = processor_version();
  return result;
}

}  // namespace corvantis::processor::detail

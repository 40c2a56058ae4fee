#include "corvantis/processor/plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "corvantis/analyzer/loudness_meter.hpp"
#include "corvantis/audio_core/text.hpp"
#include "corvantis/media_io/mp3_gain.hpp"
#include "corvantis/media_io/output_format.hpp"

namespace corvantis::processor {

namespace {

using audio_core::ProcessingMode;
using audio_core::ProcessingPath;

// Loudness and true peak assumed for an analysis without those figures.
constexpr double kUnknownLoudnessLufs = -70.0;
constexpr double kUnknownTruePeakDbtp = 0.0;
// Part of a step by which a quantised frame gain may exceed the achievable gain.
constexpr double kStepAllowance = 0.001;
// A shortfall above this (strictly) is reported.
constexpr double kShortfallWarningDb = 0.05;

// The smaller of two numbers, ignoring a NaN when the other is a number.
double smaller(double a, double b) {
  if (std::isnan(b)) return a;
  if (std::isnan(a)) return b;
  return std::min(a, b);
}

}  // namespace

std::string format_plain_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The longest fixed form of a double (the smallest subnormal) is 326 characters.
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string PlanError::to_string() const {
  switch (kind_) {
    case Kind::TargetOutOfRange:
      return fmt::format("Target loudness {} LUFS out of acceptable range [-30.0, 0.0]",
                         format_plain_number(value_));
    case Kind::CeilingOutOfRange:
      return fmt::format("True peak ceiling {} dBTP out of acceptable range [-10.0, 0.0]",
                         format_plain_number(value_));
    case Kind::InvalidValue:
      return "Invalid numerical value: " + text_;
  }
  return text_;
}

ProcessingPath processing_path_of(const media_io::OutputFormat& format, ProcessingMode mode,
                                  bool allow_frame_gain) {
  switch (format.encoding) {
    case media_io::OutputEncoding::Pcm:
      return ProcessingPath::PcmRewrite;
    case media_io::OutputEncoding::Lossless:
      return ProcessingPath::LosslessReencode;
    case media_io::OutputEncoding::Lossy:
      break;
  }
  return format.frame_gain_possible && mode == ProcessingMode::PreserveDynamics && allow_frame_gain
             ? ProcessingPath::LossyFrameGain
             : ProcessingPath::LossyReencode;
}

ProcessingPath select_processing_path(std::string_view container, std::string_view codec,
                                      ProcessingMode mode, bool allow_frame_gain) {
  const std::string extension = audio_core::ascii_lowercase(container);
  media_io::TrackInfo named;
  named.codec = audio_core::ascii_lowercase(codec);
  named.container = media_io::container_kind_named_by(extension);
  return processing_path_of(media_io::output_format(named, extension), mode, allow_frame_gain);
}

namespace {

// The gains of a plan, its predicted true peak and the warnings they bring, in their order.
struct PlannedGains {
  double requested = 0.0;
  double achievable = 0.0;
  double applied = 0.0;
  double shortfall = 0.0;
  double predicted_peak = 0.0;
  std::vector<std::string> warnings;
};

// The gains that take a source of representative loudness `loudness` and true peak `peak` to
// the target within the ceiling, in the mode, along the path.
PlannedGains plan_gains(double loudness, double peak, double target, double ceiling,
                        ProcessingMode mode, ProcessingPath path) {
  PlannedGains g;
  g.requested = target - loudness;
  const double headroom = ceiling - peak;
  g.achievable = smaller(g.requested, headroom);
  if (mode == ProcessingMode::MatchTarget) {
    g.applied = g.requested;
    if (g.requested > headroom) {
      g.warnings.emplace_back("Limiter engaged to enforce true-peak ceiling");
      g.predicted_peak = ceiling;
    } else {
      g.predicted_peak = peak + g.requested;
    }
    return g;
  }
  if (path == ProcessingPath::LossyFrameGain) {
    const double steps = std::floor(g.achievable / media_io::MP3_GAIN_STEP_DB + kStepAllowance);
    g.applied = steps * media_io::MP3_GAIN_STEP_DB;
    g.warnings.push_back(fmt::format(
        "Lossless bitstream frame gain: quantized to {} steps ({:+.2f} dB) without re-encoding",
        format_plain_number(steps), g.applied));
  } else {
    g.applied = g.achievable;
  }
  const double missing = g.requested - g.applied;
  g.shortfall = missing > 0.0 ? missing : 0.0;
  if (g.shortfall > kShortfallWarningDb) {
    g.warnings.push_back(
        fmt::format("Loudness target shortfall of {:.1f} dB to avoid exceeding {:.1f} dBTP ceiling",
                    g.shortfall, ceiling));
  }
  g.predicted_peak = peak + g.applied;
  return g;
}

// A track whose short-term values all lie at or below the floor has the integrated loudness as
// its representative one; a gain that lifts its loudest value above the floor gives the output
// a representative loudness of its own, the percentile of its gained short-term values. The
// plan works from that percentile (which the analysis carries unfloored) wherever its gain
// lifts the track so far, and from the representative loudness otherwise.
PlannedGains plan_gains_for(const audio_core::AnalysisResult& analysis, double target,
                            double ceiling, ProcessingMode mode, ProcessingPath path) {
  const double loudness = analysis.representative_dj_lufs.value_or(
      analysis.integrated_lufs.value_or(kUnknownLoudnessLufs));
  const double peak = analysis.true_peak_dbtp.value_or(kUnknownTruePeakDbtp);
  const auto& unfloored = analysis.short_term_percentile_unfloored_lufs;
  const auto& loudest = analysis.short_term_max_lufs;
  if (unfloored && loudest) {
    PlannedGains lifted = plan_gains(*unfloored, peak, target, ceiling, mode, path);
    if (*loudest + lifted.applied > analyzer::kPercentileFloorLufs) return lifted;
  }
  return plan_gains(loudness, peak, target, ceiling, mode, path);
}

}  // namespace

tl::expected<audio_core::ProcessingPlan, PlanError> build_processing_plan(
    std::string source_file_id, const audio_core::AnalysisResult& analysis, double target_lufs,
    double true_peak_ceiling_dbtp, ProcessingMode mode, ProcessingPath path,
    std::string destination_path, bool neutralize_replaygain, bool allow_frame_gain) {
  const double target = target_lufs;
  const double ceiling = true_peak_ceiling_dbtp;
  if (!(target >= kMinTargetLufs && target <= kMaxTargetLufs)) {
    return tl::make_unexpected(PlanError::target_out_of_range(target));
  }
  if (!(ceiling >= kMinCeilingDbtp && ceiling <= kMaxCeilingDbtp)) {
    return tl::make_unexpected(PlanError::ceiling_out_of_range(ceiling));
  }
  PlannedGains gains = plan_gains_for(analysis, target, ceiling, mode, path);
  std::vector<std::string> warnings = std::move(gains.warnings);

  bool re_encoding = false;
  switch (path) {
    case ProcessingPath::PcmRewrite:
      break;
    case ProcessingPath::LosslessReencode:
      re_encoding = true;
      break;
    case ProcessingPath::LossyReencode:
      re_encoding = true;
      warnings.emplace_back(
          "Lossy audio format will be re-encoded; potential generation loss disclosed");
      break;
    case ProcessingPath::LossyFrameGain:
      // The frame gain removes the ReplayGain items itself where they are neutralised.
      break;
  }

  audio_core::ProcessingPlan plan;
  plan.source_file_id = std::move(source_file_id);
  plan.target_lufs = target;
  plan.true_peak_ceiling_dbtp = ceiling;
  plan.mode = mode;
  plan.requested_gain_db = gains.requested;
  plan.gain_achievable_without_limiting_db = gains.achievable;
  plan.applied_gain_db = gains.applied;
  plan.shortfall_db = gains.shortfall;
  plan.selected_path = path;
  plan.re_encoding_required = re_encoding;
  plan.destination_path = std::move(destination_path);
  plan.predicted_output_true_peak_dbtp = gains.predicted_peak;
  plan.warnings = std::move(warnings);
  plan.neutralize_replaygain = neutralize_replaygain;
  plan.allow_frame_gain = allow_frame_gain;
  return plan;
}

}  // namespace corvantis::processor

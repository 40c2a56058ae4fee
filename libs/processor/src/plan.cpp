#include "corvantis/processor/plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "corvantis/audio_core/text.hpp"
#include "corvantis/media_io/mp3_gain.hpp"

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

ProcessingPath processing_path_for_extension(std::string_view container, ProcessingMode mode,
                                             bool allow_frame_gain) {
  const std::string name = audio_core::ascii_lowercase(container);
  if (name == "wav" || name == "aif" || name == "aiff") return ProcessingPath::PcmRewrite;
  if (name == "flac") return ProcessingPath::LosslessReencode;
  if (name == "mp3") {
    return mode == ProcessingMode::PreserveDynamics && allow_frame_gain
               ? ProcessingPath::LossyFrameGain
               : ProcessingPath::LossyReencode;
  }
  return ProcessingPath::LossyReencode;
}

ProcessingPath select_processing_path(std::string_view container, std::string_view codec,
                                      ProcessingMode mode, bool allow_frame_gain) {
  const std::string name = audio_core::ascii_lowercase(codec);
  if (name == "alac" || name == "flac") return ProcessingPath::LosslessReencode;
  if (name.starts_with("pcm_")) return ProcessingPath::PcmRewrite;
  const bool other_codec = !name.empty() && name != "mp3" && name != "unknown";
  if (other_codec && audio_core::ascii_lowercase(container) == "mp3") {
    return ProcessingPath::LossyReencode;
  }
  return processing_path_for_extension(container, mode, allow_frame_gain);
}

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

  const double loudness = analysis.representative_dj_lufs.value_or(
      analysis.integrated_lufs.value_or(kUnknownLoudnessLufs));
  const double peak = analysis.true_peak_dbtp.value_or(kUnknownTruePeakDbtp);
  const double requested = target - loudness;
  const double headroom = ceiling - peak;
  const double achievable = smaller(requested, headroom);

  std::vector<std::string> warnings;
  double applied = 0.0;
  double shortfall = 0.0;
  double predicted_peak = 0.0;
  if (mode == ProcessingMode::MatchTarget) {
    applied = requested;
    if (requested > headroom) {
      warnings.emplace_back("Limiter engaged to enforce true-peak ceiling");
      predicted_peak = ceiling;
    } else {
      predicted_peak = peak + requested;
    }
  } else {
    if (path == ProcessingPath::LossyFrameGain) {
      const double steps = std::floor(achievable / media_io::MP3_GAIN_STEP_DB + kStepAllowance);
      applied = steps * media_io::MP3_GAIN_STEP_DB;
      warnings.push_back(fmt::format(
          "Lossless bitstream frame gain: quantized to {} steps ({:+.2f} dB) without re-encoding",
          format_plain_number(steps), applied));
    } else {
      applied = achievable;
    }
    const double missing = requested - applied;
    shortfall = missing > 0.0 ? missing : 0.0;
    if (shortfall > kShortfallWarningDb) {
      warnings.push_back(fmt::format(
          "Loudness target shortfall of {:.1f} dB to avoid exceeding {:.1f} dBTP ceiling",
          shortfall, ceiling));
    }
    predicted_peak = peak + applied;
  }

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
      if (neutralize_replaygain) {
        warnings.emplace_back(
            "Lossless bitstream frame gain preserves existing tags; ReplayGain tag "
            "neutralization not supported on this path without re-encoding.");
      }
      break;
  }

  audio_core::ProcessingPlan plan;
  plan.source_file_id = std::move(source_file_id);
  plan.target_lufs = target;
  plan.true_peak_ceiling_dbtp = ceiling;
  plan.mode = mode;
  plan.requested_gain_db = requested;
  plan.gain_achievable_without_limiting_db = achievable;
  plan.applied_gain_db = applied;
  plan.shortfall_db = shortfall;
  plan.selected_path = path;
  plan.re_encoding_required = re_encoding;
  plan.destination_path = std::move(destination_path);
  plan.predicted_output_true_peak_dbtp = predicted_peak;
  plan.warnings = std::move(warnings);
  plan.neutralize_replaygain = neutralize_replaygain;
  plan.allow_frame_gain = allow_frame_gain;
  return plan;
}

}  // namespace corvantis::processor

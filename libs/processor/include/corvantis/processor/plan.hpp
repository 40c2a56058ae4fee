#pragma once

// The plan rules: which processing path a track takes and what gain it gets,
// decided before anything is rendered. Pure functions of their inputs.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/media_io/output_format.hpp"

namespace corvantis::processor {

inline constexpr double kMinTargetLufs = -30.0;
inline constexpr double kMaxTargetLufs = 0.0;
inline constexpr double kMinCeilingDbtp = -10.0;
inline constexpr double kMaxCeilingDbtp = 0.0;

// The error of the plan rules.
class PlanError {
 public:
  enum class Kind { TargetOutOfRange, CeilingOutOfRange, InvalidValue };

  static PlanError target_out_of_range(double target_lufs) {
    return {Kind::TargetOutOfRange, target_lufs, {}};
  }
  static PlanError ceiling_out_of_range(double ceiling_dbtp) {
    return {Kind::CeilingOutOfRange, ceiling_dbtp, {}};
  }
  static PlanError invalid_value(std::string text) {
    return {Kind::InvalidValue, 0.0, std::move(text)};
  }

  Kind kind() const { return kind_; }
  // The rejected number of the two range errors.
  double value() const { return value_; }
  // The text of `InvalidValue`.
  const std::string& text() const { return text_; }
  // The display text, e.g. "Target loudness -31 LUFS out of acceptable range [-30.0, 0.0]".
  std::string to_string() const;

 private:
  PlanError(Kind kind, double value, std::string text)
      : kind_(kind), value_(value), text_(std::move(text)) {}

  Kind kind_;
  double value_;
  std::string text_;
};

// A number as the shortest decimal text that reads back to the same value, never
// in exponent form, whole numbers without a decimal point: -31, -30.5, 0.0001;
// "NaN", "inf" and "-inf" for the non-finite values.
std::string format_plain_number(double value);

// The path that writes a copy in `format` (see media_io::output_format): PCM is rewritten, a
// lossless codec re-encoded without loss, a lossy one re-encoded, or, for an MP3 whose frames
// can be copied, given the frame gain in PreserveDynamics where it is allowed.
audio_core::ProcessingPath processing_path_of(const media_io::OutputFormat& format,
                                              audio_core::ProcessingMode mode,
                                              bool allow_frame_gain);

// The path of a source known by its name's extension (`container`) and its codec (any letter
// case), before it is opened: the path of the format media_io::output_format writes it in, the
// container taken to be what the extension names. What the file turns out to be decides the
// format and the branch when it is processed; the codec and the extension alone decide whether
// that is PCM, lossless or lossy, so the path agrees with it, but for the frame gain of a file
// named .mp3 that turns out to be no MPEG audio stream, which is then re-encoded.
audio_core::ProcessingPath select_processing_path(std::string_view container,
                                                  std::string_view codec,
                                                  audio_core::ProcessingMode mode,
                                                  bool allow_frame_gain);

// Plans one track: checks the target (-30..0 LUFS) and the ceiling (-10..0 dBTP),
// computes the requested, achievable and applied gains, the shortfall and the
// predicted true peak, and adds the warnings in their fixed order.
tl::expected<audio_core::ProcessingPlan, PlanError> build_processing_plan(
    std::string source_file_id, const audio_core::AnalysisResult& analysis, double target_lufs,
    double true_peak_ceiling_dbtp, audio_core::ProcessingMode mode, audio_core::ProcessingPath path,
    std::string destination_path, bool neutralize_replaygain, bool allow_frame_gain);

}  // namespace corvantis::processor

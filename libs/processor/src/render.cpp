#include "corvantis/processor/render.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/processor/limiter.hpp"
#include "limiter_kernels.hpp"
#include "measure_output.hpp"
#include "pass_output.hpp"
#include "render_passes.hpp"
#include "running_encode.hpp"
#include "written_flac.hpp"
#include "written_wav.hpp"

namespace corvantis::processor {
namespace {

double measured_true_peak(const analyzer::CountedAnalysis& measured) {
  return measured.analysis.true_peak_dbtp.value_or(std::numeric_limits<double>::quiet_NaN());
}

// Renders a compensation pass into `rendered` (its previous samples dropped, its memory kept:
// every pass starts again from the caller's samples, and at most one rendered buffer lives
// beside them), `compensation_db` quieter than the first: limited to a ceiling that much lower
// under MatchTarget, else attenuated. The limiter's figures replace `outcome`'s.
Result<void> render_compensated(const audio_core::ProcessingPlan& plan,
                                std::span<const float> samples, std::uint16_t channels,
                                std::uint32_t sample_rate, double compensation_db,
                                const std::atomic<bool>* cancel, std::vector<float>& rendered,
                                RenderOutcome& outcome) {
  rendered.clear();
  if (plan.mode == audio_core::ProcessingMode::MatchTarget) {
    TruePeakLimiter limiter =
        limiter_settings(plan.true_peak_ceiling_dbtp - compensation_db, channels, sample_rate);
    if (auto limited = apply_true_peak_limiter(limiter, samples, rendered, cancel); !limited) {
      return tl::make_unexpected(std::move(limited.error()));
    }
    outcome.limiter_applied = limiter.limited_frames > 0;
    outcome.max_gain_reduction_db =
        limiter.limited_frames > 0 ? limiter.max_gain_reduction_db : 0.0;
    return {};
  }
  const float attenuation = static_cast<float>(std::pow(10.0, -compensation_db / 20.0));
  rendered.reserve(samples.size());
  std::transform(samples.begin(), samples.end(), std::back_inserter(rendered),
                 [attenuation](float sample) { return sample * attenuation; });
  return {};
}

// The error of an output still too loud once the compensation passes gave up, saying why.
ProcessorError compensation_failure_error(double peak, double ceiling, int passes,
                                          double compensation_db, bool over_the_most) {
  const std::string measured = true_peak_failure_error(peak, ceiling).text();
  if (over_the_most) {
    return ProcessorError::verification(fmt::format(
        "{}: the encoder overshoots by more than the {:.1f} dB a re-encode may be made quieter",
        measured, kMaxCompensationDb));
  }
  return ProcessorError::verification(
      fmt::format("{} after {} compensation passes, {:.2f} dB quieter: the encoder still "
                  "overshoots",
                  measured, passes, compensation_db));
}

// The compensation of the pass after one that measured `peak`: the specified passes lower the
// output in the mode's own way; the passes after them attenuate a limited output as a whole.
detail::Compensation next_compensation(const audio_core::ProcessingPlan& plan,
                                       detail::Compensation compensation, int passes, double peak) {
  const double step =
      std::max(peak - plan.true_peak_ceiling_dbtp, kMinCountedOvershootDb) + kCompensationMarginDb;
  if (passes < kMaxCompensationPasses || plan.mode != audio_core::ProcessingMode::MatchTarget) {
    compensation.lowered_db += step;
  } else {
    compensation.attenuated_db += step;
  }
  return compensation;
}

// The measurement of the output written last, into the outcome.
void take_measurement(analyzer::CountedAnalysis measured, RenderOutcome& outcome) {
  outcome.output_analysis = std::move(measured.analysis);
  outcome.output_sample_count = measured.sample_count;
  outcome.output_channels = measured.channels;
}

}  // namespace

ProcessorError true_peak_failure_error(double measured_true_peak_dbtp, double ceiling_dbtp) {
  if (std::isfinite(measured_true_peak_dbtp)) {
    return ProcessorError::verification(
        fmt::format("Output true-peak {:.2f} dBTP exceeded permitted ceiling {:.2f} dBTP",
                    measured_true_peak_dbtp, ceiling_dbtp));
  }
  return ProcessorError::verification(
      fmt::format("Output true-peak measurement was missing or non-finite (ceiling {:.2f} dBTP)",
                  ceiling_dbtp));
}

Result<analyzer::CountedAnalysis> encode_and_measure(const EncodeContext& context,
                                                     std::span<const float> samples) {
  if (audio_core::cancel_raised(context.cancel)) {
    return tl::make_unexpected(ProcessorError::cancelled());
  }
  if (detail::measured_from_written_samples(context)) {
    return detail::encode_and_measure_wav(context, samples);
  }
  if (detail::measurable_while_written(context)) {
    // The encode on a thread of its own, the measurement here while the file is written.
    media_io::StreamedSamples supplied;
    supplied.supply(samples);
    detail::RunningEncode encode;
    if (encode.start(context, supplied)) return encode.finish_and_measure();
  }
  if (detail::measured_from_fed_samples(context)) {
    return detail::encode_and_measure_flac(context, samples);
  }
  auto encoded = detail::encode_pass_output(context, samples, context.cancel);
  if (!encoded)
    return tl::make_unexpected(ProcessorError::from_media_io(std::move(encoded.error())));
  if (audio_core::cancel_raised(context.cancel)) {
    return tl::make_unexpected(ProcessorError::cancelled());
  }
  // The same measurement as analyze_file, counting the output's samples on the way.
  return detail::measure_output(context.temporary_output_path, context.cancel,
                                context.decode_ahead);
}

Result<RenderOutcome> render_and_verify(const audio_core::ProcessingPlan& plan,
                                        std::span<const float> samples, std::uint16_t channels,
                                        std::uint32_t sample_rate, const std::atomic<bool>* cancel,
                                        const EncodeContext& context) {
  return render_and_verify(
      plan, samples, channels, sample_rate, cancel,
      [&context](std::span<const float> buffer) { return encode_and_measure(context, buffer); },
      context.buffers);
}

Result<RenderOutcome> render_and_verify(const audio_core::ProcessingPlan& plan,
                                        std::span<const float> samples, std::uint16_t channels,
                                        std::uint32_t sample_rate, const std::atomic<bool>* cancel,
                                        const EncodeAndMeasureStep& encode_and_measure_step,
                                        TrackBuffers* buffers) {
  return detail::render_held(plan, samples, channels, sample_rate, cancel, encode_and_measure_step,
                             buffers, {});
}

namespace detail {

Result<RenderOutcome> render_held(const audio_core::ProcessingPlan& plan,
                                  std::span<const float> samples, std::uint16_t channels,
                                  std::uint32_t sample_rate, const std::atomic<bool>* cancel,
                                  const EncodeAndMeasureStep& encode_and_measure_step,
                                  TrackBuffers* buffers, std::span<float> writable) {
  HeldPasses passes(plan, samples, channels, sample_rate, cancel, encode_and_measure_step, buffers,
                    writable);
  return render_passes(plan, cancel,
                       [&passes](const Compensation& compensation, RenderOutcome& outcome) {
                         return passes.run(compensation, outcome);
                       });
}

bool limiter_first(const audio_core::ProcessingPlan& plan) {
  return plan.mode == audio_core::ProcessingMode::MatchTarget &&
         plan.requested_gain_db > plan.gain_achievable_without_limiting_db;
}

HeldPasses::HeldPasses(const audio_core::ProcessingPlan& plan, std::span<const float> samples,
                       std::uint16_t channels, std::uint32_t sample_rate,
                       const std::atomic<bool>* cancel, EncodeAndMeasureStep step,
                       TrackBuffers* buffers, std::span<float> writable)
    : plan_(plan),
      samples_(samples),
      channels_(channels),
      sample_rate_(sample_rate),
      cancel_(cancel),
      step_(std::move(step)),
      buffers_(buffers),
      writable_(plan.selected_path != audio_core::ProcessingPath::LossyReencode
                    ? writable
                    : std::span<float>()) {}

Result<std::span<const float>> HeldPasses::limit_first(RenderOutcome& outcome) {
  TruePeakLimiter limiter = limiter_settings(plan_.true_peak_ceiling_dbtp, channels_, sample_rate_);
  std::span<const float> limited_samples;
  if (!writable_.empty() && channels_ > 0) {
    // No later pass reads the samples again; the limited output is their whole frames.
    const std::span<float> frames = writable_.first(writable_.size() / channels_ * channels_);
    if (auto limited = apply_true_peak_limiter_in_place(limiter, frames, cancel_); !limited) {
      return tl::make_unexpected(std::move(limited.error()));
    }
    limited_samples = frames;
  } else {
    rendered_ = LentSamples(buffers_, samples_.size());
    if (auto limited = apply_true_peak_limiter(limiter, samples_, *rendered_, cancel_); !limited) {
      return tl::make_unexpected(std::move(limited.error()));
    }
    limited_samples = *rendered_;
  }
  outcome.limiter_applied = true;
  outcome.max_gain_reduction_db = limiter.max_gain_reduction_db;
  return limited_samples;
}

Result<MeasuredOutput> HeldPasses::run(const Compensation& compensation, RenderOutcome& outcome) {
  // The buffer behind the output: the caller's samples, or one the render made.
  std::span<const float> to_encode = samples_;
  if (compensation.none()) {
    if (limiter_first(plan_)) {
      auto limited = limit_first(outcome);
      if (!limited) return tl::make_unexpected(std::move(limited.error()));
      to_encode = *limited;
    }
  } else {
    if (rendered_->capacity() == 0) rendered_ = LentSamples(buffers_, samples_.size());
    auto compensated = render_compensated(plan_, samples_, channels_, sample_rate_,
                                          compensation.lowered_db, cancel_, *rendered_, outcome);
    if (!compensated) return tl::make_unexpected(std::move(compensated.error()));
    attenuate(*rendered_, compensation.attenuated_db);
    to_encode = *rendered_;
  }
  if (audio_core::cancel_raised(cancel_)) return tl::make_unexpected(ProcessorError::cancelled());
  return step_(to_encode);
}

void attenuate(std::span<float> samples, double attenuation_db) {
  if (attenuation_db == 0.0) return;
  scale_samples(samples.data(), samples.size(), attenuation_factor(attenuation_db));
}

float attenuation_factor(double attenuation_db) {
  return static_cast<float>(std::pow(10.0, -attenuation_db / 20.0));
}

Result<RenderOutcome> render_passes(const audio_core::ProcessingPlan& plan,
                                    const std::atomic<bool>* cancel, const RenderPass& pass) {
  const double ceiling = plan.true_peak_ceiling_dbtp;
  if (audio_core::cancel_raised(cancel)) return tl::make_unexpected(ProcessorError::cancelled());

  RenderOutcome outcome;
  Compensation compensation;
  auto measured = pass(compensation, outcome);
  if (!measured) return tl::make_unexpected(std::move(measured.error()));

  int passes = 0;
  for (;;) {
    const double peak = measured_true_peak(*measured);
    if (!std::isfinite(peak)) return tl::make_unexpected(true_peak_failure_error(peak, ceiling));
    if (peak <= ceiling + kTruePeakToleranceDb) break;
    if (plan.selected_path != audio_core::ProcessingPath::LossyReencode) {
      return tl::make_unexpected(true_peak_failure_error(peak, ceiling));
    }
    if (passes >= kMaxCompensationPasses + kMaxAttenuationPasses) {
      return tl::make_unexpected(
          compensation_failure_error(peak, ceiling, passes, compensation.total_db(), false));
    }
    if (audio_core::cancel_raised(cancel)) return tl::make_unexpected(ProcessorError::cancelled());
    compensation = next_compensation(plan, compensation, passes, peak);
    if (compensation.total_db() > kMaxCompensationDb) {
      return tl::make_unexpected(
          compensation_failure_error(peak, ceiling, passes, compensation.total_db(), true));
    }
    measured = pass(compensation, outcome);
    if (!measured) return tl::make_unexpected(std::move(measured.error()));
    ++passes;
  }

  if (!compensation.none()) {
    outcome.render_warnings.push_back(
        fmt::format("CODEC_OVERSHOOT_COMPENSATED:{:.2f}dB", compensation.total_db()));
  }
  take_measurement(std::move(*measured), outcome);
  return outcome;
}

Result<MeasuredOutput> encode_and_measure_streamed(const EncodeContext& context,
                                                   const media_io::StreamedSamples& samples) {
  if (audio_core::cancel_raised(context.cancel)) {
    return tl::make_unexpected(ProcessorError::cancelled());
  }
  if (measured_from_written_samples(context)) {
    return encode_and_measure_wav_streamed(context, samples);
  }
  if (measurable_while_written(context)) {
    RunningEncode encode;
    if (encode.start(context, samples)) return encode.finish_and_measure();
  }
  if (measured_from_fed_samples(context)) return encode_and_measure_flac(context, samples);
  auto encoded = detail::encode_pass_output(context, samples, context.cancel);
  if (!encoded)
    return tl::make_unexpected(ProcessorError::from_media_io(std::move(encoded.error())));
  if (audio_core::cancel_raised(context.cancel)) {
    return tl::make_unexpected(ProcessorError::cancelled());
  }
  return measure_output(context.temporary_output_path, context.cancel, context.decode_ahead);
}

}  // namespace detail

}  // namespace corvantis::processor

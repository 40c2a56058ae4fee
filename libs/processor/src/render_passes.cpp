/*
 * Drives the encode-and-verify passes of a track. render_passes runs a first pass and measures its
 * true peak; on the lossy re-encode path only, it runs further passes with growing compensation
 * until the peak lies within the ceiling's tolerance or a limit on passes or decibels is hit.
 * PassEngine turns each compensation into a pass shape (limiter ceiling, attenuation) and runs it
 * against a GainedTrack, either held in memory (HeldTrack, from render_held) or supplied by
 * another track type. A limited pass either limits the whole track into a buffer and encodes that,
 * or streams the limiter's output to the encoder after a dry run finds its trim. The engine caches
 * that limited output or trim by ceiling, so passes that only attenuate reuse it.
 */
#include "render_passes.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvantis/audio_core/cancel.hpp"
#include "limited_stream.hpp"

namespace corvantis::processor::detail {
namespace {

using audio_core::cancel_raised;

// A missing true peak becomes NaN, so the finite check in render_passes rejects it as a failed
// measurement.
double measured_true_peak(const analyzer::CountedAnalysis& measured) {
  return measured.analysis.true_peak_dbtp.value_or(std::numeric_limits<double>::quiet_NaN());
}

// The error of an output still too loud once the compensation passes gave up, saying why.
ProcessorError compensation_failure_error(double peak, double ceiling, int passes,
                                          double compensation_db, bool over_the_most) {
  // The ceiling message's text opens this one, with the reason compensation stopped added after
  // it.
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
Compensation next_compensation(const audio_core::ProcessingPlan& plan, Compensation compensation,
                               int passes, double peak) {
  // Example: ceiling -1.0 dBTP, measured -0.4 dBTP, so the overshoot is 0.6 dB. The step is 0.6 dB
  // (or kMinCountedOvershootDb if that is larger) plus kCompensationMarginDb, so each pass aims a
  // little under the ceiling and even a tiny overshoot still moves the output.
  const double step =
      std::max(peak - plan.true_peak_ceiling_dbtp, kMinCountedOvershootDb) + kCompensationMarginDb;
  // `passes` counts compensation passes already run. The first kMaxCompensationPasses lower the
  // output, and every pass does outside MatchTarget. Only after them does MatchTarget attenuate,
  // which keeps the limiter ceiling fixed so the limited output can be reused.
  if (passes < kMaxCompensationPasses || plan.mode != audio_core::ProcessingMode::MatchTarget) {
    compensation.lowered_db += step;
  } else {
    compensation.attenuated_db += step;
  }
  return compensation;
}

// The measurement of the output written last, into the outcome.
void take_measurement(analyzer::CountedAnalysis measured, RenderOutcome& outcome) {
  // The last pass's measurement replaces any earlier one; the limiter fields are left to
  // note_limiter.
  outcome.output_analysis = std::move(measured.analysis);
  outcome.output_sample_count = measured.sample_count;
  outcome.output_channels = measured.channels;
}

// `samples` multiplied by `factor`, into `out` (as long as `samples`), or in place of what
// `buffer` held.
void scale_into(std::span<const float> samples, float factor, std::span<float> out) {
  // `out` must be at least as long as `samples`; the transform writes without checking.
  std::transform(samples.begin(), samples.end(), out.begin(),
                 [factor](float sample) { return sample * factor; });
}
// `buffer` is cleared and refilled on each call, so the span returned is valid only until the next
// call with the same buffer.
std::span<const float> scale_into(std::span<const float> samples, float factor,
                                  std::vector<float>& buffer) {
  buffer.clear();
  buffer.reserve(samples.size());
  std::transform(samples.begin(), samples.end(), std::back_inserter(buffer),
                 [factor](float sample) { return sample * factor; });
  return buffer;
}

// The limited output of a stream read by the encoder, whole and trimmed as it had to be; else
// the encoder ended without reading it to its end.
ProcessorError unread_samples_error() {
  return ProcessorError::io(std::make_error_code(std::errc::io_error));
}

}  // namespace

// True when MatchTarget asks for more gain than the plan can give without limiting, so the very
// first pass already limits at the plan's ceiling.
bool limiter_first(const audio_core::ProcessingPlan& plan) {
  return plan.mode == audio_core::ProcessingMode::MatchTarget &&
         plan.requested_gain_db > plan.gain_achievable_without_limiting_db;
}

// Positive decibels give a factor below 1: for 6 dB, 10^(-0.3) ≈ 0.501.
float attenuation_factor(double attenuation_db) {
  return static_cast<float>(std::pow(10.0, -attenuation_db / 20.0));
}

PassShape pass_shape(const audio_core::ProcessingPlan& plan, const Compensation& compensation) {
  PassShape shape;
  // The first pass is the one with no compensation yet; it limits only when the plan needs it and
  // is never attenuated.
  shape.first = compensation.none();
  if (shape.first) {
    if (limiter_first(plan)) shape.limiter_ceiling_dbtp = plan.true_peak_ceiling_dbtp;
    return shape;
  }
  if (plan.mode == audio_core::ProcessingMode::MatchTarget) {
    // Every compensated MatchTarget pass limits, even when the first did not. The ceiling drops by
    // the lowered dB: a -1.0 dBTP ceiling with 0.8 dB lowered limits at -1.8 dBTP.
    shape.limiter_ceiling_dbtp = plan.true_peak_ceiling_dbtp - compensation.lowered_db;
    // Attenuation comes only once lowering has stopped, so the ceiling stays that of the pass
    // before.
    if (compensation.attenuated_db > 0.0) {
      shape.attenuation = attenuation_factor(compensation.attenuated_db);
    }
  } else {
    // Only MatchTarget passes attenuate as a whole: here every pass is lowered.
    shape.attenuation = attenuation_factor(compensation.lowered_db);
  }
  return shape;
}

void note_limiter(const PassShape& shape, const TruePeakLimiter& run, RenderOutcome& outcome) {
  if (!shape.limiter_ceiling_dbtp) return;
  // The first pass limits because the plan asked, so it counts as limited even with no frame
  // touched. A compensation pass counts only if it reduced some frame, and only then is its gain
  // reduction reported.
  outcome.limiter_applied = shape.first || run.limited_frames > 0;
  outcome.max_gain_reduction_db = outcome.limiter_applied ? run.max_gain_reduction_db : 0.0;
}

// `outcome` is shared by every pass, so it keeps what note_limiter noted on the last limited pass.
Result<RenderOutcome> render_passes(const audio_core::ProcessingPlan& plan,
                                    const std::atomic<bool>* cancel, const RenderPass& pass) {
  const double ceiling = plan.true_peak_ceiling_dbtp;
  if (cancel_raised(cancel)) return cancelled_error();

  RenderOutcome outcome;
  Compensation compensation;
  auto measured = pass(compensation, outcome);
  if (!measured) return tl::make_unexpected(std::move(measured.error()));

  int passes = 0;
  for (;;) {
    const double peak = measured_true_peak(*measured);
    if (!std::isfinite(peak)) return tl::make_unexpected(true_peak_failure_error(peak, ceiling));
    // The first pass within the ceiling plus kTruePeakToleranceDb ends the loop, and its
    // measurement is the one taken.
    if (peak <= ceiling + kTruePeakToleranceDb) break;
    // Other paths get no compensation passes: an over-ceiling first measurement is final.
    if (plan.selected_path != audio_core::ProcessingPath::LossyReencode) {
      return tl::make_unexpected(true_peak_failure_error(peak, ceiling));
    }
    // Caps the compensation passes at kMaxCompensationPasses plus kMaxAttenuationPasses.
    if (passes >= kMaxCompensationPasses + kMaxAttenuationPasses) {
      return tl::make_unexpected(
          compensation_failure_error(peak, ceiling, passes, compensation.total_db(), false));
    }
    if (cancel_raised(cancel)) return cancelled_error();
    compensation = next_compensation(plan, compensation, passes, peak);
    // The limit is checked on the compensation the next pass would use, so no pass runs beyond
    // kMaxCompensationDb.
    if (compensation.total_db() > kMaxCompensationDb) {
      return tl::make_unexpected(
          compensation_failure_error(peak, ceiling, passes, compensation.total_db(), true));
    }
    measured = pass(compensation, outcome);
    if (!measured) return tl::make_unexpected(std::move(measured.error()));
    // Counted after the pass, so next_compensation sees 0 while computing the first compensation.
    ++passes;
  }

  // The warning is added only when some compensation pass ran, with the total to two places, e.g.
  // CODEC_OVERSHOOT_COMPENSATED:1.35dB.
  if (!compensation.none()) {
    outcome.render_warnings.push_back(
        fmt::format("CODEC_OVERSHOOT_COMPENSATED:{:.2f}dB", compensation.total_db()));
  }
  take_measurement(std::move(*measured), outcome);
  return outcome;
}

// Default for tracks whose encode takes only held samples. Drains the stream into memory 65536
// samples at a time, reading from offset held.size(), until a read returns 0. The stop flag is
// never raised, so only the stream can end early. The whole track is held while it is encoded.
Result<MeasuredOutput> GainedTrack::encode(const media_io::StreamedSamples& samples) {
  const std::atomic<bool> never{false};
  std::vector<float> held;
  std::vector<float> piece(std::size_t{1} << 16);
  while (const std::size_t count = samples.read(held.size(), piece, never)) {
    held.insert(held.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return encode(std::span<const float>(held));
}

PassEngine::PassEngine(const audio_core::ProcessingPlan& plan, std::uint16_t channels,
                       std::uint32_t sample_rate, const std::atomic<bool>* cancel,
                       GainedTrack& track, TrackBuffers* buffers, media_io::TrackInfo source)
    : plan_(plan),
      channels_(channels),
      sample_rate_(sample_rate),
      cancel_(cancel),
      track_(track),
      buffers_(buffers),
      source_(std::move(source)) {}

Result<MeasuredOutput> PassEngine::run(const Compensation& compensation, RenderOutcome& outcome) {
  const PassShape shape = pass_shape(plan_, compensation);
  // Without a limiter the track encodes itself and applies any attenuation as it is read.
  if (!shape.limiter_ceiling_dbtp) {
    if (cancel_raised(cancel_)) return cancelled_error();
    return track_.encode_gained(shape.attenuation);
  }
  // Each limited pass builds the limiter afresh, fetches the whole track and rebuilds the heard
  // timeline over its frames.
  TruePeakLimiter limiter = limiter_settings(*shape.limiter_ceiling_dbtp, channels_, sample_rate_);
  auto input = track_.whole_held_or_spilled();
  if (!input) return tl::make_unexpected(std::move(input.error()));
  heard_ = HeardTimeline::of(source_, channels_, sample_rate_,
                             channels_ == 0 ? 0 : input->size() / channels_);
  // HeldTrack, or a source with a heard timeline, takes the held route; otherwise the limiter's
  // output is streamed to the encoder.
  auto measured = track_.holds_limited_output() || heard_ ? run_limited_held(shape, limiter)
                                                          : run_limited_streamed(shape, limiter);
  if (!measured) return measured;
  // `limiter` now carries the run that made the encoded output, restored from the cache where it
  // was reused.
  note_limiter(shape, limiter, outcome);
  return measured;
}

Result<std::span<const float>> PassEngine::limit_held(TruePeakLimiter& limiter) {
  auto input = track_.whole_held_or_spilled();
  if (!input) return tl::make_unexpected(std::move(input.error()));
  if (heard_) return limit_heard(limiter, *input);
  const std::span<float> writable = track_.writable();
  // Only LossyReencode can run later passes that read the track again, so elsewhere the track's
  // writable memory is limited in place, cut to whole frames: 10 writable samples with 3 channels
  // limit the first 9.
  if (plan_.selected_path != audio_core::ProcessingPath::LossyReencode && !writable.empty() &&
      channels_ > 0) {
    // No later pass reads the track again; the limited output is its whole frames.
    const std::span<float> frames = writable.first(writable.size() / channels_ * channels_);
    if (auto limited = apply_true_peak_limiter_in_place(limiter, frames, cancel_); !limited) {
      return tl::make_unexpected(std::move(limited.error()));
    }
    return std::span<const float>(frames);
  }
  // Every limited pass starts again from the track; at most one limited output is held.
  if (limited_->capacity() == 0) limited_ = LentSamples(buffers_, input->size());
  if (auto limited = apply_true_peak_limiter(limiter, *input, *limited_, cancel_); !limited) {
    return tl::make_unexpected(std::move(limited.error()));
  }
  return std::span<const float>(*limited_);
}

Result<std::span<const float>> PassEngine::limit_heard(TruePeakLimiter& limiter,
                                                       std::span<const float> input) {
  // Held by the timeline only with channels.
  const std::span<const float> frames = input.first(input.size() / channels_ * channels_);
  // The timeline gathers from the whole frames into a lent buffer, the limiter runs over it in
  // place, and the timeline scatters the result into the limited output sized to those frames.
  LentSamples heard(buffers_, frames.size());
  heard_->gather(frames, *heard);
  if (auto limited = apply_true_peak_limiter_in_place(limiter, *heard, cancel_); !limited) {
    return tl::make_unexpected(std::move(limited.error()));
  }
  if (limited_->capacity() == 0) limited_ = LentSamples(buffers_, frames.size());
  limited_->resize(frames.size());
  heard_->scatter(*heard, *limited_);
  return std::span<const float>(*limited_);
}

Result<MeasuredOutput> PassEngine::run_limited_held(const PassShape& shape,
                                                    TruePeakLimiter& limiter) {
  // The cache is keyed only by limiter ceiling. It is cleared before limiting, so a failure leaves
  // no key paired with an unfinished output.
  if (limited_ceiling_dbtp_ != shape.limiter_ceiling_dbtp) {
    limited_ceiling_dbtp_.reset();
    auto limited = limit_held(limiter);
    if (!limited) return tl::make_unexpected(std::move(limited.error()));
    limited_output_ = *limited;
    // The limiter's state after the run is kept, so a pass that reuses the output reports the same
    // figures through note_limiter.
    limited_run_ = limiter;
    limited_ceiling_dbtp_ = shape.limiter_ceiling_dbtp;
  } else {
    // The same limiter over the same track: the output of the pass before.
    limiter = limited_run_;
  }
  std::span<const float> to_encode = limited_output_;
  if (shape.attenuation) {
    // The limited output stays as it is for a later pass; the track itself is no longer read
    // (every pass from here on only attenuates that output).
    const std::span<float> writable = track_.writable();
    // The writable memory takes the attenuated copy only if it fits and is not where limit_held
    // limited in place; scaling over that would spoil the output later passes reuse.
    if (writable.size() >= limited_output_.size() && writable.data() != limited_output_.data()) {
      const std::span<float> out = writable.first(limited_output_.size());
      scale_into(limited_output_, *shape.attenuation, out);
      to_encode = out;
    } else {
      // Borrowed once and refilled by each attenuating pass.
      if (attenuated_->capacity() == 0) attenuated_ = LentSamples(buffers_, limited_output_.size());
      to_encode = scale_into(limited_output_, *shape.attenuation, *attenuated_);
    }
  }
  if (cancel_raised(cancel_)) return cancelled_error();
  return track_.encode(to_encode);
}

Result<float> PassEngine::safety_trim(std::span<const float> samples,
                                      const TruePeakLimiter& limiter) {
  // The dry run uses a copy, so the caller's limiter starts fresh for the stream. limit_frames
  // gives back the trim, and each span adds its sample count to tell the track how far the run
  // got, so a track can release memory behind it.
  TruePeakLimiter dry = limiter;
  std::size_t limited = 0;
  return limit_frames(
      dry, samples,
      [this, &limited](std::span<const float> frames) {
        limited += frames.size();
        track_.limited_up_to(limited);
      },
      cancel_);
}

Result<MeasuredOutput> PassEngine::run_limited_streamed(const PassShape& shape,
                                                        TruePeakLimiter& limiter) {
  auto samples = track_.whole_held_or_spilled();
  if (!samples) return tl::make_unexpected(std::move(samples.error()));
  // A pass with the ceiling of the pass before (one that only attenuates its output) needs the
  // trim that pass found.
  if (limited_ceiling_dbtp_ != shape.limiter_ceiling_dbtp) {
    limited_ceiling_dbtp_.reset();
    auto trim = safety_trim(*samples, limiter);
    if (!trim) return tl::make_unexpected(std::move(trim.error()));
    limited_trim_ = *trim;
    limited_ceiling_dbtp_ = shape.limiter_ceiling_dbtp;
  }
  // A trim of exactly 1.0f counts as none, and the stream gets no trim.
  LimitedStream stream(
      *samples, limiter, limited_trim_ != 1.0f ? std::optional<float>(limited_trim_) : std::nullopt,
      shape.attenuation, cancel_, [this](std::size_t limited) { track_.limited_up_to(limited); });
  const media_io::StreamedSamples limited(
      [&stream](std::size_t offset, std::span<float> out, const std::atomic<bool>& stop) {
        return stream.produce(offset, out, stop);
      });
  auto measured = track_.encode(limited);
  // The stream's own failure is checked first and returned in place of the encoder's result.
  if (stream.failure()) return tl::make_unexpected(*stream.failure());
  if (!measured) return tl::make_unexpected(std::move(measured.error()));
  // Even a successful encode fails the pass if the encoder stopped before the stream's end, or if
  // the stream still needs a trim.
  if (!stream.read_whole() || stream.trim_needed()) {
    return tl::make_unexpected(unread_samples_error());
  }
  // The limiter takes the stream's settings, so note_limiter reports what this pass did.
  limiter = stream.settings();
  return measured;
}

namespace {

// A gained track held whole in memory: every pass reads it as it is, a pass without the limiter
// that makes it quieter into a buffer of its own.
class HeldTrack final : public GainedTrack {
 public:
  // `writable` may be empty; limit_held and run_limited_held then use lent buffers.
  HeldTrack(std::span<const float> samples, std::span<float> writable,
            const EncodeAndMeasureStep& step, TrackBuffers* buffers)
      : samples_(samples), writable_(writable), step_(step), buffers_(buffers) {}

  Result<MeasuredOutput> encode_gained(std::optional<float> attenuation) override {
    // Without attenuation, the step gets the held samples as they are.
    if (!attenuation) return step_(samples_);
    // Every pass starts again from the track.
    if (attenuated_->capacity() == 0) attenuated_ = LentSamples(buffers_, samples_.size());
    return step_(scale_into(samples_, *attenuation, *attenuated_));
  }
  Result<std::span<const float>> whole_held_or_spilled() override { return samples_; }
  // Makes PassEngine take the held route for every limited pass over this track.
  bool holds_limited_output() const override { return true; }
  using GainedTrack::encode;
  Result<MeasuredOutput> encode(std::span<const float> samples) override { return step_(samples); }
  std::span<float> writable() override { return writable_; }

 private:
  std::span<const float> samples_;
  std::span<float> writable_;
  const EncodeAndMeasureStep& step_;
  TrackBuffers* buffers_;
  // Borrowed on the first attenuated pass and refilled by each later one.
  LentSamples attenuated_;
};

}  // namespace

Result<RenderOutcome> render_held(const audio_core::ProcessingPlan& plan,
                                  std::span<const float> samples, std::uint16_t channels,
                                  std::uint32_t sample_rate, const std::atomic<bool>* cancel,
                                  const EncodeAndMeasureStep& encode_and_measure_step,
                                  TrackBuffers* buffers, std::span<float> writable,
                                  const media_io::TrackInfo& source) {
  HeldTrack track(samples, writable, encode_and_measure_step, buffers);
  PassEngine engine(plan, channels, sample_rate, cancel, track, buffers, source);
  // Every pass runs through the same engine, so its cached limited output, trim and limiter state
  // carry from pass to pass within one render.
  return render_passes(plan, cancel,
                       [&engine](const Compensation& compensation, RenderOutcome& outcome) {
                         return engine.run(compensation, outcome);
                       });
}

}  // namespace corvantis::processor::detail

#pragma once

// The passes of a render: the first, and the quieter ones that follow when a lossy codec's
// output overshoots the ceiling; rendered from the gained track held whole, or from samples
// made on demand.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/processor/render.hpp"
#include "corvantis/processor/track_buffers.hpp"
#include "measure_output.hpp"

namespace corvantis::processor::detail {

// True when the plan's first pass runs the limiter.
bool limiter_first(const audio_core::ProcessingPlan& plan);

// `attenuation_db` as the factor samples are multiplied by, and the samples multiplied by it.
float attenuation_factor(double attenuation_db);
void attenuate(std::span<float> samples, double attenuation_db);

// How much quieter than the first a pass renders: `lowered_db` in the pass's own way (a
// limiter ceiling that much lower under MatchTarget, else an attenuation), and `attenuated_db`
// more by an attenuation of its whole output.
struct Compensation {
  double lowered_db = 0.0;
  double attenuated_db = 0.0;
  double total_db() const { return lowered_db + attenuated_db; }
  bool none() const { return lowered_db == 0.0 && attenuated_db == 0.0; }
};

// One pass, `compensation` quieter than the first (none: the first), encoded and measured;
// the limiter's figures go into `outcome`.
using RenderPass =
    std::function<Result<MeasuredOutput>(const Compensation& compensation, RenderOutcome& outcome)>;

// Runs the first pass and as many compensation passes as the plan allows and the measured
// true peaks need (see render_and_verify).
Result<RenderOutcome> render_passes(const audio_core::ProcessingPlan& plan,
                                    const std::atomic<bool>* cancel, const RenderPass& pass);

// The passes of render_and_verify over the gained track held whole in `samples`, which must
// outlive this: the limiter or the attenuation render into one buffer borrowed from `buffers`.
// `writable`, when given, is `samples` itself, which the caller lets go: a limited first pass
// that no compensation pass can follow (a lossless output's) limits it in place instead.
class HeldPasses {
 public:
  HeldPasses(const audio_core::ProcessingPlan& plan, std::span<const float> samples,
             std::uint16_t channels, std::uint32_t sample_rate, const std::atomic<bool>* cancel,
             EncodeAndMeasureStep step, TrackBuffers* buffers, std::span<float> writable = {});

  Result<MeasuredOutput> run(const Compensation& compensation, RenderOutcome& outcome);

 private:
  const audio_core::ProcessingPlan& plan_;
  std::span<const float> samples_;
  std::uint16_t channels_;
  std::uint32_t sample_rate_;
  const std::atomic<bool>* cancel_;
  EncodeAndMeasureStep step_;
  TrackBuffers* buffers_;
  std::span<float> writable_;
  LentSamples rendered_;

  // The first pass's limiter, into `rendered_` or over `writable_`; the samples to encode.
  Result<std::span<const float>> limit_first(RenderOutcome& outcome);
};

// render_and_verify over the held track, limiting it in place where `writable` allows (see
// HeldPasses).
Result<RenderOutcome> render_held(const audio_core::ProcessingPlan& plan,
                                  std::span<const float> samples, std::uint16_t channels,
                                  std::uint32_t sample_rate, const std::atomic<bool>* cancel,
                                  const EncodeAndMeasureStep& encode_and_measure_step,
                                  TrackBuffers* buffers, std::span<float> writable);

// encode_and_measure from samples read as the encoder takes them.
Result<MeasuredOutput> encode_and_measure_streamed(const EncodeContext& context,
                                                   const media_io::StreamedSamples& samples);

}  // namespace corvantis::processor::detail

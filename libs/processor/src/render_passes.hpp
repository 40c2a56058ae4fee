#pragma once

// The passes of a render: the first, and the quieter ones that follow when a lossy codec's
// output overshoots the ceiling. One engine runs them over the gained track, whether it is held
// whole in memory or read again from its source for each pass; only where the samples of a pass
// come from differs between the two.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/media_io/track_info.hpp"
#include "corvantis/processor/limiter.hpp"
#include "corvantis/processor/render.hpp"
#include "corvantis/processor/track_buffers.hpp"
#include "heard_timeline.hpp"
#include "measure_output.hpp"

namespace corvantis::processor::detail {

// True when the plan's first pass runs the limiter.
bool limiter_first(const audio_core::ProcessingPlan& plan);

// `attenuation_db` as the factor samples are multiplied by.
float attenuation_factor(double attenuation_db);

// How much quieter than the first a pass renders: `lowered_db` in the pass's own way (a
// limiter ceiling that much lower under MatchTarget, else an attenuation), and `attenuated_db`
// more by an attenuation of its whole output.
struct Compensation {
  double lowered_db = 0.0;
  double attenuated_db = 0.0;
  double total_db() const { return lowered_db + attenuated_db; }
  bool none() const { return lowered_db == 0.0 && attenuated_db == 0.0; }
};

// What one pass renders: the gained track, limited first when `limiter_ceiling_dbtp` is set,
// then multiplied by `attenuation` when it is set. The first pass runs the limiter where the
// plan needs it; a compensation pass runs it, to a ceiling that much lower, under MatchTarget,
// and is otherwise the gained track made quieter.
struct PassShape {
  bool first = true;
  std::optional<double> limiter_ceiling_dbtp;
  std::optional<float> attenuation;
};
PassShape pass_shape(const audio_core::ProcessingPlan& plan, const Compensation& compensation);

// The limiter's figures of a pass of `shape` whose limiter ran as `run` says, into `outcome`:
// the first pass's limiter counts as applied whatever it did, a compensation pass's only where
// it limited a frame. A pass without the limiter leaves them.
void note_limiter(const PassShape& shape, const TruePeakLimiter& run, RenderOutcome& outcome);

// One pass, `compensation` quieter than the first (none: the first), encoded and measured;
// the limiter's figures go into `outcome`.
using RenderPass =
    std::function<Result<MeasuredOutput>(const Compensation& compensation, RenderOutcome& outcome)>;

// Runs the first pass and as many compensation passes as the plan allows and the measured
// true peaks need (see render_and_verify).
Result<RenderOutcome> render_passes(const audio_core::ProcessingPlan& plan,
                                    const std::atomic<bool>* cancel, const RenderPass& pass);

// The gained track as the passes read it: what differs between a track held in memory and one
// read again from its source for each pass.
class GainedTrack {
 public:
  virtual ~GainedTrack() = default;

  // Encodes and measures a pass without the limiter: the gained track, multiplied by
  // `attenuation` when it is set.
  virtual Result<MeasuredOutput> encode_gained(std::optional<float> attenuation) = 0;
  // The whole gained track, for the limiter: the track held in memory, or, for a track read
  // again for each pass, decoded on the first call into a spill file kept for the render (on a
  // disk with room for it) and mapped.
  virtual Result<std::span<const float>> whole_held_or_spilled() = 0;
  // True when a limited output is held whole beside the track, else it is made as the encoder
  // takes it.
  virtual bool holds_limited_output() const = 0;
  // Encodes and measures a pass's samples, held or made as the encoder takes them (by default
  // read whole first, as a track that holds its limited outputs holds every pass).
  virtual Result<MeasuredOutput> encode(std::span<const float> samples) = 0;
  virtual Result<MeasuredOutput> encode(const media_io::StreamedSamples& samples);
  // The track's own memory, when the render may write over it (empty: it may not).
  virtual std::span<float> writable() { return {}; }
  // The limiter is `limited` samples into whole_held_or_spilled(): what lies far enough behind
  // may go.
  virtual void limited_up_to(std::size_t limited) { (void)limited; }
};

// The passes of render_and_verify over `track`, which must outlive the engine. A limited output
// that is held goes into a buffer borrowed from `buffers`; the limiter of a pass whose ceiling
// the pass before it had gives that pass's output again (a pass that only attenuates it) instead
// of running once more. Where `source`, the track's source, plays its media otherwise than as
// one run (see HeardTimeline), the limiter runs over what plays, in the order it plays, and its
// output is held.
class PassEngine {
 public:
  PassEngine(const audio_core::ProcessingPlan& plan, std::uint16_t channels,
             std::uint32_t sample_rate, const std::atomic<bool>* cancel, GainedTrack& track,
             TrackBuffers* buffers, media_io::TrackInfo source = {});

  Result<MeasuredOutput> run(const Compensation& compensation, RenderOutcome& outcome);

 private:
  // A limited pass whose output is held: the limiter into a buffer (or over the track itself
  // where no later pass reads it), then the attenuation.
  Result<MeasuredOutput> run_limited_held(const PassShape& shape, TruePeakLimiter& limiter);
  // A limited pass whose output is made as the encoder takes it.
  Result<MeasuredOutput> run_limited_streamed(const PassShape& shape, TruePeakLimiter& limiter);
  // The limiter's output over the whole track, into `limited_` (or over the track itself).
  Result<std::span<const float>> limit_held(TruePeakLimiter& limiter);
  // The limiter's output over what of `input` plays (heard_), in the track's layout into
  // `limited_`.
  Result<std::span<const float>> limit_heard(TruePeakLimiter& limiter,
                                             std::span<const float> input);
  // The safety trim the limiter's output at `limiter`'s ceiling needs (1: none), found by a
  // run whose output goes nowhere: the encoder must have the trimmed samples from the first.
  Result<float> safety_trim(std::span<const float> samples, const TruePeakLimiter& limiter);

  const audio_core::ProcessingPlan& plan_;
  std::uint16_t channels_;
  std::uint32_t sample_rate_;
  const std::atomic<bool>* cancel_;
  GainedTrack& track_;
  TrackBuffers* buffers_;
  media_io::TrackInfo source_;
  std::optional<HeardTimeline> heard_;  // where the limiter runs over what the source plays

  // The limiter's last run: its ceiling, its figures, its output (held) or its trim (streamed).
  std::optional<double> limited_ceiling_dbtp_;
  TruePeakLimiter limited_run_;
  std::span<const float> limited_output_;
  float limited_trim_ = 1.0f;
  LentSamples limited_;     // the limiter's held output, unattenuated
  LentSamples attenuated_;  // a held output multiplied by a pass's attenuation
};

// render_and_verify over the gained track held whole in `samples`, which must outlive this:
// each pass encoded and measured by `encode_and_measure_step`, the buffers the render makes
// borrowed from `buffers`. `writable`, when given, is `samples` itself, which the caller lets
// go: a limited first pass that no compensation pass can follow (a lossless output's) limits it
// in place, and a pass that only attenuates an earlier pass's limited output writes over it.
// `source` describes the track's source (see PassEngine).
Result<RenderOutcome> render_held(const audio_core::ProcessingPlan& plan,
                                  std::span<const float> samples, std::uint16_t channels,
                                  std::uint32_t sample_rate, const std::atomic<bool>* cancel,
                                  const EncodeAndMeasureStep& encode_and_measure_step,
                                  TrackBuffers* buffers, std::span<float> writable,
                                  const media_io::TrackInfo& source = {});

// encode_and_measure from samples read as the encoder takes them.
Result<MeasuredOutput> encode_and_measure_streamed(const EncodeContext& context,
                                                   const media_io::StreamedSamples& samples);

}  // namespace corvantis::processor::detail

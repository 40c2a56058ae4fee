#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/audio_core/text.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "destination_checks.hpp"
#include "gained_decode.hpp"
#include "huge_pages.hpp"
#include "measure_output.hpp"
#include "read_per_pass.hpp"
#include "render_branches.hpp"
#include "render_passes.hpp"
#include "running_encode.hpp"
#include "stated_length.hpp"

namespace corvantis::processor::detail {
namespace {

using audio_core::cancel_raised;

// A whole-track buffer (borrowed from `buffers` when given) with room for the track as its
// container believably states it; a track that states nothing believable grows its buffer as
// the samples arrive. Pages reserved beyond the real length are never touched, so a generous
// estimate costs address space only.
LentSamples whole_track_buffer(const media_io::OpenedAudio& audio, std::uint64_t file_size_bytes,
                               TrackBuffers* buffers) {
  const std::size_t expected = stated_sample_count(audio, file_size_bytes).value_or(0);
  LentSamples samples(buffers, expected);
  try {
    samples->reserve(expected);
  } catch (const std::bad_alloc&) {
    // Only a head start: the buffer grows as the samples arrive.
  }
  advise_huge_pages(*samples);
  return samples;
}

// The gained source, whole, and the encode of the first pass when it started before the
// render: alongside the decode (reading the source as it arrived), or ahead of a limited first
// pass (waiting for its samples).
struct GainedSource {
  GainedSource() = default;
  GainedSource(GainedSource&&) = default;
  GainedSource& operator=(GainedSource&&) = default;
  // The encode ends before the samples it reads; a buffer the alongside encoder read goes back
  // to its lender.
  ~GainedSource() {
    first_encode.reset();
    if (alongside_input) *samples = alongside_input->take();
  }

  std::span<const float> gained() const {
    return alongside_input ? alongside_input->whole() : std::span<const float>(*samples);
  }

  LentSamples samples;            // the gained source, unless it is in `alongside_input`
  bool outgrown = false;          // the decode stopped where the track outgrew what is held
  media_io::DecodeDamage damage;  // what the decode met of damage
  std::unique_ptr<media_io::StreamedSamples> alongside_input;
  std::unique_ptr<media_io::StreamedSamples> ahead_input;  // supplied by the first pass
  std::unique_ptr<RunningEncode> first_encode;
};

// Decodes the gained source into one buffer while an encoder on a thread of its own encodes
// it from the samples as they arrive: its start-up and the decoding overlap with the
// encoding, which goes on into the render's first pass. No result when no thread could be had.
// A track longer than `most_held` samples stops the decode and the encoder, outgrown.
std::optional<Result<GainedSource>> decode_while_encoding(media_io::OpenedAudio& audio, float gain,
                                                          std::size_t most_held,
                                                          const EncodeContext& context,
                                                          const StepObserver& observe) {
  GainedSource gained;
  gained.samples = whole_track_buffer(audio, file_size_of(context.source_path), context.buffers);
  gained.alongside_input = std::make_unique<media_io::StreamedSamples>(std::move(*gained.samples));
  media_io::StreamedSamples& streamed = *gained.alongside_input;
  gained.first_encode = std::make_unique<RunningEncode>();
  if (!gained.first_encode->start(context, streamed)) {
    *gained.samples = streamed.take();
    gained.alongside_input.reset();
    return std::nullopt;
  }
  // Whatever ends this scope early (an allocation failure) stops the encoder: `gained` ends.
  std::size_t decoded_samples = 0;
  auto decoded = decode_gained(audio, gain, context.cancel, observe, context.decode_ahead,
                               [&](std::span<const float> samples) {
                                 decoded_samples += samples.size();
                                 gained.outgrown = decoded_samples > most_held;
                                 if (!gained.outgrown) streamed.append(samples);
                                 return !gained.outgrown;
                               });
  streamed.close();
  if (!decoded || cancel_raised(context.cancel) || gained.outgrown) {
    gained.first_encode->abandon();
    if (!decoded) return tl::make_unexpected(std::move(decoded.error()));
    if (!gained.outgrown) return cancelled_error();
  }
  gained.damage = *decoded;
  return gained;
}

// Decodes the gained source into one buffer, with `encode_alongside` encoding the output at
// the same time (see decode_while_encoding) where a thread can be had; a track longer than
// `most_held` samples is left outgrown.
Result<GainedSource> decode_and_encode_gained(media_io::OpenedAudio& audio, float gain,
                                              bool encode_alongside, std::size_t most_held,
                                              const EncodeContext& context,
                                              const StepObserver& observe) {
  if (encode_alongside) {
    auto alongside = decode_while_encoding(audio, gain, most_held, context, observe);
    // Without a thread: decode first, encode later.
    if (alongside) return std::move(*alongside);
  }
  GainedSource gained;
  gained.samples = whole_track_buffer(audio, file_size_of(context.source_path), context.buffers);
  auto decoded = decode_gained(
      audio, gain, context.cancel, observe, context.decode_ahead,
      [&gained, most_held](std::span<const float> samples) {
        gained.outgrown = gained.samples->size() + samples.size() > most_held;
        if (!gained.outgrown) {
          gained.samples->insert(gained.samples->end(), samples.begin(), samples.end());
        }
        return !gained.outgrown;
      });
  if (!decoded) return tl::make_unexpected(std::move(decoded.error()));
  gained.damage = *decoded;
  return gained;
}

// Starts the encoder of a limited first pass before its samples exist: ffmpeg's start-up (it
// loads its libraries and opens the source for its tags) overlaps the decode and the limiter.
void start_encoder_ahead(GainedSource& gained, const EncodeContext& context) {
  gained.ahead_input = std::make_unique<media_io::StreamedSamples>();
  gained.first_encode = std::make_unique<RunningEncode>();
  if (!gained.first_encode->start(context, *gained.ahead_input)) {
    gained.first_encode.reset();
    gained.ahead_input.reset();
  }
}

// The encode-and-measure step of the render: its first pass finishes the encode that started
// before it (handing it its samples when it started ahead), when there was one, and measures
// the output; `encode_override` stands in for every pass.
EncodeAndMeasureStep render_step(GainedSource& gained, const EncodeContext& context,
                                 const EncodeStepOverride& encode_override) {
  EncodeAndMeasureStep step = [&gained, &context, first_pass = true](
                                  std::span<const float> buffer) mutable -> Result<MeasuredOutput> {
    if (std::exchange(first_pass, false) && gained.first_encode) {
      // Encoding already, from these very samples (or from them once supplied).
      if (gained.ahead_input) gained.ahead_input->supply(buffer);
      return gained.first_encode->finish_and_measure();
    }
    return encode_and_measure(context, buffer);
  };
  if (!encode_override) return step;
  return [&encode_override, real = std::move(step)](std::span<const float> buffer) {
    return encode_override(buffer, real);
  };
}

// True when the source is to be read again for each pass rather than held whole: it states,
// believably, more samples than the context holds.
bool stated_beyond_held(const media_io::OpenedAudio& audio, const EncodeContext& context) {
  const auto stated = stated_sample_count(audio, file_size_of(context.source_path));
  return stated && *stated > context.most_held_samples;
}

// Renders the gained source held whole: decoded into one buffer (an encoder taking it as it
// arrives where `budget` allows and the first pass runs no limiter), every pass rendered from
// it. None when the track outgrew what the context holds, the decoding stopped.
std::optional<Result<RenderedOutput>> render_held_source(media_io::OpenedAudio& audio, float gain,
                                                         const EncodeContext& context,
                                                         const StepObserver& observe,
                                                         const EncodeStepOverride& encode_override,
                                                         const ThreadBudget& budget) {
  const audio_core::ProcessingPlan& plan = context.plan;
  // Without the limiter, the first pass encodes the gained samples exactly as they are
  // decoded, so an external encoder can take them while they arrive; the native WAV writer
  // gains nothing from that. With the limiter, the external encoder starts ahead.
  const bool limited_first = limiter_first(plan);
  const bool external_encoder = output_format_of(context).container != "wav";
  const bool encode_alongside = budget.alongside && !limited_first && external_encoder;
  // The scripted steps of a test take held samples only.
  const std::size_t most_held =
      encode_override ? std::numeric_limits<std::size_t>::max() : context.most_held_samples;
  auto gained =
      decode_and_encode_gained(audio, gain, encode_alongside, most_held, context, observe);
  if (!gained) return tl::make_unexpected(std::move(gained.error()));
  if (gained->outgrown) return std::nullopt;
  RenderedOutput rendered;
  const std::span<const float> samples = gained->gained();
  rendered.source_frames = frames_of(samples.size(), context.source_channels);
  rendered.source_damage = gained->damage;
  if (cancel_raised(context.cancel)) return cancelled_error();
  if (budget.alongside && limited_first && external_encoder && !encode_override) {
    start_encoder_ahead(*gained, context);
  }

  // The gained track is this render's own, unless an encoder read it as it arrived.
  const std::span<float> writable =
      gained->alongside_input ? std::span<float>() : std::span<float>(*gained->samples);
  auto outcome = render_held(plan, samples, context.source_channels, context.source_sample_rate,
                             context.cancel, render_step(*gained, context, encode_override),
                             context.buffers, writable, context.source_track_info);
  if (!outcome) return tl::make_unexpected(std::move(outcome.error()));
  rendered.render = std::move(*outcome);
  return rendered;
}

}  // namespace

Result<RenderedOutput> render_gained_source(media_io::OpenedAudio& audio,
                                            const EncodeContext& context,
                                            const StepObserver& observe,
                                            const EncodeStepOverride& encode_override,
                                            const ThreadBudget& budget) {
  const float gain = static_cast<float>(std::pow(10.0, context.plan.applied_gain_db / 20.0));
  if (cancel_raised(context.cancel)) return cancelled_error();
  if (!encode_override && stated_beyond_held(audio, context)) {
    return render_read_per_pass(std::move(audio), context, gain, observe);
  }
  auto held = render_held_source(audio, gain, context, observe, encode_override, budget);
  if (held) return std::move(*held);
  // Longer than its container said (or it said nothing believable): read again for each pass
  // after all.
  return render_read_per_pass(std::nullopt, context, gain, observe);
}

}  // namespace corvantis::processor::detail

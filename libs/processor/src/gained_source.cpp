#include <algorithm>
#include <cmath>
#include <cstddef>
#include <future>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/audio_core/text.hpp"
#include "corvantis/media_io/decode_ahead.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "destination_checks.hpp"
#include "encoder_ahead.hpp"
#include "huge_pages.hpp"
#include "measure_output.hpp"
#include "render_branches.hpp"
#include "stop_on_exit.hpp"

namespace corvantis::processor::detail {
namespace {

namespace fs = std::filesystem;
using audio_core::cancel_raised;

tl::unexpected<ProcessorError> cancelled_error() {
  return tl::make_unexpected(ProcessorError::cancelled());
}

// No codec the engine reads packs more samples into one byte of the file than this (a
// low-rate AAC or Opus stream comes to a few dozen); a stated length beyond it is a lie.
constexpr double kMostSamplesPerFileByte = 64.0;

// Samples the decoder is expected to deliver, for one allocation of the whole track;
// 0 when the container does not say. Pages reserved beyond the real length are never
// touched, so a generous estimate costs address space only; but the length is the file's
// own claim, so it is believed only as far as the file's size could hold it. A longer
// track grows its buffer as the samples arrive.
std::size_t expected_sample_count(const media_io::OpenedAudio& audio,
                                  std::uint64_t file_size_bytes) {
  if (!audio.n_frames || !audio.time_base || audio.time_base->denominator == 0) return 0;
  const double seconds = static_cast<double>(*audio.n_frames) * audio.time_base->numerator /
                         audio.time_base->denominator;
  const double samples = (seconds * 1.02 + 1.0) * audio.sample_rate * audio.channels;
  const double limit = static_cast<double>(file_size_bytes) * kMostSamplesPerFileByte;
  if (!(samples > 0.0)) return 0;
  return static_cast<std::size_t>(std::min(samples, limit));
}

// The file's size as the file system gives it; 0 when it cannot be read.
std::uint64_t file_size_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// A whole-track buffer (borrowed from `buffers` when given) with room for the track as its
// container states it, within what the file's size can hold.
LentSamples whole_track_buffer(const media_io::OpenedAudio& audio, std::uint64_t file_size_bytes,
                               TrackBuffers* buffers) {
  const std::size_t expected = expected_sample_count(audio, file_size_bytes);
  LentSamples samples(buffers, expected);
  try {
    samples->reserve(expected);
  } catch (const std::bad_alloc&) {
    // Only a head start: the buffer grows as the samples arrive.
  }
  advise_huge_pages(*samples);
  return samples;
}

// Decodes the rest of the track, every sample multiplied by `gain` in f32, and hands each
// packet's samples to `deliver`; the cancel flag is read after every packet. Takes the
// opened track over.
template <typename Deliver>
Result<void> decode_gained(media_io::OpenedAudio& audio, float gain,
                           const std::atomic<bool>* cancel, const StepObserver& observe,
                           bool decode_ahead, Deliver&& deliver) {
  // Decoding runs on a thread of its own (when the budget allows) while this one takes the
  // samples.
  media_io::DecodeAhead ahead(std::move(audio), media_io::DecodeAhead::kDefaultAheadSamples,
                              decode_ahead);
  for (;;) {
    auto packet = ahead.next();
    if (!packet) return tl::make_unexpected(ProcessorError::media_io(std::move(packet.error())));
    if (!*packet) return {};
    std::vector<float>& samples = **packet;
    std::transform(samples.begin(), samples.end(), samples.begin(),
                   [gain](float sample) { return sample * gain; });
    deliver(std::span<const float>(samples));
    observe(ProcessStep::SourcePacketDecoded);
    if (cancel_raised(cancel)) return cancelled_error();
  }
}

// The gained source, whole, and with a first encode of it into the output that ran while
// the source was decoded (no result when it did not run alongside), or an encoder started
// ahead for the first pass's samples.
struct GainedSource {
  LentSamples samples;
  std::optional<media_io::Result<void>> encoded;
  EncoderAhead* ahead = nullptr;
};

// Decodes the gained source into one buffer while an encoder on a thread of its own encodes
// it from the samples as they arrive: its start-up and the decoding overlap with the
// encoding. No result when no thread could be had.
std::optional<Result<GainedSource>> decode_while_encoding(media_io::OpenedAudio& audio, float gain,
                                                          const EncodeContext& context,
                                                          const StepObserver& observe) {
  const std::atomic<bool>* cancel = context.cancel;
  LentSamples storage =
      whole_track_buffer(audio, file_size_of(context.source_path), context.buffers);
  media_io::StreamedSamples streamed(std::move(*storage));
  // Raised when the caller's flag is, or when decoding failed and the encode is moot.
  std::atomic<bool> stop{false};
  std::future<media_io::Result<void>> encoding;
  try {
    encoding = std::async(std::launch::async, [&context, &streamed, &stop] {
      return media_io::encode_output(context.temporary_output_path, context.source_path, streamed,
                                     context.source_channels, context.source_sample_rate,
                                     context.source_track_info, context.plan.neutralize_replaygain,
                                     &stop, {});
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // Whatever ends this scope early (an allocation failure) stops the encoder and ends
  // its input, so that waiting for it in the future's destructor cannot hang.
  const StopOnExit stop_encoder(stop, [&streamed] { streamed.close(); });
  auto decoded =
      decode_gained(audio, gain, cancel, observe, context.decode_ahead,
                    [&streamed](std::span<const float> samples) { streamed.append(samples); });
  streamed.close();
  if (!decoded || cancel_raised(cancel)) stop.store(true);
  auto encoded = audio_core::wait_passing_on_cancel(encoding, cancel, stop);
  if (!decoded) return tl::make_unexpected(std::move(decoded.error()));
  if (cancel_raised(cancel)) return cancelled_error();
  GainedSource gained;
  *storage = streamed.take();
  gained.samples = std::move(storage);
  gained.encoded = std::move(encoded);
  return gained;
}

// Decodes the gained source into one buffer, with `encode_alongside` encoding the output at
// the same time (see decode_while_encoding) where a thread can be had.
Result<GainedSource> decode_and_encode_gained(media_io::OpenedAudio& audio, float gain,
                                              bool encode_alongside, const EncodeContext& context,
                                              const StepObserver& observe) {
  if (encode_alongside) {
    auto alongside = decode_while_encoding(audio, gain, context, observe);
    // Without a thread: decode first, encode later.
    if (alongside) return std::move(*alongside);
  }
  GainedSource gained;
  gained.samples = whole_track_buffer(audio, file_size_of(context.source_path), context.buffers);
  auto decoded =
      decode_gained(audio, gain, context.cancel, observe, context.decode_ahead,
                    [&gained](std::span<const float> samples) {
                      gained.samples->insert(gained.samples->end(), samples.begin(), samples.end());
                    });
  if (!decoded) return tl::make_unexpected(std::move(decoded.error()));
  return gained;
}

// The encode-and-measure step of the render: its first pass takes the encode that ran while
// the source was decoded, or hands its samples to the encoder started ahead, when there was
// one; `encode_override` stands in for every pass.
EncodeAndMeasureStep render_step(GainedSource& gained, const EncodeContext& context,
                                 const EncodeStepOverride& encode_override) {
  EncodeAndMeasureStep step = [&gained, &context, first_pass = true](
                                  std::span<const float> buffer) mutable -> Result<MeasuredOutput> {
    const bool first = std::exchange(first_pass, false);
    if (first && gained.ahead != nullptr) gained.encoded = gained.ahead->encode(buffer);
    if (first && gained.encoded) {
      // Encoded already, from these very samples.
      if (!*gained.encoded) {
        return tl::make_unexpected(
            ProcessorError::from_media_io(std::move(gained.encoded->error())));
      }
      if (cancel_raised(context.cancel)) return cancelled_error();
      return measure_output(context.temporary_output_path, context.cancel, context.decode_ahead);
    }
    return encode_and_measure(context, buffer);
  };
  if (!encode_override) return step;
  return [&encode_override, real = std::move(step)](std::span<const float> buffer) {
    return encode_override(buffer, real);
  };
}

}  // namespace

Result<RenderedOutput> render_gained_source(media_io::OpenedAudio& audio,
                                            const EncodeContext& context, std::string_view suffix,
                                            const StepObserver& observe,
                                            const EncodeStepOverride& encode_override,
                                            const ThreadBudget& budget) {
  const audio_core::ProcessingPlan& plan = context.plan;
  const float gain = static_cast<float>(std::pow(10.0, plan.applied_gain_db / 20.0));
  if (cancel_raised(context.cancel)) return cancelled_error();
  // Without the limiter, the first pass encodes the gained samples exactly as they are
  // decoded, so an external encoder can take them while they arrive; the native WAV writer
  // gains nothing from that.
  const bool limiter_first = plan.mode == audio_core::ProcessingMode::MatchTarget &&
                             plan.requested_gain_db > plan.gain_achievable_without_limiting_db;
  const bool external_encoder =
      audio_core::ascii_lowercase(suffix) != "." + std::string(kDefaultExtension);
  const bool encode_alongside = budget.alongside && !limiter_first && external_encoder;
  // With the limiter, the encoder starts now and takes the limited samples when they are made.
  EncoderAhead ahead;
  const bool ahead_started = budget.alongside && limiter_first && external_encoder &&
                             !encode_override && ahead.start(context);
  auto gained = decode_and_encode_gained(audio, gain, encode_alongside, context, observe);
  if (!gained) return tl::make_unexpected(std::move(gained.error()));
  if (ahead_started) gained->ahead = &ahead;
  RenderedOutput rendered;
  rendered.source_frames = frames_of(gained->samples->size(), context.source_channels);
  if (cancel_raised(context.cancel)) return cancelled_error();

  auto outcome = render_and_verify(plan, *gained->samples, context.source_channels,
                                   context.source_sample_rate, context.cancel,
                                   render_step(*gained, context, encode_override), context.buffers);
  if (!outcome) return tl::make_unexpected(std::move(outcome.error()));
  rendered.render = std::move(*outcome);
  return rendered;
}

}  // namespace corvantis::processor::detail

/*
 * Encodes a pass's samples into the context's temporary output and measures what was written,
 * trying four routes in order: the WAV writer measuring as it writes, a running encode on its own
 * thread measured here as the file grows, the FLAC writer measuring the samples it is fed, and
 * last a plain encode followed by decoding the finished file. Held samples and samples pulled as
 * the encoder reads them take the same routes. The public entry points forward here, and
 * render_and_verify runs the pass loop over a held track with this encode as each pass's step.
 */
#include "corvantis/processor/render.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "corvantis/audio_core/cancel.hpp"
#include "measure_output.hpp"
#include "pass_output.hpp"
#include "render_passes.hpp"
#include "running_encode.hpp"
#include "written_flac.hpp"
#include "written_wav.hpp"

namespace corvantis::processor {

namespace detail {
namespace {

// The two overloads let encode_then_measure stay one template: whether the samples are held or
// streamed picks the WAV writer.
Result<MeasuredOutput> encode_and_measure_written_wav(const EncodeContext& context,
                                                      std::span<const float> samples) {
  return encode_and_measure_wav(context, samples);
}
Result<MeasuredOutput> encode_and_measure_written_wav(const EncodeContext& context,
                                                      const media_io::StreamedSamples& samples) {
  return encode_and_measure_wav_streamed(context, samples);
}

// The encode on a thread of its own, the measurement here while the file is written; none
// when no thread could be had.
std::optional<Result<MeasuredOutput>> encode_measured_as_written(
    const EncodeContext& context, const media_io::StreamedSamples& samples) {
  RunningEncode encode;
  if (!encode.start(context, samples)) return std::nullopt;
  return encode.finish_and_measure();
}
// Held samples are supplied whole to a StreamedSamples, because the running encode only reads
// streams.
std::optional<Result<MeasuredOutput>> encode_measured_as_written(const EncodeContext& context,
                                                                 std::span<const float> samples) {
  media_io::StreamedSamples supplied;
  supplied.supply(samples);
  return encode_measured_as_written(context, supplied);
}

// encode_and_measure of samples held whole or made as the encoder takes them.
template <typename Samples>
Result<MeasuredOutput> encode_then_measure(const EncodeContext& context, const Samples& samples) {
  // A raised cancel ends the pass before any output is written.
  if (audio_core::cancel_raised(context.cancel)) {
    return cancelled_error();
  }
  if (measured_from_written_samples(context)) {
    return encode_and_measure_written_wav(context, samples);
  }
  // When no thread can be had, this gives none and the pass falls through to the routes below
  // instead of failing.
  if (measurable_while_written(context)) {
    if (auto measured = encode_measured_as_written(context, samples)) return std::move(*measured);
  }
  if (measured_from_fed_samples(context)) return encode_and_measure_flac(context, samples);
  auto encoded = encode_pass_output(context, samples, context.cancel);
  if (!encoded)
    return tl::make_unexpected(ProcessorError::from_media_io(std::move(encoded.error())));
  // Checked again so that a cancel raised during the encode skips the decode of the written file.
  if (audio_core::cancel_raised(context.cancel)) {
    return cancelled_error();
  }
  // The same measurement as analyze_file, counting the output's samples on the way.
  return measure_output(context.temporary_output_path, context.cancel, context.decode_ahead);
}

}  // namespace

Result<MeasuredOutput> encode_and_measure_streamed(const EncodeContext& context,
                                                   const media_io::StreamedSamples& samples) {
  return encode_then_measure(context, samples);
}

}  // namespace detail

ProcessorError true_peak_failure_error(double measured_true_peak_dbtp, double ceiling_dbtp) {
  // measured_true_peak in render_passes turns a missing peak into NaN, which takes the second
  // message.
  if (std::isfinite(measured_true_peak_dbtp)) {
    return ProcessorError::verification(
        fmt::format("Output true-peak {:.2f} dBTP exceeded permitted ceiling {:.2f} dBTP",
                    measured_true_peak_dbtp, ceiling_dbtp));
  }
  return ProcessorError::verification(
      fmt::format("Output true-peak measurement was missing or non-finite (ceiling {:.2f} dBTP)",
                  ceiling_dbtp));
}

media_io::OutputFormat output_format_of(const EncodeContext& context) {
  return media_io::output_format(context.source_track_info,
                                 media_io::output_extension(context.temporary_output_path));
}

Result<analyzer::CountedAnalysis> encode_and_measure(const EncodeContext& context,
                                                     std::span<const float> samples) {
  return detail::encode_then_measure(context, samples);
}

Result<RenderOutcome> render_and_verify(const audio_core::ProcessingPlan& plan,
                                        std::span<const float> samples, std::uint16_t channels,
                                        std::uint32_t sample_rate, const std::atomic<bool>* cancel,
                                        const EncodeContext& context) {
  // Every pass's step is encode_and_measure on this one context, so each pass writes the same
  // temporary output path.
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
  // No writable span is given, so a limited or attenuated output always goes into lent buffers and
  // the caller's samples are never overwritten.
  return detail::render_held(plan, samples, channels, sample_rate, cancel, encode_and_measure_step,
                             buffers, {});
}

}  // namespace corvantis::processor

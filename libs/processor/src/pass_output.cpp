/*
 * Encodes one pass's samples into the context's temporary output, for samples held in memory or
 * streamed. Both overloads forward to one template, which calls media_io::encode_output with the
 * context's source path, channels, sample rate, track info and ReplayGain setting. On success it
 * moves what the encode returned into the context's encoded_timing, when that pointer is set.
 */
#include "pass_output.hpp"

#include <utility>

namespace corvantis::processor::detail {
namespace {

// A template, so the span and StreamedSamples overloads share one body.
template <typename Samples>
media_io::Result<void> encode_along(const EncodeContext& context, const Samples& samples,
                                    const std::atomic<bool>* cancel,
                                    const media_io::WrittenSamples& written) {
  auto encoded = media_io::encode_output(context.temporary_output_path, context.source_path,
                                         samples, context.source_channels,
                                         context.source_sample_rate, context.source_track_info,
                                         context.plan.neutralize_replaygain, cancel, {}, written);
  // An encode failure is passed on unchanged, and encoded_timing is left untouched.
  if (!encoded) return tl::make_unexpected(std::move(encoded.error()));
  // A null encoded_timing means the caller does not keep what the encode returned.
  if (context.encoded_timing != nullptr) *context.encoded_timing = std::move(*encoded);
  return {};
}

}  // namespace

media_io::Result<void> encode_pass_output(const EncodeContext& context,
                                          std::span<const float> samples,
                                          const std::atomic<bool>* cancel,
                                          const media_io::WrittenSamples& written) {
  return encode_along(context, samples, cancel, written);
}

media_io::Result<void> encode_pass_output(const EncodeContext& context,
                                          const media_io::StreamedSamples& samples,
                                          const std::atomic<bool>* cancel,
                                          const media_io::WrittenSamples& written) {
  return encode_along(context, samples, cancel, written);
}

}  // namespace corvantis::processor::detail

#include "written_wav.hpp"

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

#include "corvantis/analyzer/loudness_meter.hpp"
#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/audio_core/paths.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/fingerprint.hpp"

namespace corvantis::processor::detail {
namespace {

// Frames converted and metered at a time.
constexpr std::size_t kBlockFrames = 8192;

tl::unexpected<ProcessorError> cancelled_error() {
  return tl::make_unexpected(ProcessorError::cancelled());
}

media_io::Result<void> write_output(const EncodeContext& context, std::span<const float> samples,
                                    const std::atomic<bool>* cancel) {
  return media_io::encode_output(context.temporary_output_path, context.source_path, samples,
                                 context.source_channels, context.source_sample_rate,
                                 context.source_track_info, context.plan.neutralize_replaygain,
                                 cancel, {});
}

// The finished file's fingerprint into the measurement, as a decode of the file reads it.
Result<MeasuredOutput> with_fingerprint(const EncodeContext& context,
                                        Result<MeasuredOutput> measured) {
  if (!measured) return measured;
  auto fingerprint = media_io::sha256_file_fingerprint(context.temporary_output_path);
  if (!fingerprint) {
    return tl::make_unexpected(
        ProcessorError::from_analyzer(analyzer::AnalyzerError::io(fingerprint.error())));
  }
  measured->analysis.source_fingerprint = std::move(*fingerprint);
  return measured;
}

}  // namespace

bool measured_from_written_samples(const EncodeContext& context) {
  return audio_core::path_extension_lower(context.temporary_output_path) == "wav";
}

Result<MeasuredOutput> measure_as_written(std::span<const float> samples, std::uint16_t channels,
                                          std::uint32_t sample_rate,
                                          media_io::WavSampleFormat format,
                                          const std::atomic<bool>* cancel) {
  auto meter = analyzer::LoudnessMeter::create(sample_rate, channels);
  if (!meter) return tl::make_unexpected(ProcessorError::from_analyzer(std::move(meter.error())));
  const std::size_t block_samples = kBlockFrames * channels;
  std::vector<float> as_read(block_samples);
  MeasuredOutput measured;
  measured.channels = channels;
  for (std::size_t start = 0; start < samples.size(); start += block_samples) {
    if (audio_core::cancel_raised(cancel)) return cancelled_error();
    const std::span<const float> block =
        samples.subspan(start, std::min(block_samples, samples.size() - start));
    media_io::wav_samples_as_read(block, format, as_read);
    meter->feed_samples(std::span<const float>(as_read).first(block.size()));
    measured.sample_count += block.size();
  }
  if (audio_core::cancel_raised(cancel)) return cancelled_error();
  measured.analysis = meter->finalize_analysis("");
  return measured;
}

Result<MeasuredOutput> encode_and_measure_wav(const EncodeContext& context,
                                              std::span<const float> samples) {
  const media_io::WavSampleFormat format = media_io::wav_output_format(context.source_track_info);
  const auto measure = [&context, &samples, format] {
    return measure_as_written(samples, context.source_channels, context.source_sample_rate, format,
                              context.cancel);
  };
  std::future<media_io::Result<void>> writing;
  std::atomic<bool> stop{false};
  if (context.measure_while_written) {
    try {
      writing = std::async(std::launch::async, [&context, &samples, &stop] {
        return write_output(context, samples, &stop);
      });
    } catch (const std::system_error&) {
      // No thread to be had: written first, measured after.
    }
  }
  if (!writing.valid()) {
    if (auto written = write_output(context, samples, context.cancel); !written) {
      return tl::make_unexpected(ProcessorError::from_media_io(std::move(written.error())));
    }
    if (audio_core::cancel_raised(context.cancel)) return cancelled_error();
    return with_fingerprint(context, measure());
  }
  auto measured = measure();
  if (auto written = audio_core::wait_passing_on_cancel(writing, context.cancel, stop); !written) {
    return tl::make_unexpected(ProcessorError::from_media_io(std::move(written.error())));
  }
  if (audio_core::cancel_raised(context.cancel)) return cancelled_error();
  return with_fingerprint(context, std::move(measured));
}

}  // namespace corvantis::processor::detail

/*
 * Measures a WAV output from the samples it is written from instead of decoding the finished file.
 * WrittenWavMeter turns written samples into the values the file gives back, a block at a time,
 * and feeds them to a loudness meter. MeteredSamples wraps a streamed source so that each read the
 * writer makes is metered on its way. encode_and_measure_wav measures on the calling thread while
 * a thread of its own writes, or writes first and measures after; the streamed variant decodes the
 * file instead when it has no meter or the reads came out of order. Both add the finished file's
 * SHA-256 fingerprint last.
 */
#include "written_wav.hpp"

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "pass_output.hpp"
#include "whole_frames.hpp"

namespace corvantis::processor::detail {
namespace {

// Frames converted and metered at a time.
constexpr std::size_t kBlockFrames = 8192;

// One name for writing either a span or streamed samples, so both measuring paths share it;
// encode_pass_output's overload for `Samples` does the work.
template <typename Samples>
media_io::Result<void> write_output(const EncodeContext& context, const Samples& samples,
                                    const std::atomic<bool>* cancel) {
  return encode_pass_output(context, samples, cancel);
}

// The finished file's fingerprint into the measurement, as a decode of the file reads it.
Result<MeasuredOutput> with_fingerprint(const EncodeContext& context,
                                        Result<MeasuredOutput> measured) {
  // A failed measurement passes through as it is, so the file is not read for a fingerprint that
  // would be dropped.
  if (!measured) return measured;
  auto fingerprint = media_io::sha256_file_fingerprint(context.temporary_output_path);
  // An unreadable file is reported as an analyzer I/O error, the kind a decoding measurement would
  // give.
  if (!fingerprint) {
    return tl::make_unexpected(
        ProcessorError::from_analyzer(analyzer::AnalyzerError::io(fingerprint.error())));
  }
  measured->analysis.source_fingerprint = std::move(*fingerprint);
  return measured;
}

}  // namespace

bool measured_from_written_samples(const EncodeContext& context) {
  // Chosen by the container name alone.
  return output_format_of(context).container == "wav";
}

Result<WrittenWavMeter> WrittenWavMeter::create(std::uint16_t channels, std::uint32_t sample_rate,
                                                media_io::WavSampleFormat format) {
  // A layout the loudness meter refuses fails here, before anything is metered.
  auto meter = analyzer::LoudnessMeter::create(sample_rate, channels);
  if (!meter) return tl::make_unexpected(ProcessorError::from_analyzer(std::move(meter.error())));
  return WrittenWavMeter(std::move(*meter), channels, sample_rate, format);
}

WrittenWavMeter::WrittenWavMeter(analyzer::LoudnessMeter meter, std::uint16_t channels,
                                 std::uint32_t sample_rate, media_io::WavSampleFormat format)
    : meter_(std::move(meter)),
      channels_(channels),
      sample_rate_(sample_rate),
      format_(format),
      as_read_(kBlockFrames * channels) {}

void WrittenWavMeter::add(std::span<const float> written) {
  // Counts every sample handed in, including any held back in an unfinished frame, so finish
  // reports them too.
  added_ += written.size();
  feed_whole_frames(written, channels_, partial_frame_, [this](std::span<const float> frames) {
    // As the file gives them back, a block at a time.
    while (!frames.empty()) {
      // Pieces of at most one block: 20000 stereo samples go as 16384, then 3616. Because the
      // block holds whole frames, each piece stays a whole number of frames.
      const std::size_t count = std::min(as_read_.size(), frames.size());
      media_io::wav_samples_as_read(frames.first(count), format_, as_read_);
      meter_->feed_samples(std::span<const float>(as_read_).first(count));
      frames = frames.subspan(count);
    }
  });
}

void WrittenWavMeter::restart() {
  // A meter made for this layout before cannot fail now.
  meter_.emplace(*analyzer::LoudnessMeter::create(sample_rate_, channels_));
  // The count and any leftover partial frame are dropped as well, so the retry's first sample
  // starts a fresh frame.
  added_ = 0;
  partial_frame_.clear();
}

MeasuredOutput WrittenWavMeter::finish() const {
  MeasuredOutput measured;
  // The empty fingerprint is filled in later by with_fingerprint.
  measured.analysis = meter_->finalize_analysis("");
  measured.sample_count = added_;
  measured.channels = channels_;
  return measured;
}

MeteredSamples::MeteredSamples(const media_io::StreamedSamples& samples, WrittenWavMeter& meter)
    : samples_(samples), meter_(meter) {}

media_io::StreamedSamples::Producer MeteredSamples::producer() {
  return [this](std::size_t offset, std::span<float> out, const std::atomic<bool>& stop) {
    const std::size_t count = samples_.read(offset, out, stop);
    // A read from 0 after samples were taken is a new attempt by the writer. With next_ at 4096
    // and offset 0, the meter starts over.
    if (offset == 0 && next_ != 0) {
      meter_.restart();
      next_ = 0;
    }
    // Any other jump is not metered, and in_order_ is never set back to true, not even by a
    // restart.
    if (offset != next_) {
      in_order_ = false;
    } else {
      // Only the `count` samples actually read, which may be fewer than `out` holds.
      meter_.add(std::span<const float>(out.data(), count));
      next_ += count;
    }
    return count;
  };
}

Result<MeasuredOutput> measure_as_written(std::span<const float> samples, std::uint16_t channels,
                                          std::uint32_t sample_rate,
                                          media_io::WavSampleFormat format,
                                          const std::atomic<bool>* cancel) {
  auto meter = WrittenWavMeter::create(channels, sample_rate, format);
  if (!meter) return tl::make_unexpected(std::move(meter.error()));
  const std::size_t block_samples = kBlockFrames * channels;
  for (std::size_t start = 0; start < samples.size(); start += block_samples) {
    // The cancel flag is read before each block.
    if (audio_core::cancel_raised(cancel)) return cancelled_error();
    meter->add(samples.subspan(start, std::min(block_samples, samples.size() - start)));
  }
  // Read once more after the last block, so a cancel raised during it still wins over a result;
  // this also covers empty input.
  if (audio_core::cancel_raised(cancel)) return cancelled_error();
  return meter->finish();
}

Result<MeasuredOutput> encode_and_measure_wav(const EncodeContext& context,
                                              std::span<const float> samples) {
  // The same sample format the writer uses, so the meter sees the values the file will hold.
  const media_io::WavSampleFormat format = media_io::wav_output_format(context.source_track_info);
  const auto measure = [&context, &samples, format] {
    return measure_as_written(samples, context.source_channels, context.source_sample_rate, format,
                              context.cancel);
  };
  std::future<media_io::Result<void>> writing;
  std::atomic<bool> stop{false};
  // The writing thread gets its own stop flag rather than context.cancel; the wait below hands a
  // raised cancel on to it.
  if (context.measure_while_written) {
    try {
      // The captured references stay valid because every path after a successful launch waits on
      // `writing`.
      writing = std::async(std::launch::async, [&context, &samples, &stop] {
        return write_output(context, samples, &stop);
      });
    } catch (const std::system_error&) {
      // No thread to be had: written first, measured after.
    }
  }
  // No writing thread: write first, then measure the same samples.
  if (!writing.valid()) {
    if (auto written = write_output(context, samples, context.cancel); !written) {
      return tl::make_unexpected(ProcessorError::from_media_io(std::move(written.error())));
    }
    if (audio_core::cancel_raised(context.cancel)) return cancelled_error();
    return with_fingerprint(context, measure());
  }
  // Measures on this thread while the writer runs. Its error is held until the write's error and a
  // cancel have been checked, which keeps the documented order of errors.
  auto measured = measure();
  if (auto written = audio_core::wait_passing_on_cancel(writing, context.cancel, stop); !written) {
    return tl::make_unexpected(ProcessorError::from_media_io(std::move(written.error())));
  }
  if (audio_core::cancel_raised(context.cancel)) return cancelled_error();
  return with_fingerprint(context, std::move(measured));
}

Result<MeasuredOutput> encode_and_measure_wav_streamed(const EncodeContext& context,
                                                       const media_io::StreamedSamples& samples) {
  auto meter = WrittenWavMeter::create(context.source_channels, context.source_sample_rate,
                                       media_io::wav_output_format(context.source_track_info));
  std::optional<MeteredSamples> metered;
  std::optional<media_io::StreamedSamples> read_through;
  // Without a meter, the writer reads the samples directly.
  if (meter) {
    metered.emplace(samples, *meter);
    read_through.emplace(metered->producer());
  }
  // Without a meter, the file is written as it is and decoded, which fails as the meter did.
  auto written = read_through ? write_output(context, *read_through, context.cancel)
                              : write_output(context, samples, context.cancel);
  if (!written)
    return tl::make_unexpected(ProcessorError::from_media_io(std::move(written.error())));
  if (audio_core::cancel_raised(context.cancel)) return cancelled_error();
  // A refused meter or an out-of-order read falls back to decoding the written file.
  if (!metered || !metered->in_order()) {
    return measure_output(context.temporary_output_path, context.cancel, context.decode_ahead);
  }
  return with_fingerprint(context, meter->finish());
}

}  // namespace corvantis::processor::detail

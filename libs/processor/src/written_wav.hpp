#pragma once

// A WAV output measured from the samples it is written from: the native writer's file gives
// back exactly its samples as converted for writing, so the figures are known without decoding
// the file; only its fingerprint is read from it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "corvantis/analyzer/loudness_meter.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/media_io/wav_samples_as_read.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/render.hpp"
#include "measure_output.hpp"

namespace corvantis::processor::detail {

// True when `context`'s output is a WAV file, measured from the samples it is written from.
bool measured_from_written_samples(const EncodeContext& context);

// Meters samples as a WAV file of a given format gives them back, in order, in pieces of any
// length (a partial frame waits for the rest of it).
class WrittenWavMeter {
 public:
  // Fails as a decoding measurement of such a file would (a layout the meter refuses).
  static Result<WrittenWavMeter> create(std::uint16_t channels, std::uint32_t sample_rate,
                                        media_io::WavSampleFormat format);

  // The next written samples.
  void add(std::span<const float> written);
  // Forgets everything added: the writer starts again from the first sample.
  void restart();
  // The measurement of everything added, the fingerprint left empty.
  MeasuredOutput finish() const;

 private:
  WrittenWavMeter(analyzer::LoudnessMeter meter, std::uint16_t channels, std::uint32_t sample_rate,
                  media_io::WavSampleFormat format);

  std::optional<analyzer::LoudnessMeter> meter_;
  std::uint16_t channels_;
  std::uint32_t sample_rate_;
  media_io::WavSampleFormat format_;
  std::uint64_t added_ = 0;
  std::vector<float> as_read_;
  std::vector<float> partial_frame_;
};

// Samples read through to a writer, metered on the way as a WrittenWavMeter: in order from
// the first, or from the first again (another attempt); a read anywhere else leaves the
// measurement unusable.
class MeteredSamples {
 public:
  MeteredSamples(const media_io::StreamedSamples& samples, WrittenWavMeter& meter);

  // Samples made on demand from this object, which must outlive them.
  media_io::StreamedSamples::Producer producer();
  // False once a read came out of order.
  bool in_order() const { return in_order_; }

 private:
  const media_io::StreamedSamples& samples_;
  WrittenWavMeter& meter_;
  std::size_t next_ = 0;
  bool in_order_ = true;
};

// Writes `samples` into the context's WAV output and measures them as the file holds them: on
// the calling thread while a thread of its own writes (where the context allows measuring while
// written), else once the file is written; the fingerprint is the finished file's. The same
// figures, counts and errors (in the order: the write's, a cancel, the measurement's) as a
// measurement that decodes the written file.
Result<MeasuredOutput> encode_and_measure_wav(const EncodeContext& context,
                                              std::span<const float> samples);

// The same from samples read as the writer takes them (see encode_and_measure_streamed): the
// writer's reads are metered on its way.
Result<MeasuredOutput> encode_and_measure_wav_streamed(const EncodeContext& context,
                                                       const media_io::StreamedSamples& samples);

// The measurement alone: `samples` as a WAV file of `format` gives them back, metered, with the
// fingerprint left empty. The cancel flag is read after each block.
Result<MeasuredOutput> measure_as_written(std::span<const float> samples, std::uint16_t channels,
                                          std::uint32_t sample_rate,
                                          media_io::WavSampleFormat format,
                                          const std::atomic<bool>* cancel);

}  // namespace corvantis::processor::detail

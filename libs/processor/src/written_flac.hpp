#pragma once

// A FLAC output measured from the integer samples its encoder is fed, as a decode of the
// finished file gives them back (see media_io::FlacWordConverter): the figures are known without
// decoding the file; only its fingerprint is read from it, while it is written where it can be.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "corvantis/analyzer/loudness_meter.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/render.hpp"
#include "measure_output.hpp"

namespace corvantis::processor::detail {

// True when `context`'s output is a FLAC file, measured from the samples it is fed.
bool measured_from_fed_samples(const EncodeContext& context);

// Meters an encoder's samples as read back, handed over in order from the first (each attempt
// of the encode starts again from the first); anything else leaves the measurement unusable.
class WrittenFlacMeter {
 public:
  // Fails as a decoding measurement of such a file would (a layout the meter refuses).
  static Result<WrittenFlacMeter> create(std::uint16_t channels, std::uint32_t sample_rate);

  // The samples from index `first` on, as read back.
  void add(std::uint64_t first, std::span<const float> as_read);
  // A callback for the encode that adds to this meter, which must outlive it.
  media_io::WrittenSamples adder();
  // False once samples came out of order.
  bool in_order() const { return in_order_; }
  // The measurement of the whole frames added, the fingerprint left empty.
  MeasuredOutput finish() const;

 private:
  WrittenFlacMeter(analyzer::LoudnessMeter meter, std::uint16_t channels,
                   std::uint32_t sample_rate);
  void restart();

  std::optional<analyzer::LoudnessMeter> meter_;
  std::uint16_t channels_;
  std::uint32_t sample_rate_;
  std::uint64_t next_ = 0;  // the index of the next sample expected
  std::uint64_t metered_ = 0;
  bool in_order_ = true;
  std::vector<float> partial_frame_;
};

// Encodes `samples` into the context's FLAC output on the calling thread, metering what the
// encoder is fed, then reads the finished file's fingerprint. The same figures, counts and
// errors (in the order: the encode's, a cancel, the measurement's) as a measurement that
// decodes the written file.
Result<MeasuredOutput> encode_and_measure_flac(const EncodeContext& context,
                                               std::span<const float> samples);
Result<MeasuredOutput> encode_and_measure_flac(const EncodeContext& context,
                                               const media_io::StreamedSamples& samples);

// The meter's measurement with the finished file's fingerprint (read from the file); the file
// decoded instead when the meter saw samples out of order or could not be made.
Result<MeasuredOutput> fed_measurement(const EncodeContext& context,
                                       const std::optional<WrittenFlacMeter>& meter,
                                       std::optional<std::string> fingerprint = std::nullopt);

}  // namespace corvantis::processor::detail

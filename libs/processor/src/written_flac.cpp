/*
 * Measures a FLAC output from the samples handed to its encoder, so the written file need not be
 * decoded again. `encode_metered` makes a `WrittenFlacMeter` and passes its adder to the encoder.
 * `fed_measurement` then takes the meter's result, or decodes the file when no meter could be made
 * or its samples arrived out of order. The meter tracks sample positions: a new pass from zero
 * starts metering over, and any gap or overlap marks it out of order.
 */
#include "written_flac.hpp"

#include <algorithm>
#include <utility>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "pass_output.hpp"
#include "whole_frames.hpp"

namespace corvantis::processor::detail {
namespace {

template <typename Samples>
Result<MeasuredOutput> encode_metered(const EncodeContext& context, const Samples& samples) {
  auto meter = WrittenFlacMeter::create(context.source_channels, context.source_sample_rate);
  std::optional<WrittenFlacMeter> metered;
  // Without a meter the encoder gets a default adder, and the file is measured after encoding.
  if (meter) metered.emplace(std::move(*meter));
  const media_io::WrittenSamples adder = metered ? metered->adder() : media_io::WrittenSamples{};
  auto encoded = encode_pass_output(context, samples, context.cancel, adder);
  if (!encoded)
    return tl::make_unexpected(ProcessorError::from_media_io(std::move(encoded.error())));
  // A cancel raised during the encode stops here, before any measuring.
  if (audio_core::cancel_raised(context.cancel)) {
    return cancelled_error();
  }
  return fed_measurement(context, metered);
}

}  // namespace

bool measured_from_fed_samples(const EncodeContext& context) {
  // Only the flac container is measured from fed samples.
  return output_format_of(context).container == "flac";
}

Result<WrittenFlacMeter> WrittenFlacMeter::create(std::uint16_t channels,
                                                  std::uint32_t sample_rate) {
  auto meter = analyzer::LoudnessMeter::create(sample_rate, channels);
  if (!meter) return tl::make_unexpected(ProcessorError::from_analyzer(std::move(meter.error())));
  return WrittenFlacMeter(std::move(*meter), channels, sample_rate);
}

WrittenFlacMeter::WrittenFlacMeter(analyzer::LoudnessMeter meter, std::uint16_t channels,
                                   std::uint32_t sample_rate)
    : meter_(std::move(meter)), channels_(channels), sample_rate_(sample_rate) {}

void WrittenFlacMeter::restart() {
  // A meter made for this layout before cannot fail now.
  meter_.emplace(*analyzer::LoudnessMeter::create(sample_rate_, channels_));
  next_ = 0;
  metered_ = 0;
  partial_frame_.clear();
}

void WrittenFlacMeter::add(std::uint64_t first, std::span<const float> as_read) {
  // A pass that begins again at sample 0 discards what was metered. At the very start `next_` is
  // already 0, so nothing restarts.
  if (first == 0 && next_ != 0) restart();
  // A piece starting anywhere but `next_` (for example at 8192 when `next_` is 4096) is not
  // metered. `restart` does not reset `in_order_`, so from then on the file is decoded instead.
  if (first != next_) {
    in_order_ = false;
    return;
  }
  next_ += as_read.size();
  feed_whole_frames(as_read, channels_, partial_frame_, [this](std::span<const float> frames) {
    meter_->feed_samples(frames);
    // A trailing partial frame is held back and not counted.
    metered_ += frames.size();
  });
}

media_io::WrittenSamples WrittenFlacMeter::adder() {
  // The lambda captures `this`, so the meter must stay put while the encoder holds the adder; in
  // `encode_metered` it stays in its optional for the whole encode.
  return [this](std::uint64_t first, std::span<const float> as_read) { add(first, as_read); };
}

MeasuredOutput WrittenFlacMeter::finish() const {
  MeasuredOutput measured;
  // The empty fingerprint is filled in by `fed_measurement`.
  measured.analysis = meter_->finalize_analysis("");
  measured.sample_count = metered_;
  measured.channels = channels_;
  return measured;
}

Result<MeasuredOutput> fed_measurement(const EncodeContext& context,
                                       const std::optional<WrittenFlacMeter>& meter,
                                       std::optional<std::string> fingerprint) {
  if (!meter || !meter->in_order()) {
    return measure_output(context.temporary_output_path, context.cancel, context.decode_ahead);
  }
  MeasuredOutput measured = meter->finish();
  // A fingerprint from the caller is used as given; otherwise the temporary output is hashed with
  // SHA-256.
  if (!fingerprint) {
    auto read = media_io::sha256_file_fingerprint(context.temporary_output_path);
    if (!read) {
      return tl::make_unexpected(
          ProcessorError::from_analyzer(analyzer::AnalyzerError::io(read.error())));
    }
    fingerprint = std::move(*read);
  }
  measured.analysis.source_fingerprint = std::move(*fingerprint);
  return measured;
}

// Both overloads share one template, for a span held in memory and for streamed samples.
Result<MeasuredOutput> encode_and_measure_flac(const EncodeContext& context,
                                               std::span<const float> samples) {
  return encode_metered(context, samples);
}

Result<MeasuredOutput> encode_and_measure_flac(const EncodeContext& context,
                                               const media_io::StreamedSamples& samples) {
  return encode_metered(context, samples);
}

}  // namespace corvantis::processor::detail

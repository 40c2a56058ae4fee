#include "running_encode.hpp"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/encode.hpp"
#include "pass_output.hpp"

namespace corvantis::processor::detail {
namespace {

// The output as it is written, measured; the fingerprint is filled in once the file is
// finished and checked.
Result<MeasuredOutput> measure_growing(const std::shared_ptr<media_io::GrowingFile>& growing,
                                       const EncodeContext& context) {
  auto opened = media_io::open_audio_growing(growing);
  if (!opened) return tl::make_unexpected(ProcessorError::media_io(std::move(opened.error())));
  auto measured =
      analyzer::analyze_opened_counted(std::move(*opened), context.cancel, context.decode_ahead);
  if (!measured) {
    return tl::make_unexpected(ProcessorError::from_analyzer(std::move(measured.error())));
  }
  return std::move(*measured);
}

// Reads the output through as it is written, to its end, for its fingerprint alone; the
// check that follows tells whether what was read is the finished file.
void read_through(media_io::GrowingFile& growing) {
  std::vector<std::uint8_t> buffer(1 << 16);
  while (growing.read(buffer.data(), static_cast<int>(buffer.size())) > 0) {
  }
}

}  // namespace

bool measurable_while_written(const EncodeContext& context) {
  if (!context.measure_while_written) return false;
  const std::string container = output_format_of(context).container;
  return container == "mp3" || container == "flac";
}

RunningEncode::~RunningEncode() {
  abandon();
}

bool RunningEncode::start(const EncodeContext& context, const media_io::StreamedSamples& samples) {
  context_ = &context;
  if (measurable_while_written(context)) {
    // An earlier pass's output is emptied first (the encoder empties it anyway, only later),
    // so that the reading starts with this pass's bytes.
    std::error_code emptied;
    std::filesystem::resize_file(context.temporary_output_path, 0, emptied);
    auto growing = media_io::GrowingFile::open(context.temporary_output_path, context.cancel);
    if (!emptied && growing) growing_ = std::move(*growing);
  }
  if (measured_from_fed_samples(context)) {
    auto meter = WrittenFlacMeter::create(context.source_channels, context.source_sample_rate);
    if (meter) {
      fed_meter_.emplace(std::move(*meter));
      fed_adder_ = fed_meter_->adder();
    }
  }
  try {
    encoding_ = std::async(std::launch::async, [this, &context, &samples] {
      // The reading that follows the file ends with the writer however it ends: memory that
      // cannot be had ends it too, and a reading left waiting would wait for ever.
      try {
        auto encoded = encode_pass_output(context, samples, &stop_, fed_adder_);
        if (growing_) growing_->writer_ended(encoded.has_value());
        return encoded;
      } catch (...) {
        if (growing_) growing_->writer_ended(false);
        throw;
      }
    });
  } catch (const std::system_error&) {
    growing_.reset();
    return false;
  }
  return true;
}

void RunningEncode::abandon() {
  if (!encoding_.valid()) return;
  stop_.store(true);
  encoding_.wait();
}

media_io::Result<void> RunningEncode::finish() {
  return audio_core::wait_passing_on_cancel(encoding_, context_->cancel, stop_);
}

Result<MeasuredOutput> RunningEncode::finish_and_measure() {
  const EncodeContext& context = *context_;
  if (measured_from_fed_samples(context)) return finish_fed();
  std::optional<Result<MeasuredOutput>> measured;
  if (growing_) measured = measure_growing(growing_, context);
  auto encoded = finish();
  if (!encoded)
    return tl::make_unexpected(ProcessorError::from_media_io(std::move(encoded.error())));
  if (audio_core::cancel_raised(context.cancel)) return cancelled_error();
  if (measured && *measured) {
    auto checked = growing_->check();
    if (checked && checked->read_as_finished) {
      (*measured)->analysis.source_fingerprint = std::move(checked->fingerprint);
      read_while_written_ = true;
      return std::move(**measured);
    }
  }
  return measure_output(context.temporary_output_path, context.cancel, context.decode_ahead);
}

Result<MeasuredOutput> RunningEncode::finish_fed() {
  const EncodeContext& context = *context_;
  if (growing_) read_through(*growing_);
  auto encoded = finish();
  if (!encoded)
    return tl::make_unexpected(ProcessorError::from_media_io(std::move(encoded.error())));
  if (audio_core::cancel_raised(context.cancel)) return cancelled_error();
  std::optional<std::string> fingerprint;
  if (growing_) {
    auto checked = growing_->check();
    if (checked && checked->read_as_finished) {
      fingerprint = std::move(checked->fingerprint);
      read_while_written_ = true;
    }
  }
  return fed_measurement(context, fed_meter_, std::move(fingerprint));
}

}  // namespace corvantis::processor::detail

#pragma once

// An encode of a render's output running on a thread of its own, and the measurement of that
// output: while it is written where it can be read so, else once it is done.

#include <atomic>
#include <future>
#include <memory>
#include <optional>

#include "corvantis/media_io/error.hpp"
#include "corvantis/media_io/growing_file.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/render.hpp"
#include "measure_output.hpp"
#include "written_flac.hpp"

namespace corvantis::processor::detail {

// True when `context` allows measuring its output while it is written: an MP3 or FLAC encode,
// whose file keeps every byte it has written but its first frame, or its STREAMINFO block (see
// media_io::GrowingFile).
bool measurable_while_written(const EncodeContext& context);

class RunningEncode {
 public:
  RunningEncode() = default;
  RunningEncode(const RunningEncode&) = delete;
  RunningEncode& operator=(const RunningEncode&) = delete;
  // Stops the encode and waits for it, when it still runs.
  ~RunningEncode();

  // Starts encoding `samples` (which may still be arriving, and must outlive this object) into
  // `context`'s output; `context` must outlive it too. False when no thread could be had.
  bool start(const EncodeContext& context, const media_io::StreamedSamples& samples);

  // Stops the encode (its samples are moot) and waits for it.
  void abandon();
  // Waits for the encode, passing the context's cancel flag on to it.
  media_io::Result<void> finish();
  // Waits for the encode and measures the output, as encode_and_measure does after its encode;
  // the measurement reads the output as it is written where the context allows, and reads the
  // finished file again when what it read turns out not to be the finished file's (the
  // figures are the same either way). A FLAC output is metered from the samples its encoder is
  // fed, and only its fingerprint is read while it is written. Errors in the order of the
  // steps: the encode's, a cancel, the measurement's. Only once.
  Result<MeasuredOutput> finish_and_measure();
  // True once finish_and_measure returned the measurement it read while the file was written.
  bool read_while_written() const { return read_while_written_; }

 private:
  // finish_and_measure for an output metered from the samples its encoder is fed.
  Result<MeasuredOutput> finish_fed();

  const EncodeContext* context_ = nullptr;
  std::atomic<bool> stop_{false};  // raised with the caller's flag, or to abandon the encode
  std::shared_ptr<media_io::GrowingFile> growing_;
  std::optional<WrittenFlacMeter> fed_meter_;  // set for a FLAC output that can be metered
  media_io::WrittenSamples fed_adder_;
  std::future<media_io::Result<void>> encoding_;
  bool read_while_written_ = false;
};

}  // namespace corvantis::processor::detail

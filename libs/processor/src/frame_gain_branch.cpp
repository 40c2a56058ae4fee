#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>
#include <utility>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/mp3_gain.hpp"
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

std::int16_t frame_gain_steps(double applied_gain_db) {
  const double steps = std::round(applied_gain_db / media_io::MP3_GAIN_STEP_DB);
  if (std::isnan(steps)) return 0;
  return static_cast<std::int16_t>(std::clamp(steps, -32768.0, 32767.0));
}

// Decodes the rest of the track, counting its samples; the cancel flag is read after
// every packet.
Result<std::uint64_t> count_decoded_samples(media_io::OpenedAudio& audio,
                                            const std::atomic<bool>* cancel,
                                            const StepObserver& observe) {
  std::uint64_t samples = 0;
  for (;;) {
    auto packet = media_io::decode_next_packet(audio);
    if (!packet) return tl::make_unexpected(ProcessorError::media_io(std::move(packet.error())));
    if (!*packet) return samples;
    samples += (*packet)->size();
    observe(ProcessStep::SourcePacketDecoded);
    if (cancel_raised(cancel)) return cancelled_error();
  }
}

using CountedAndMeasured = std::pair<std::uint64_t, MeasuredOutput>;

// The results of writing (and measuring) and of counting, in the order the steps would give
// them one after the other: writing, counting, measuring. `write_failed` tells a write that
// failed on its own; one stopped by the counting thread does not come first.
Result<CountedAndMeasured> in_step_order(Result<MeasuredOutput> measured, bool write_failed,
                                         Result<std::uint64_t> samples,
                                         const std::atomic<bool>* cancel) {
  if (!measured && write_failed) {
    if (measured.error().kind() != ProcessorError::Kind::Cancelled) {
      return tl::make_unexpected(std::move(measured.error()));
    }
    if (cancel_raised(cancel)) return cancelled_error();
  }
  if (!samples) return tl::make_unexpected(std::move(samples.error()));
  if (cancel_raised(cancel)) return cancelled_error();
  if (!measured) return tl::make_unexpected(std::move(measured.error()));
  return CountedAndMeasured{*samples, std::move(*measured)};
}

// Writes the frame-gained output and measures it on a thread of its own while this one
// counts the source's samples (the observer and the cancel flag as in
// `count_decoded_samples`), and gives both. Errors are those of the three steps done one
// after the other: writing, counting, measuring.
Result<CountedAndMeasured> frame_gain_while_counting(media_io::OpenedAudio& audio,
                                                     const fs::path& source, const fs::path& output,
                                                     std::int16_t steps,
                                                     const std::atomic<bool>* cancel,
                                                     const StepObserver& observe,
                                                     const ThreadBudget& budget) {
  // Raised when the caller's flag is, or when counting failed and the output is moot.
  std::atomic<bool> stop{false};
  // Set by the output's step when writing it failed.
  bool write_failed = false;
  const auto write_and_measure = [&source, &output, steps, &write_failed,
                                  &budget](const std::atomic<bool>* flag) {
    auto applied = media_io::apply_mp3_frame_gain(source, output, steps, flag);
    if (!applied) {
      write_failed = true;
      return Result<MeasuredOutput>(
          tl::make_unexpected(ProcessorError::from_media_io(std::move(applied.error()))));
    }
    return measure_output(output, flag, budget.decode_ahead);
  };
  std::future<Result<MeasuredOutput>> measuring;
  try {
    if (budget.alongside) {
      measuring = std::async(std::launch::async,
                             [&write_and_measure, &stop] { return write_and_measure(&stop); });
    }
  } catch (const std::system_error&) {
    // No thread to be had: one after the other.
  }
  if (!measuring.valid()) {
    auto measured = write_and_measure(cancel);
    if (!measured && write_failed) return tl::make_unexpected(std::move(measured.error()));
    auto samples = count_decoded_samples(audio, cancel, observe);
    return in_step_order(std::move(measured), write_failed, std::move(samples), cancel);
  }

  // An early end of this scope (an allocation failure) stops the other thread before the
  // future's destructor waits for it.
  const StopOnExit stop_measuring(stop, [] {});
  auto samples = count_decoded_samples(audio, cancel, observe);
  if (!samples || cancel_raised(cancel)) stop.store(true);
  auto measured = audio_core::wait_passing_on_cancel(measuring, cancel, stop);
  return in_step_order(std::move(measured), write_failed, std::move(samples), cancel);
}

}  // namespace

Result<RenderedOutput> render_frame_gained(media_io::OpenedAudio& audio, const fs::path& source,
                                           const fs::path& output,
                                           const audio_core::ProcessingPlan& plan,
                                           const std::atomic<bool>* cancel,
                                           const StepObserver& observe,
                                           const ThreadBudget& budget) {
  const std::uint16_t channels = audio.channels;
  auto both = frame_gain_while_counting(
      audio, source, output, frame_gain_steps(plan.applied_gain_db), cancel, observe, budget);
  if (!both) return tl::make_unexpected(std::move(both.error()));
  auto& [samples, measured] = *both;
  RenderedOutput rendered;
  rendered.source_frames = frames_of(samples, channels);
  rendered.render.output_analysis = std::move(measured.analysis);
  rendered.render.output_sample_count = measured.sample_count;
  rendered.render.output_channels = measured.channels;
  rendered.frame_gain_applied = true;
  return rendered;
}

}  // namespace corvantis::processor::detail

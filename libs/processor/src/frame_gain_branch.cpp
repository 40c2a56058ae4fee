#include <algorithm>
#include <cmath>
#include <utility>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/mp3_gain.hpp"
#include "measure_output.hpp"
#include "render_branches.hpp"

namespace corvantis::processor::detail {
namespace {

std::int16_t frame_gain_steps(double applied_gain_db) {
  const double steps = std::round(applied_gain_db / media_io::MP3_GAIN_STEP_DB);
  if (std::isnan(steps)) return 0;
  return static_cast<std::int16_t>(std::clamp(steps, -32768.0, 32767.0));
}

// Writes the frame-gained output, the source held in a buffer borrowed from `buffers` (when
// given) while it is edited; the source's ReplayGain items, which describe it before the gain,
// are left out where the plan neutralises them.
media_io::Result<void> write_frame_gained(const std::filesystem::path& source,
                                          const std::filesystem::path& output, std::int16_t steps,
                                          bool neutralize_replaygain,
                                          const std::atomic<bool>* cancel, TrackBuffers* buffers) {
  std::vector<std::uint8_t> bytes;
  if (buffers != nullptr) {
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(source, unknown);
    bytes = buffers->take_bytes(unknown ? 0 : size);
  }
  auto applied = media_io::apply_mp3_frame_gain(
      source, output, steps, cancel, bytes,
      neutralize_replaygain ? media_io::ReplayGainItems::Removed : media_io::ReplayGainItems::Kept);
  if (buffers != nullptr) buffers->give_bytes(std::move(bytes));
  return applied;
}

}  // namespace

Result<RenderedOutput> render_frame_gained(media_io::OpenedAudio& /*audio*/,
                                           const std::filesystem::path& source,
                                           const std::filesystem::path& output,
                                           const audio_core::ProcessingPlan& plan,
                                           const std::atomic<bool>* cancel,
                                           const StepObserver& observe, const ThreadBudget& budget,
                                           TrackBuffers* buffers) {
  if (auto applied = write_frame_gained(source, output, frame_gain_steps(plan.applied_gain_db),
                                        plan.neutralize_replaygain, cancel, buffers);
      !applied) {
    return tl::make_unexpected(ProcessorError::from_media_io(std::move(applied.error())));
  }
  if (audio_core::cancel_raised(cancel)) return cancelled_error();
  // The output holds the source's own stream, only its gain fields changed: the one decode
  // that measures it counts the frames of both.
  auto measured = measure_output(output, cancel, budget.decode_ahead,
                                 [&observe] { observe(ProcessStep::SourcePacketDecoded); });
  if (!measured) return tl::make_unexpected(std::move(measured.error()));
  RenderedOutput rendered;
  // The decoder gives back every frame whole (it trims no encoder delay or padding).
  rendered.source_frames = frames_of(measured->sample_count, measured->channels);
  rendered.source_damage = measured->damage;
  rendered.render.output_analysis = std::move(measured->analysis);
  rendered.render.output_sample_count = measured->sample_count;
  rendered.render.output_channels = measured->channels;
  rendered.frame_gain_applied = true;
  return rendered;
}

}  // namespace corvantis::processor::detail

#pragma once

// The two branches that write a track's output: the frame gain of an MP3 (the source's frames
// kept, only their gain fields changed) and the render of the gained source (decoded, limited
// where the plan needs it, encoded). Both leave one shape, judged alike afterwards.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/decode_damage.hpp"
#include "corvantis/media_io/output_format.hpp"
#include "corvantis/media_io/track_info.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/render.hpp"
#include "process_steps.hpp"

namespace corvantis::processor::detail {

// The output written and measured, and the source's frames as counted: decoded, or on the
// frame-gain branch from its frame headers (none when they leave the count unknown).
struct RenderedOutput {
  RenderOutcome render;  // the frame-gain branch has no limiter and no warning
  std::optional<std::uint64_t> source_frames;  // decoded, as the decoder gives them back
  media_io::DecodeDamage source_damage;        // what the source's decode met of damage
  bool frame_gain_applied = false;
  // How the render of the gained source wrote the output's audio.
  media_io::OutputEncoding written = media_io::OutputEncoding::Pcm;
};

// Frames in `samples` interleaved samples; 0 without channels.
inline std::uint64_t frames_of(std::uint64_t samples, std::uint16_t channels) {
  return channels == 0 ? 0 : samples / channels;
}

// Writes the frame-gained `output` of the MP3 `source` and measures it; the decode that
// measures the output, which holds the source's own stream, counts the frames of both
// (`observe` sees each of its packets; the cancel flag is read after each). Within `budget`, the
// output may decode on a thread of its own. The source is held in a buffer borrowed from `buffers`,
// when given, while its frames are edited.
Result<RenderedOutput> render_frame_gained(media_io::OpenedAudio& audio,
                                           const std::filesystem::path& source,
                                           const std::filesystem::path& output,
                                           const audio_core::ProcessingPlan& plan,
                                           const std::atomic<bool>* cancel,
                                           const StepObserver& observe, const ThreadBudget& budget,
                                           TrackBuffers* buffers);

// Decodes the rest of the opened source with the plan's gain and renders it into the
// context's temporary output, in the format output_format_of gives it (see render_and_verify);
// `encode_override`, when set, stands in for each encode-and-measure pass. Takes the opened
// track over. Within `budget`: the source (and each output as it is measured) decodes ahead
// as the context's `decode_ahead` says, and no output is encoded while the source decodes
// without a thread alongside.
Result<RenderedOutput> render_gained_source(media_io::OpenedAudio& audio,
                                            const EncodeContext& context,
                                            const StepObserver& observe,
                                            const EncodeStepOverride& encode_override,
                                            const ThreadBudget& budget);

}  // namespace corvantis::processor::detail

#pragma once

// Encoding an output file from interleaved samples (native WAV writer or ffmpeg).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "corvantis/media_io/error.hpp"
#include "corvantis/media_io/heard_frames.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/media_io/track_info.hpp"

namespace corvantis::media_io {

// Called from the encoder's writer thread with the ffmpeg process id and the bytes of
// samples written to it so far in the current attempt.
using EncodeProgress = std::function<void(std::uint32_t process_id, std::uint64_t bytes_written)>;

// Called from the encoder's writer thread with the samples of a FLAC output as a decode of the
// finished file gives them back, in order, as they go to the encoder: `first_sample` is the
// index of the first of them. Each attempt starts again from sample 0.
using WrittenSamples =
    std::function<void(std::uint64_t first_sample, std::span<const float> as_read)>;

// What an encode wrote of the frames it was given, as its output states them.
struct EncodedTiming {
  // Frames fed ahead of the first of the source's that the output states unheard: encoder
  // delay in an M4A's edit list, or a raw AAC stream's first frame, dropped.
  std::uint64_t lead_in_frames = 0;
  // What the output's own header states of its decoded frames, read back from it once it is
  // written: its encoder's delay (the lead-in included) and padding. None when it states none.
  std::optional<PlayableRange> stated;
  // One frame of the output's codec, by which an output that lost nothing may still play
  // longer or shorter than its source (its encoder may end on a whole frame of its own):
  // 1,152 for MPEG-1 Layer III, 576 for MPEG-2 and 2.5, 1,024 for AAC; 0 for the lossless
  // and PCM outputs, which give back exactly the frames they were given.
  std::uint32_t codec_frame_frames = 0;

  // How many of the output's `decoded_frames` frames its players give back.
  std::uint64_t heard_frames(std::uint64_t decoded_frames) const {
    return media_io::heard_frames(stated, decoded_frames);
  }
};

// Writes interleaved float samples to `output` in the format named by its extension
// (lower-cased; none means WAV). ".wav" is written natively, with the source's WAV metadata
// chunks carried over; ".flac", ".aiff"/".aif", ".mp3", ".m4a" and ".aac" are encoded by an
// external ffmpeg that reads the samples from a pipe and takes tags and cover art from the
// source (when the source exists and is not the output). `track_info` describes the source
// and selects bit depth, codec and bit rate. With `neutralize_replaygain`, ReplayGain track
// and album values are cleared in ffmpeg outputs.
// The samples are those of the source as decoded, its encoder's delay and padding included.
// An ffmpeg output is encoded from the part that the source's players give back (the frames
// of `track_info.playable_range`; for raw AAC, which states none, all but as many leading
// frames as the output's own encoder puts in front), and a lossy output states its own
// encoder's delay and padding: decoded as players do, it gives the source's frames in number
// and position. A WAV output carries every sample (a WAV source states no range). Returns
// what it wrote (see EncodedTiming).
// Blocks until the output is complete, fails or the cancel flag is seen set; every process
// and thread it starts has ended when it returns. The cancel flag is read on the calling
// thread, at least every 10 ms while ffmpeg runs (50 ms during the encoder probe);
// `progress` is called on a writer thread of the call's own. The output is written in place; after
// a failure the caller removes it. `samples` is only read, and is not copied.
Result<EncodedTiming> encode_output(const std::filesystem::path& output,
                                    const std::filesystem::path& source,
                                    std::span<const float> samples, std::uint16_t channels,
                                    std::uint32_t sample_rate, const TrackInfo& track_info,
                                    bool neutralize_replaygain,
                                    const std::atomic<bool>* cancel = nullptr,
                                    EncodeProgress progress = {},
                                    const WrittenSamples& written = {});

// The same, from samples that may still be arriving: the encoder starts at once and reads
// them as they come. Each attempt reads them from the start. A ".wav" output is written once
// the samples are closed. The producer must close them (or raise the cancel flag), or this
// waits for ever.
Result<EncodedTiming> encode_output(const std::filesystem::path& output,
                                    const std::filesystem::path& source,
                                    const StreamedSamples& samples, std::uint16_t channels,
                                    std::uint32_t sample_rate, const TrackInfo& track_info,
                                    bool neutralize_replaygain,
                                    const std::atomic<bool>* cancel = nullptr,
                                    EncodeProgress progress = {},
                                    const WrittenSamples& written = {});

}  // namespace corvantis::media_io

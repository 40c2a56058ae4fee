#pragma once

// Encoding an output file from interleaved samples (native WAV writer or ffmpeg).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "corvantis/media_io/error.hpp"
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

// Writes interleaved float samples to `output` in the format named by its extension
// (lower-cased; none means WAV). ".wav" is written natively, with the source's WAV metadata
// chunks carried over; ".flac", ".aiff"/".aif", ".mp3", ".m4a" and ".aac" are encoded by an
// external ffmpeg that reads the samples from a pipe and takes tags and cover art from the
// source (when the source exists and is not the output). `track_info` describes the source
// and selects bit depth, codec and bit rate. With `neutralize_replaygain`, ReplayGain track
// and album values are cleared in ffmpeg outputs.
// The samples are those of the source as decoded, its encoder's delay and padding included.
// A lossy output is encoded from the part that the source's players give back (what the
// source's MP3 LAME header or MP4 edit list leaves; for raw AAC, which states none, all but as
// many leading frames as the output's own encoder puts in front), and states its own
// encoder's delay and padding: decoded as players do, it gives the source's frames in number
// and position. Other outputs carry every sample.
// Blocks until the output is complete, fails or the cancel flag is seen set; every process
// and thread it starts has ended when it returns. The cancel flag is read on the calling
// thread, at least every 10 ms while ffmpeg runs (50 ms during the encoder probe);
// `progress` is called on a writer thread of the call's own. The output is written in place; after
// a failure the caller removes it. `samples` is only read, and is not copied.
Result<void> encode_output(const std::filesystem::path& output, const std::filesystem::path& source,
                           std::span<const float> samples, std::uint16_t channels,
                           std::uint32_t sample_rate, const TrackInfo& track_info,
                           bool neutralize_replaygain, const std::atomic<bool>* cancel = nullptr,
                           EncodeProgress progress = {}, const WrittenSamples& written = {});

// The same, from samples that may still be arriving: the encoder starts at once and reads
// them as they come. Each attempt reads them from the start. A ".wav" output is written once
// the samples are closed. The producer must close them (or raise the cancel flag), or this
// waits for ever.
Result<void> encode_output(const std::filesystem::path& output, const std::filesystem::path& source,
                           const StreamedSamples& samples, std::uint16_t channels,
                           std::uint32_t sample_rate, const TrackInfo& track_info,
                           bool neutralize_replaygain, const std::atomic<bool>* cancel = nullptr,
                           EncodeProgress progress = {}, const WrittenSamples& written = {});

}  // namespace corvantis::media_io

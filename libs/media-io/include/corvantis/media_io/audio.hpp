#pragma once

// Opening an audio file and decoding its selected track to interleaved float samples.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvantis/media_io/error.hpp"

namespace corvantis::media_io {

// The decoder's codec identity of a track. The value is the decoding library's own
// codec number; only this module interprets it (see `codec_library_name`).
struct CodecKind {
  int id = 0;
  bool operator==(const CodecKind&) const = default;
};

// The time base of a track's timestamps and of its frame count (seconds per unit).
struct TimeBase {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  bool operator==(const TimeBase&) const = default;
};

namespace detail {
struct OpenedAudioState;
}

// One opened audio file with its selected track. Owned by one caller and used by one
// thread at a time (it may move between threads); destroying it closes the file.
struct OpenedAudio {
  std::uint32_t track_id = 0;  // index of the selected track in the container
  CodecKind codec;
  std::uint32_t sample_rate = 44100;
  std::uint16_t channels = 2;
  std::optional<std::uint32_t> bits_per_sample;
  std::optional<std::uint64_t> n_frames;  // total frame count, when the container states it
  std::optional<TimeBase> time_base;      // unit of n_frames

  OpenedAudio();
  OpenedAudio(OpenedAudio&&) noexcept;
  OpenedAudio& operator=(OpenedAudio&&) noexcept;
  OpenedAudio(const OpenedAudio&) = delete;
  OpenedAudio& operator=(const OpenedAudio&) = delete;
  ~OpenedAudio();

  // The reader, the decoder and the sample converter; private to this module.
  std::unique_ptr<detail::OpenedAudioState> state;
};

// Opens `path` and prepares its first decodable audio track.
// Errors: Io (the file cannot be opened), Unsupported "Probe failed: ..." (unknown
// container) or "No valid audio track found", Decode "Failed to initialize decoder: ...".
Result<OpenedAudio> open_audio(const std::filesystem::path& path);

// The next block of the selected track as interleaved 32-bit floats (nominal range
// -1..+1, `channels` samples per frame): every frame of one container packet, possibly
// none. Returns std::nullopt at the end of the stream, after the decoder is drained.
// A malformed packet is skipped with one "Warning: decode error: ..." line on standard
// error. Call it only until it returns std::nullopt or an error.
Result<std::optional<std::vector<float>>> decode_next_packet(OpenedAudio& audio);

// The decoding library's short name of a codec (for example "flac"), "none" when unknown.
std::string codec_library_name(CodecKind codec);

// What kind of container a track was read from, as far as its timing and its output's format
// go: an MP4 (ISO media) file, which states its timing in an edit list whatever its codec; an
// MPEG audio stream (MP3, MP2), which may state it in a LAME header; a raw ADTS AAC stream,
// which states none; a WAV (RIFF, RF64 or Wave64) or AIFF file; or another container. The
// timing of all but the first two is the decoder's frames.
enum class ContainerKind { Other, Mp4, MpegAudio, Adts, Wav, Aiff };

// The kind of the container `audio` was read from (by its content, not its file name).
ContainerKind container_kind(const OpenedAudio& audio);

}  // namespace corvantis::media_io

#pragma once

// Private to the media module: the decoding library's types behind `OpenedAudio`.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "corvantis/media_io/audio.hpp"

namespace corvantis::media_io {

// The read-ahead buffer of the container reader, in bytes.
inline constexpr int kReadAheadBytes = 65536;

// The library's text for an error code.
std::string av_error_text(int code);

// The bit depth (8..=32) in an ALAC configuration record (byte 5), given the record
// alone or the whole 'alac' atom; none when the data is too short or out of range.
std::optional<std::uint32_t> alac_config_bit_depth(const std::uint8_t* data, std::size_t size);

// Silences the library's own logging (it would write to standard error).
void quiet_library_logging();

// The container format that a file's first bytes name beyond doubt: RIFF/WAVE or RF64,
// FORM/AIFF or AIFC, OggS, caff, an ISO media "ftyp" box, or FLAC or a run of MPEG audio
// frames (after a leading ID3v2 tag or from the first byte). Null when they name none, and
// the library's probe of the content decides. Reads with pread: the file offset stays.
const AVInputFormat* container_named_by_magic(int fd);

// How the container of a file is found: by its first bytes where they name it (else by the
// library's probe of the content), or always by that probe.
enum class ContainerChoice { ByFirstBytes, ByContentProbe };

// What a file is opened for. Its samples are decoded only after an open to Decode. For a
// stream labelled as 16-bit PCM (WAV) the library probes the packet data for another codec
// under that label; to Decode it probes up to 32 packets, as the library does by default, to
// Describe only the first packet, once.
enum class ContainerUse { Decode, Describe };

// The file, the container reader over it and the container probe, without a decoder.
// Shared by `open_audio` and the tag reader so both refuse the same files.
class ContainerReader {
 public:
  ContainerReader() = default;
  ContainerReader(const ContainerReader&) = delete;
  ContainerReader& operator=(const ContainerReader&) = delete;
  ~ContainerReader();

  // Opens the file (Io on failure) and its container, with the extension as a hint to the
  // probe (Unsupported "Probe failed: ..." on failure). `find_stream_info` also reads the
  // first packets to complete the streams' parameters.
  Result<void> open(const std::filesystem::path& path, bool find_stream_info,
                    ContainerChoice choice = ContainerChoice::ByFirstBytes,
                    ContainerUse use = ContainerUse::Decode);
  // The same over bytes that `read` gives from the start and that are never seeked in (a
  // file still being written); `source` is kept alive with the reader and passed to `read`.
  // The container is found by the library's probe, with the path's extension as the hint.
  Result<void> open_stream(const std::filesystem::path& path, std::shared_ptr<void> source,
                           int (*read)(void* source, std::uint8_t* buffer, int size),
                           bool find_stream_info);

  AVFormatContext* format() const { return format_; }
  // A read error of the file seen by the reader (0 when none).
  int io_error() const;
  // True when `read`, the failure of a read of a packet, ends the stream: the end of the file,
  // or bytes at its end too few to be a packet (a raw AAC stream's padding, say), which decode
  // to nothing. A read that failed does not end it.
  bool read_ends_stream(int read) const;

 private:
  // Opens the container from the file's current offset, as `named` when given, else as
  // the probe decides; anything opened before is closed first.
  Result<void> open_container(const std::string& hint_name, const AVInputFormat* named,
                              ContainerUse use);
  // Opens the container over `io_` (set up by the caller).
  Result<void> open_format(const std::string& hint_name, const AVInputFormat* named,
                           ContainerUse use);
  // Reads the first packets to complete the streams' parameters when asked to.
  Result<void> complete_streams(bool find_stream_info);
  void close_container();

  int fd_ = -1;
  std::shared_ptr<void> source_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

namespace detail {

struct OpenedAudioState {
  OpenedAudioState() = default;
  OpenedAudioState(const OpenedAudioState&) = delete;
  OpenedAudioState& operator=(const OpenedAudioState&) = delete;
  ~OpenedAudioState();

  ContainerReader reader;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* converter = nullptr;
  int stream_index = -1;
  AVChannelLayout output_layout{};
  // The input side the converter is configured for.
  AVChannelLayout converter_layout{};
  int converter_format = -1;
  int converter_rate = 0;
  bool draining = false;
  bool ended = false;
  std::uint64_t malformed_packets = 0;  // passed over with a warning
  // Where the tags behind an MPEG audio stream start: what the reader hands over from there on
  // is their bytes, not audio.
  std::optional<std::int64_t> tags_start;
};

// The selected track of a reader that `state` holds opened: its decoder set up, as
// open_audio does after opening the file.
Result<OpenedAudio> open_audio_from(std::unique_ptr<OpenedAudioState> state);

}  // namespace detail

// The library's view of an opened track, for the probe of this module.
inline const AVStream* selected_stream(const OpenedAudio& audio) {
  return audio.state->reader.format()->streams[audio.state->stream_index];
}
inline AVCodecID codec_id(const OpenedAudio& audio) {
  return static_cast<AVCodecID>(audio.codec.id);
}

// `open_audio` for `use` (a file only described, probed or its tags or picture read, is
// opened to Describe), its container found as `choice` says.
Result<OpenedAudio> open_audio_as(const std::filesystem::path& path, ContainerUse use,
                                  ContainerChoice choice = ContainerChoice::ByFirstBytes);

// The container's own duration estimate in seconds (from its index, its timestamps or
// its bit rate), when it has one.
std::optional<double> container_duration_estimate(const OpenedAudio& audio);

}  // namespace corvantis::media_io

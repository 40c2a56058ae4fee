#pragma once

// The pieces of the ffmpeg encode: extension, attempt list, command line, and the bodies of
// the writer and standard-error reader threads.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/output_format.hpp"
#include "corvantis/media_io/track_info.hpp"
#include "posix_fd.hpp"

namespace corvantis::media_io::detail {

// True when the source can be used as ffmpeg's second input: its metadata can be read and
// it is not the output path (compared component by component, not resolved).
bool use_second_input(const std::filesystem::path& source, const std::filesystem::path& output);

struct EncodeAttempt {
  std::string aac_encoder;
  std::string cover_codec;
  bool operator==(const EncodeAttempt&) const = default;
};

// The attempts in order; `encoder` is the narrowed AAC encoder (or "aac" for non-AAC outputs).
std::vector<EncodeAttempt> encode_attempts(std::string_view extension, bool aac_output,
                                           std::string_view encoder, bool second_input);

struct EncodeCommand {
  OutputFormat format;  // see output_format
  std::filesystem::path output;
  std::filesystem::path source;
  bool second_input = false;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 44100;
  TrackInfo track_info;
  bool neutralize_replaygain = false;
};

// Packets ffmpeg may hold read from the sample pipe before it encodes them. With a second
// input ffmpeg reads each input on a thread of its own and, whenever the pipe's queue is found
// empty, pauses for 10 ms: with its default of 8 packets (32 KiB) it paused after every few
// milliseconds of encoding and spent most of an encode waiting. 256 packets of 4 KiB hold as
// much as the enlarged pipe (kSamplePipeBytes). Only buffering: the output is the same.
inline constexpr int kPipeInputQueuePackets = 256;
// The capacity asked for the pipe that carries the samples (the system's default is 64 KiB):
// fewer, longer writes and wake-ups per encode. A refusal leaves the default.
inline constexpr int kSamplePipeBytes = 1 << 20;

// The ffmpeg arguments (after the program name) of one attempt.
std::vector<std::string> ffmpeg_encode_arguments(const EncodeCommand& command,
                                                 const EncodeAttempt& attempt);

// A path as ffmpeg must see it: always read as a local file, never as an option or protocol.
std::string ffmpeg_file_argument(const std::filesystem::path& file);

inline constexpr std::size_t kStderrLimitBytes = 65536;
inline constexpr std::size_t kStderrHeadBytes = 32768;
inline constexpr std::string_view kStderrMarker = "\n...[stderr truncated]...\n";

// Appends one piece (at most 4096 bytes) of ffmpeg's standard error to the capture, keeping
// it within 65,536 bytes: the head, the marker, then the most recent output.
void append_stderr_piece(std::string& buffer, std::string_view piece);

// Where an encoder's samples come from: a whole buffer, or samples still being produced.
struct SampleSource {
  std::span<const float> whole;  // used when `streamed` is null
  const StreamedSamples* streamed = nullptr;
  // The samples fed: the pieces in order, each [begin, end) of these (on frame boundaries) or,
  // for a pause, `silence` samples of silence; all of them when they end at or before the first
  // piece. Pieces of samples never go back.
  struct Piece {
    std::size_t begin = 0;
    std::size_t end = std::numeric_limits<std::size_t>::max();
    std::size_t silence = 0;
  };
  std::vector<Piece> pieces{Piece{}};
  // Silent samples fed ahead of all others: a lead-in that moves where the encoder's first
  // frame meets the sound (the output states it as encoder delay, or drops it whole).
  std::size_t lead_in_silence = 0;
  // Where the heard samples end: those fed from here on (up to the last piece's end) only fill
  // the encoder's last frame with the source's own samples, and the output states them
  // unheard. Dropped, with the pieces, when the samples end before the first piece.
  std::size_t heard_end = std::numeric_limits<std::size_t>::max();
  // Set for a FLAC output: the samples are fed as the words of FlacWordConverter, and
  // `written` (when set) sees them as read back.
  struct FlacWords {
    std::uint16_t bits = 0;  // 0: fed as floats
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    const WrittenSamples* written = nullptr;
  } flac;
};

// The sample format of the pipe that feeds ffmpeg: the FLAC encoder's own integer words for a
// FLAC output (see FlacWordConverter), else 32-bit float.
std::string_view pipe_sample_format(std::string_view extension, const TrackInfo& track_info);

// Writer thread body: the samples as little-endian f32 (or a FLAC output's words, which wait
// for whole groups of frames) in slices of at most 16,384, stopping
// before a slice when `stop` is set; progress after each slice. Closes `input` before
// returning; samples made on demand are then read on to their end, past `end`, unless writing
// failed or `stop` is set.
// `fed`, when given, is set to the count of samples written to the pipe, lead-in included, and
// of those among them from `heard_end` on.
struct FedSamples {
  std::uint64_t samples = 0;
  std::uint64_t past_heard_end = 0;
};
std::error_code feed_ffmpeg_stdin(const SampleSource& samples, UniqueFd input,
                                  const std::atomic<bool>& stop, const EncodeProgress& progress,
                                  std::uint32_t process_id, FedSamples* fed = nullptr);

// Reader thread body: drains `error_pipe` to its end and returns the bounded capture.
std::string read_ffmpeg_stderr(UniqueFd error_pipe);

}  // namespace corvantis::media_io::detail

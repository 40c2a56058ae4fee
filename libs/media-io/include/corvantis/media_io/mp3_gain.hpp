#pragma once

// Lossless level change of MPEG Layer III files (MPEG-1, MPEG-2 and MPEG-2.5) by editing
// every frame's global_gain fields, and the two other MPEG audio readers of the media layer:
// the skip over leading ID3v2 tags and the bit rate scan used by the probe.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <vector>

#include "corvantis/media_io/error.hpp"

namespace corvantis::media_io {

// The level change of one global_gain step: 20 * log10(2^(1/4)) dB.
inline constexpr double MP3_GAIN_STEP_DB = 1.5051499783;

// Skips up to 8 leading ID3v2 tags (each with its footer when flagged) from the
// start of `file`. Returns the offset where the audio starts and leaves the
// stream positioned there; a stream that fails to seek or read gives an `Io`
// error. A tag header cut short by the end of the file ends the skip.
Result<std::uint64_t> skip_id3v2_tags(std::istream& file);

// The bit rate of an MPEG audio file as scanned from its first frames.
struct Mp3BitrateScan {
  std::uint64_t bitrate_bps = 0;
  bool is_vbr = false;

  bool operator==(const Mp3BitrateScan&) const = default;
};

// Scans at most the first 2 MiB after the ID3v2 tags and at most 512 frames.
// Never fails: a file that cannot be read or holds no confirmed Layer III frame
// gives none.
std::optional<Mp3BitrateScan> scan_mp3_bitrate(const std::filesystem::path& path);

// The MPEG audio error-protection CRC-16 (polynomial 0x8005, initial 0xFFFF, most
// significant bit first, no reflection, no final XOR) of `first` followed by
// `second`.
std::uint16_t mp3_crc16(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

// Returns a copy of a whole MP3 file in which every confirmed Layer III frame (MPEG-1,
// MPEG-2 or MPEG-2.5) has `steps` added to each of its global_gain fields (clamped to 0..255)
// and, when the frame is CRC-protected, a recomputed CRC. Nothing else changes.
// A frame is confirmed when the header after it agrees (same version and sample
// rate), when it follows a frame whose next header was seen to agree, or when it
// starts the audio or follows a changed frame and is itself followed by the end
// of the data or a "TAG"/"APETAGEX" tag. A first frame that carries a Xing, Info
// or VBRI header instead of audio is left as it is. Fails with `Unsupported` when
// no frame was changed; `steps` 0 returns the input unchanged.
Result<std::vector<std::uint8_t>> adjust_mp3_global_gain(std::span<const std::uint8_t> data,
                                                         std::int16_t steps);

// The same adjustment made in `data` itself (left unchanged when it fails).
Result<void> adjust_mp3_global_gain_in_place(std::span<std::uint8_t> data, std::int16_t steps);

// What a frame gain does with the file's ReplayGain items and the other items that name its level
// before the gain: keeps them, or removes them (user text and comment frames of the leading ID3v2
// tags that name ReplayGain, iTunes' Sound Check or mp3gain's records, relative volume
// adjustments "RVA2" and "RGAD", APE tag items whose key names one of those), every other tag
// frame kept byte for byte, and clears the ReplayGain fields of the LAME extension, the audio
// frames written as the gain made them.
enum class ReplayGainItems { Kept, Removed };

// Reads `source` whole, adjusts it by `steps` and writes the result to
// `destination` (created, or truncated when present). Nothing is written when
// the adjustment fails. The cancel flag, when given, is looked at before reading,
// before adjusting and before writing.
Result<void> apply_mp3_frame_gain(const std::filesystem::path& source,
                                  const std::filesystem::path& destination, std::int16_t steps,
                                  const std::atomic<bool>* cancel = nullptr);

// The same, the file held in `buffer` while it is adjusted: its contents are replaced and its
// memory is reused, so that a caller adjusting many files keeps one buffer for all.
Result<void> apply_mp3_frame_gain(const std::filesystem::path& source,
                                  const std::filesystem::path& destination, std::int16_t steps,
                                  const std::atomic<bool>* cancel,
                                  std::vector<std::uint8_t>& buffer,
                                  ReplayGainItems replaygain = ReplayGainItems::Kept);

}  // namespace corvantis::media_io

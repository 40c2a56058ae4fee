#pragma once

// Probing an audio file: the technical description of a source and of its track.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/error.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/track_info.hpp"

namespace corvantis::media_io {

// The technical half of a `SourceFile`: size, modification time, fingerprint, id,
// container, codec, duration, rate, channels, bit depth and bit rate. The tag summary
// is left empty and there is no cached analysis. Fails with Io when the file cannot be
// read, or with the error of `open_audio`. The fingerprint comes from `fingerprint` when
// given, else the file is hashed; size and modification time are those of the file state
// that the fingerprint belongs to.
Result<audio_core::SourceFile> probe_audio_file(const std::filesystem::path& path,
                                                const FingerprintSource& fingerprint = {});

// `probe_audio_file` with the tag summary that `read_tags` gives, read over the same open
// of the container; the summary stays empty when the tags cannot be read.
Result<audio_core::SourceFile> probe_audio_file_with_tags(
    const std::filesystem::path& path, const FingerprintSource& fingerprint = {});

// The `TrackInfo` of an opened file, with the playable range its header states: its
// duration from the stated frame count only. Fails only where that range cannot be honoured
// (see read_playable_range).
Result<TrackInfo> probe_track_info(const std::filesystem::path& path, const OpenedAudio& audio);

// Codec name, bit depth and float flag by the track's codec, then the bit rate, measured
// or estimated from `file_size_bytes` and `duration_seconds` (0 when unknown). Never
// fails; unreadable files only change the estimate.
TrackInfo build_track_info(const std::filesystem::path& path, const OpenedAudio& audio,
                           std::string_view extension_lower, std::uint64_t file_size_bytes,
                           double duration_seconds);

// True for "alac" in any ASCII case.
bool is_alac_codec(std::string_view codec);

// The number of bytes of FLAC audio frames: the file length after the last metadata
// block; the whole file size when the metadata cannot be walked.
std::uint64_t flac_audio_byte_count(const std::filesystem::path& path,
                                    std::uint64_t file_size_bytes);

// The estimate of a bit rate from a byte count and a duration: bytes * 8 / seconds,
// rounded to the nearest integer (halves away from zero) and saturated to u64; none for
// a zero count, a duration not above 0 or a result of 0.
std::optional<std::uint64_t> estimate_bitrate_bps(std::uint64_t bytes, double duration_seconds);

// The duration by the track's stated frame count and time base; none without them.
std::optional<double> stated_duration_seconds(const OpenedAudio& audio);

}  // namespace corvantis::media_io

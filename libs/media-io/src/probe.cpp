/*
 * Describes a source audio file: its codec, bit depth, sample rate, channels, bitrate, duration
 * and fingerprint. `probe_file` fingerprints the file, opens it through the ffmpeg-based reader
 * and optionally reads its tags. It then settles the duration: the stated frame count first, else
 * counted packets, else the container's estimate. `build_track_info` picks a codec row and a
 * bitrate method per codec. When no duration is known, it is derived from the file size and the
 * bitrate or PCM frame size. It is then shortened to the part an MP4 edit list plays. The public
 * entry points turn an allocation failure into an out-of-memory error.
 */
#include "corvantis/media_io/probe.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <new>

#include "corvantis/audio_core/paths.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/heard_frames.hpp"
#include "corvantis/media_io/mp3_gain.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "mp4/mp4_meta.hpp"
#include "tags/opened_tags.hpp"

namespace corvantis::media_io {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kU64Max - b ? kU64Max : a + b;
}

// A non-negative double as u64: NaN and negatives give 0, values beyond the range the
// largest u64.
std::uint64_t saturate_to_u64(double value) {
  if (!(value > 0.0)) return 0;
  // 18446744073709551616.0 is 2^64, the first double beyond u64's range; casting a value that
  // large or larger would be undefined.
  if (value >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(value);
}

// A decoded codec's name, fixed bit depth and whether its samples are floating point.
struct CodecRow {
  const char* name;
  // None for codecs with no fixed sample depth, such as lossy and companded ones.
  std::optional<std::uint16_t> bits;
  bool is_float;
};

// The codec name, bit depth and float flag of a codec; none for codecs without a row.
// `lossless_bits` is the bit depth used for FLAC and ALAC.
// Longer than a screen: one row per codec, a table that reads best whole.
std::optional<CodecRow> codec_row(AVCodecID id, std::uint16_t lossless_bits) {
  // Planar variants report the same name as their packed forms.
  switch (id) {
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32LE_PLANAR:
      return CodecRow{"pcm_s32le", 32, false};
    case AV_CODEC_ID_PCM_S32BE:
      return CodecRow{"pcm_s32be", 32, false};
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24LE_PLANAR:
      return CodecRow{"pcm_s24le", 24, false};
    case AV_CODEC_ID_PCM_S24BE:
      return CodecRow{"pcm_s24be", 24, false};
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16LE_PLANAR:
      return CodecRow{"pcm_s16le", 16, false};
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S16BE_PLANAR:
      return CodecRow{"pcm_s16be", 16, false};
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_S8_PLANAR:
      return CodecRow{"pcm_s8", 8, false};
    case AV_CODEC_ID_PCM_U32LE:
      return CodecRow{"pcm_u32le", 32, false};
    case AV_CODEC_ID_PCM_U32BE:
      return CodecRow{"pcm_u32be", 32, false};
    case AV_CODEC_ID_PCM_U24LE:
      return CodecRow{"pcm_u24le", 24, false};
    case AV_CODEC_ID_PCM_U24BE:
      return CodecRow{"pcm_u24be", 24, false};
    case AV_CODEC_ID_PCM_U16LE:
      return CodecRow{"pcm_u16le", 16, false};
    case AV_CODEC_ID_PCM_U16BE:
      return CodecRow{"pcm_u16be", 16, false};
    case AV_CODEC_ID_PCM_U8:
      return CodecRow{"pcm_u8", 8, false};
    case AV_CODEC_ID_PCM_F32LE:
      return CodecRow{"pcm_f32le", 32, true};
    case AV_CODEC_ID_PCM_F32BE:
      return CodecRow{"pcm_f32be", 32, true};
    case AV_CODEC_ID_PCM_F64LE:
      return CodecRow{"pcm_f64le", 64, true};
    case AV_CODEC_ID_PCM_F64BE:
      return CodecRow{"pcm_f64be", 64, true};
    case AV_CODEC_ID_PCM_ALAW:
      return CodecRow{"pcm_alaw", std::nullopt, false};
    case AV_CODEC_ID_PCM_MULAW:
      return CodecRow{"pcm_mulaw", std::nullopt, false};
    case AV_CODEC_ID_ADPCM_G722:
      return CodecRow{"adpcm_g722", std::nullopt, false};
    case AV_CODEC_ID_ADPCM_G726:
      return CodecRow{"adpcm_g726", std::nullopt, false};
    case AV_CODEC_ID_ADPCM_G726LE:
      return CodecRow{"adpcm_g726le", std::nullopt, false};
    case AV_CODEC_ID_ADPCM_MS:
      return CodecRow{"adpcm_ms", std::nullopt, false};
    case AV_CODEC_ID_ADPCM_IMA_WAV:
      return CodecRow{"adpcm_ima_wav", std::nullopt, false};
    case AV_CODEC_ID_ADPCM_IMA_QT:
      return CodecRow{"adpcm_ima_qt", std::nullopt, false};
    case AV_CODEC_ID_VORBIS:
      return CodecRow{"vorbis", std::nullopt, false};
    case AV_CODEC_ID_MP1:
      return CodecRow{"mp1", std::nullopt, false};
    case AV_CODEC_ID_MP2:
      return CodecRow{"mp2", std::nullopt, false};
    case AV_CODEC_ID_MP3:
      return CodecRow{"mp3", std::nullopt, false};
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
      return CodecRow{"aac", std::nullopt, false};
    case AV_CODEC_ID_OPUS:
      return CodecRow{"opus", std::nullopt, false};
    case AV_CODEC_ID_FLAC:
      // FLAC and ALAC take the stream's own depth rather than a fixed one.
      return CodecRow{"flac", lossless_bits, false};
    case AV_CODEC_ID_ALAC:
      return CodecRow{"alac", lossless_bits, false};
    default:
      return std::nullopt;
  }
}

// Codecs without a row go by the file's extension.
CodecRow extension_row(std::string_view extension, std::uint16_t lossless_bits) {
  // A WAV file whose codec has no row is taken as `pcm_s16le` with the stream's depth (16 when the
  // depth is unknown or out of range).
  if (extension == "wav") return {"pcm_s16le", lossless_bits, false};
  if (extension == "aif" || extension == "aiff") return {"pcm_s16be", lossless_bits, false};
  if (extension == "flac") return {"flac", lossless_bits, false};
  if (extension == "mp3") return {"mp3", std::nullopt, false};
  if (extension == "m4a" || extension == "aac") return {"aac", std::nullopt, false};
  return {"unknown", std::nullopt, false};
}

// Lets a computed zero read as an unknown bitrate.
std::optional<std::uint64_t> nonzero(std::uint64_t value) {
  if (value == 0) return std::nullopt;
  return value;
}

// The file's size by the file system, 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A missing or unreadable file gives 0 rather than an error.
  return error ? 0 : static_cast<std::uint64_t>(size);
}

// The duration by counting the track's packets, for containers that state no frame
// count (a raw FLAC or AAC stream, an MP3 without a frame-count header, Matroska). The
// packets are read, not decoded. Consumes the reader: only for an `OpenedAudio` that is
// dropped afterwards.
//
// Matroska stores times in whole milliseconds and cuts each packet's duration down to
// them, so a sum of durations falls short by up to a millisecond per packet; there the
// span from the first packet's start to the end of the last one (its time plus its own
// duration) counts instead.
std::optional<double> counted_duration_seconds(OpenedAudio& audio) {
  AVFormatContext* format = audio.state->reader.format();
  const AVStream* stream = selected_stream(audio);
  AVPacket* packet = audio.state->packet;
  // Matroska and WebM both have demuxer names starting with `matroska`.
  const bool matroska = std::string_view(format->iformat->name).starts_with("matroska");
  std::int64_t total = 0;
  std::optional<std::int64_t> first_start;
  std::optional<std::int64_t> last_end;
  bool timed = true;
  bool complete = true;
  for (;;) {
    const int read = av_read_frame(format, packet);
    if (read < 0) {
      // A read error counts as a complete scan only when the reader takes it as the stream's end.
      complete = audio.state->reader.read_ends_stream(read);
      break;
    }
    const std::optional<std::int64_t>& tags_start = audio.state->tags_start;
    // Packets at or beyond the start of trailing tags end the scan, so tag bytes never count as
    // audio.
    if (tags_start && packet->pos >= *tags_start) {
      av_packet_unref(packet);
      break;
    }
    if (packet->stream_index == stream->index) {
      // A packet with no duration spoils the sum. The loop stops after this packet and the result
      // is none.
      if (packet->duration <= 0) complete = false;
      // An addition that would overflow is skipped rather than wrapped.
      total = packet->duration > 0 &&
                      total <= std::numeric_limits<std::int64_t>::max() - packet->duration
                  ? total + packet->duration
                  : total;
      // A missing timestamp, or an end that would overflow, rules out the span for Matroska.
      if (packet->pts == AV_NOPTS_VALUE ||
          packet->pts > std::numeric_limits<std::int64_t>::max() - packet->duration) {
        timed = false;
      } else {
        if (!first_start) first_start = packet->pts;
        last_end = packet->pts + packet->duration;
      }
    }
    av_packet_unref(packet);
    if (!complete) break;
  }
  // Example in a 1/1000 time base: packets at 0, 24 and 47, each stating 23, sum to 69. The span
  // from 0 to 47 + 23 gives 70.
  if (complete && matroska && timed && first_start && *last_end > *first_start) {
    total = *last_end - *first_start;
  }
  // A zero or negative time base cannot turn ticks into seconds.
  if (!complete || total <= 0 || stream->time_base.num <= 0 || stream->time_base.den <= 0) {
    return std::nullopt;
  }
  // Ticks times the time base: 70 × 1/1000 gives 0.07 s.
  return static_cast<double>(total) * av_q2d(stream->time_base);
}

}  // namespace

bool is_alac_codec(std::string_view codec) {
  // Case-insensitive, and the length test rejects longer names before lowercasing.
  return codec.size() == 4 && audio_core::ascii_lowercase(codec) == "alac";
}

// Rounded whole bits per second: 5,000,000 bytes over 200 s gives 200,000. Zero bytes, or a zero,
// negative or NaN duration, gives none.
std::optional<std::uint64_t> estimate_bitrate_bps(std::uint64_t bytes, double duration_seconds) {
  if (bytes == 0 || !(duration_seconds > 0.0)) return std::nullopt;
  const double bits_per_second = std::round(static_cast<double>(bytes) * 8.0 / duration_seconds);
  return nonzero(saturate_to_u64(bits_per_second));
}

// Counts the bytes from the end of the last FLAC metadata block to the end of the file. Any
// failure to read or follow the blocks falls back to `file_size_bytes`.
std::uint64_t flac_audio_byte_count(const std::filesystem::path& path,
                                    std::uint64_t file_size_bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return file_size_bytes;
  std::error_code error;
  const auto length_or_error = std::filesystem::file_size(path, error);
  if (error) return file_size_bytes;
  const auto length = static_cast<std::uint64_t>(length_or_error);

  // The `fLaC` marker is expected where any leading ID3v2 tags end.
  auto audio_start = skip_id3v2_tags(file);
  if (!audio_start) return file_size_bytes;
  char magic[4] = {};
  if (!file.read(magic, 4) || std::string_view(magic, 4) != "fLaC") return file_size_bytes;

  std::uint64_t position = saturating_add(*audio_start, 4);
  // At most 128 metadata blocks are walked; a file with more falls back to the whole size.
  for (int block = 0; block < 128; ++block) {
    if (saturating_add(position, 4) > length) return file_size_bytes;
    // `seekg` takes a `streamoff`, so a position beyond its range cannot be reached.
    if (position > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) {
      return file_size_bytes;
    }
    file.seekg(static_cast<std::streamoff>(position));
    unsigned char header[4] = {};
    if (!file || !file.read(reinterpret_cast<char*>(header), 4)) return file_size_bytes;
    const std::uint64_t block_length =
        (std::uint64_t{header[1]} << 16) | (std::uint64_t{header[2]} << 8) | header[3];
    const std::uint64_t next = saturating_add(saturating_add(position, 4), block_length);
    if (next > length) return file_size_bytes;
    // The high bit of the first byte marks the last block. For example, a last block at 42 with
    // length 34 in a 10,000-byte file gives 10,000 − 80 = 9,920.
    if ((header[0] & 0x80u) != 0) return length - next;
    position = next;
  }
  return file_size_bytes;
}

std::optional<double> stated_duration_seconds(const OpenedAudio& audio) {
  if (!audio.n_frames) return std::nullopt;
  const auto frames = static_cast<double>(*audio.n_frames);
  // A zero numerator or denominator skips the time base and falls to the sample rate.
  if (audio.time_base && audio.time_base->numerator != 0 && audio.time_base->denominator != 0) {
    // Whole seconds plus the fractional part, so long tracks keep their precision.
    const std::uint64_t numerator = audio.time_base->numerator;
    const std::uint64_t denominator = audio.time_base->denominator;
    // When frames × numerator fits in u64, the whole part is exact. For example, 441,000 frames at
    // 1/44,100 gives 10 + 0/44,100 = 10.0.
    if (*audio.n_frames <= kU64Max / numerator) {
      const std::uint64_t units = *audio.n_frames * numerator;
      return static_cast<double>(units / denominator) +
             static_cast<double>(units % denominator) / static_cast<double>(denominator);
    }
    // The product would overflow, so the division is done in double, which loses the low digits.
    return frames * static_cast<double>(numerator) / static_cast<double>(denominator);
  }
  // Without a usable time base, frames count as samples at the sample rate; with neither, the
  // duration is none.
  if (audio.sample_rate != 0) return frames / audio.sample_rate;
  return std::nullopt;
}

namespace {

CodecRow track_codec_row(const OpenedAudio& audio, std::string_view extension_lower) {
  // A stated depth outside 1 to 64, or none, is taken as 16.
  const std::uint16_t lossless_bits =
      audio.bits_per_sample && *audio.bits_per_sample >= 1 && *audio.bits_per_sample <= 64
          ? static_cast<std::uint16_t>(*audio.bits_per_sample)
          : std::uint16_t{16};
  // The codec id's row wins; only codecs without a row go by the extension.
  return codec_row(codec_id(audio), lossless_bits)
      .value_or(extension_row(extension_lower, lossless_bits));
}

}  // namespace

TrackInfo build_track_info(const std::filesystem::path& path, const OpenedAudio& audio,
                           std::string_view extension_lower, std::uint64_t file_size_bytes,
                           double duration_seconds) {
  const CodecRow row = track_codec_row(audio, extension_lower);
  TrackInfo info;
  info.container = container_kind(audio);
  info.codec = row.name;
  info.bits_per_sample = row.bits;
  info.is_float = row.is_float;

  const std::string_view codec = info.codec;
  // PCM with a fixed depth has an exact rate: 44,100 Hz × 2 channels × 16 bits gives 1,411,200.
  // Companded PCM has no depth, so it is estimated from the file size.
  if (codec.rfind("pcm_", 0) == 0) {
    if (info.bits_per_sample) {
      info.bitrate_bps =
          nonzero(std::uint64_t{audio.sample_rate} * audio.channels * *info.bits_per_sample);
    } else {
      info.bitrate_bps = estimate_bitrate_bps(file_size_bytes, duration_seconds);
    }
  } else if (codec == "mp3") {
    // A scan that fails or finds no bitrate falls back to the file-size estimate, and VBR is then
    // left unset.
    const auto scan = scan_mp3_bitrate(path);
    if (scan && scan->bitrate_bps != 0) {
      info.bitrate_bps = scan->bitrate_bps;
      info.is_vbr = scan->is_vbr;
    } else {
      info.bitrate_bps = estimate_bitrate_bps(file_size_bytes, duration_seconds);
    }
  } else if (extension_lower == "m4a" || extension_lower == "mp4" || codec == "aac" ||
             codec == "alac") {
    const auto media_bytes = sum_mdat_payload(path);
    info.bitrate_bps = estimate_bitrate_bps(
        media_bytes && *media_bytes != 0 ? *media_bytes : file_size_bytes, duration_seconds);
  } else if (codec == "flac") {
    // FLAC goes by the bytes after its metadata blocks.
    info.bitrate_bps =
        estimate_bitrate_bps(flac_audio_byte_count(path, file_size_bytes), duration_seconds);
  } else {
    info.bitrate_bps = estimate_bitrate_bps(file_size_bytes, duration_seconds);
  }
  return info;
}

// Uses only the stated duration, so a file without a frame count gets duration 0, and its
// size-based bitrate estimates give none. A failure to read the playable range fails the whole
// call.
Result<TrackInfo> probe_track_info(const std::filesystem::path& path, const OpenedAudio& audio) {
  const std::string extension = audio_core::container_text(path.native());
  TrackInfo info = build_track_info(path, audio, extension, file_size_or_zero(path),
                                    stated_duration_seconds(audio).value_or(0.0));
  auto range = read_playable_range(path, audio);
  if (!range) return tl::unexpected(std::move(range.error()));
  info.playable_range = std::move(*range);
  return info;
}

namespace {

// How long the part of `media_seconds` of media that an MP4's edit list plays lasts (its
// analysis measures that part, and its output holds it); the media's length for every other
// container, and for an edit list that cannot be read or honoured.
double heard_seconds(const std::filesystem::path& path, const OpenedAudio& audio,
                     double media_seconds) {
  // Without a sample rate or a positive length, there is nothing to convert to frames.
  if (audio.sample_rate == 0 || !(media_seconds > 0.0)) return media_seconds;
  const auto range = read_edited_range(path, audio);
  if (!range || !*range) return media_seconds;
  // The length goes to whole frames (10 s at 44,100 Hz is 441,000), is cut by the edit list, and
  // comes back as seconds.
  const auto media_frames = saturate_to_u64(std::round(media_seconds * audio.sample_rate));
  return static_cast<double>((*range)->heard_frames(media_frames)) / audio.sample_rate;
}

Result<audio_core::SourceFile> probe_file(const std::filesystem::path& path,
                                          const FingerprintSource& fingerprint, bool with_tags) {
  // A caller-supplied fingerprint function wins over the default `fingerprint_file`.
  auto found = fingerprint ? fingerprint(path) : fingerprint_file(path);
  if (!found) return tl::unexpected(MediaIoError::io(found.error()));
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  audio_core::SourceFile source;
  source.path = path;
  source.file_size_bytes = found->state.size_bytes;
  // Modification time in whole seconds, truncated; anything under one second, including negative
  // times, gives 0.
  source.modified_timestamp_utc =
      found->state.modified_ns >= kNanosecondsPerSecond
          ? static_cast<std::uint64_t>(found->state.modified_ns / kNanosecondsPerSecond)
          : 0;
  source.fingerprint = std::move(found->fingerprint);
  source.file_name = audio_core::file_name_text(path.native());

  auto audio = open_audio_as(path, ContainerUse::Describe);
  if (!audio) return tl::unexpected(audio.error());
  // The path's extension text doubles as the extension that `track_codec_row` and
  // `build_track_info` match on.
  source.container = audio_core::container_text(path.native());
  if (with_tags) {
    if (auto tags = read_tags_of_opened(path, *audio)) source.metadata_summary = std::move(*tags);
  }

  // Without a stated frame count, a compressed stream's duration is counted from its
  // packets: estimates from the byte count would take tags, pictures and compression for
  // audio. The container's own estimate serves when counting finds nothing.
  std::optional<double> duration = stated_duration_seconds(*audio);
  // PCM sources skip counting and fall to the size-based estimate below.
  if (!duration &&
      std::string_view(track_codec_row(*audio, source.container).name).rfind("pcm_", 0) != 0) {
    duration = counted_duration_seconds(*audio);
    if (!duration) duration = container_duration_estimate(*audio);
  }
  const TrackInfo track = build_track_info(path, *audio, source.container, source.file_size_bytes,
                                           duration.value_or(0.0));

  double seconds = 0.0;
  // The order of preference: a known duration, then size over bitrate, then size over raw PCM
  // frame size.
  if (duration) {
    seconds = *duration;
  } else if (track.bitrate_bps && *track.bitrate_bps != 0) {
    // For example, 4,000,000 bytes at 128,000 bps gives 250 s.
    seconds =
        static_cast<double>(source.file_size_bytes) * 8.0 / static_cast<double>(*track.bitrate_bps);
  } else if (audio->sample_rate != 0 && audio->channels != 0) {
    const double bytes_per_sample =
        track.bits_per_sample ? std::max(*track.bits_per_sample * 0.125, 1.0) : 2.0;
    seconds = static_cast<double>(source.file_size_bytes) /
              (static_cast<double>(audio->channels) * audio->sample_rate * bytes_per_sample);
  }
  seconds = heard_seconds(path, *audio, seconds);
  // A NaN, infinite, zero or negative result is stored as 0.
  source.duration_seconds = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
  source.codec = track.codec;
  source.sample_rate = audio->sample_rate;
  source.channels = audio->channels;
  source.bit_depth = track.bits_per_sample;
  source.bitrate_bps = track.bitrate_bps;
  // Set last, from the fingerprint moved in above.
  source.id = audio_core::source_file_id(source.fingerprint);
  return source;
}

Result<audio_core::SourceFile> probe_or_out_of_memory(const std::filesystem::path& path,
                                                      const FingerprintSource& fingerprint,
                                                      bool with_tags) {
  // Only `std::bad_alloc` is caught and turned into `not_enough_memory`; other exceptions pass
  // through.
  try {
    return probe_file(path, fingerprint, with_tags);
  } catch (const std::bad_alloc&) {
    return tl::unexpected(MediaIoError::io(std::make_error_code(std::errc::not_enough_memory)));
  }
}

}  // namespace

Result<audio_core::SourceFile> probe_audio_file(const std::filesystem::path& path,
                                                const FingerprintSource& fingerprint) {
  return probe_or_out_of_memory(path, fingerprint, false);
}

Result<audio_core::SourceFile> probe_audio_file_with_tags(const std::filesystem::path& path,
                                                          const FingerprintSource& fingerprint) {
  return probe_or_out_of_memory(path, fingerprint, true);
}

}  // namespace corvantis::media_io

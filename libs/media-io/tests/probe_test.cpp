/*
 * Checks what probing reports for audio files, using tones that the test-support helpers generate
 * into a temporary directory and convert with ffmpeg. probe_audio_file is checked for codec, bit
 * depth, rate, channels, duration, bit rate and file fields, and open_audio followed by
 * probe_track_info for the float and VBR flags. Failures are checked for the system error they
 * keep. Durations are checked for streams without a frame count, for Matroska and for M4A edit
 * lists. The FLAC audio byte count, the bit-rate estimate and the ALAC codec match are checked on
 * their own.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/error.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/media_io/tags.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/mp4_edits.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

using test_support::ffmpeg_convert;
using test_support::make_tone;
using test_support::read_file;
using test_support::run_or_fail;
using test_support::TempDir;
using test_support::write_file;

// The largest byte count, used to show that the bit-rate estimate saturates at the top of the
// range instead of wrapping.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

TEST(ProbeAudioFile, DescribesEachFormat) {
  TempDir dir;
  // PCM bit rates are rate × channels × bits, so min and max are equal: 44100 × 2 × 16 = 1411200,
  // 48000 × 1 × 24 = 1152000 and 48000 × 2 × 32 = 3072000. Compressed codecs get a range wide
  // enough for how their encoders vary.
  const struct {
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> sox_options;
    std::vector<std::string> ffmpeg_options;  // empty: the sox file itself
    const char* codec;
    std::optional<std::uint16_t> bits;
    // Only the floating-point WAV case expects true here.
    bool is_float;
    // Only the MP3 made with -q:a expects true here; the constant-rate MP3 and the other codecs
    // expect false.
    bool is_vbr;
    // Expected bit rate: exact for PCM, else a range.
    std::uint64_t min_bps;
    std::uint64_t max_bps;
  } cases[] = {
      {.name = "s16.wav",
       .rate = 44100,
       .channels = 2,
       .sox_options = {"-b", "16"},
       .ffmpeg_options = {},
       .codec = "pcm_s16le",
       .bits = 16,
       .is_float = false,
       .is_vbr = false,
       .min_bps = 1411200,
       .max_bps = 1411200},
      {.name = "s24.wav",
       .rate = 48000,
       .channels = 1,
       .sox_options = {"-b", "24"},
       .ffmpeg_options = {},
       .codec = "pcm_s24le",
       .bits = 24,
       .is_float = false,
       .is_vbr = false,
       .min_bps = 1152000,
       .max_bps = 1152000},
      {.name = "f32.wav",
       .rate = 48000,
       .channels = 2,
       .sox_options = {"-e", "floating-point", "-b", "32"},
       .ffmpeg_options = {},
       .codec = "pcm_f32le",
       .bits = 32,
       .is_float = true,
       .is_vbr = false,
       .min_bps = 3072000,
       .max_bps = 3072000},
      {.name = "s16.aiff",
       .rate = 44100,
       .channels = 2,
       .sox_options = {"-b", "16"},
       .ffmpeg_options = {},
       .codec = "pcm_s16be",
       .bits = 16,
       .is_float = false,
       .is_vbr = false,
       .min_bps = 1411200,
       .max_bps = 1411200},
      {.name = "s16.flac",
       .rate = 44100,
       .channels = 2,
       .sox_options = {"-b", "16"},
       .ffmpeg_options = {"-c:a", "flac"},
       .codec = "flac",
       .bits = 16,
       .is_float = false,
       .is_vbr = false,
       .min_bps = 100000,
       .max_bps = 1411200},
      {.name = "s24.flac",
       .rate = 48000,
       .channels = 2,
       .sox_options = {"-b", "24"},
       .ffmpeg_options = {"-c:a", "flac"},
       .codec = "flac",
       .bits = 24,
       .is_float = false,
       .is_vbr = false,
       .min_bps = 100000,
       .max_bps = 2304000},
      {.name = "cbr.mp3",
       .rate = 44100,
       .channels = 2,
       .sox_options = {},
       .ffmpeg_options = {"-c:a", "libmp3lame", "-b:a", "192k"},
       .codec = "mp3",
       .bits = std::nullopt,
       .is_float = false,
       .is_vbr = false,
       .min_bps = 192000,
       .max_bps = 192000},
      {.name = "vbr.mp3",
       .rate = 44100,
       .channels = 2,
       .sox_options = {},
       .ffmpeg_options = {"-c:a", "libmp3lame", "-q:a", "2"},
       .codec = "mp3",
       .bits = std::nullopt,
       .is_float = false,
       .is_vbr = true,
       .min_bps = 16000,
       .max_bps = 320000},
      {.name = "layer2.mp2",
       .rate = 44100,
       .channels = 2,
       .sox_options = {},
       .ffmpeg_options = {"-c:a", "mp2", "-b:a", "192k"},
       .codec = "mp2",
       .bits = std::nullopt,
       .is_float = false,
       .is_vbr = false,
       .min_bps = 150000,
       .max_bps = 250000},
      {.name = "aac.m4a",
       .rate = 44100,
       .channels = 2,
       .sox_options = {},
       .ffmpeg_options = {"-c:a", "aac", "-b:a", "128k"},
       .codec = "aac",
       .bits = std::nullopt,
       .is_float = false,
       .is_vbr = false,
       .min_bps = 90000,
       .max_bps = 170000},
      {.name = "alac.m4a",
       .rate = 48000,
       .channels = 2,
       .sox_options = {"-b", "24"},
       .ffmpeg_options = {"-c:a", "alac"},
       .codec = "alac",
       .bits = 24,
       .is_float = false,
       .is_vbr = false,
       .min_bps = 100000,
       .max_bps = 2304000},
      {.name = "vorbis.ogg",
       .rate = 44100,
       .channels = 2,
       .sox_options = {},
       .ffmpeg_options = {"-c:a", "libvorbis"},
       .codec = "vorbis",
       .bits = std::nullopt,
       .is_float = false,
       .is_vbr = false,
       .min_bps = 30000,
       .max_bps = 400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    // PCM cases come straight from the tone generator. The rest first write a WAV under the case
    // name plus .wav and convert it, so the source never overwrites the file that is probed.
    if (c.ffmpeg_options.empty()) {
      // Each tone lasts 2 s, and the duration bounds below rely on that.
      ASSERT_TRUE(make_tone(file, 2.0, 997, -6, c.rate, c.channels, c.sox_options));
    } else {
      const auto source = dir / (std::string(c.name) + ".wav");
      ASSERT_TRUE(make_tone(source, 2.0, 997, -6, c.rate, c.channels, c.sox_options));
      ASSERT_TRUE(ffmpeg_convert(source, file, c.ffmpeg_options));
    }
    auto source = probe_audio_file(file);
    ASSERT_THAT(source, test_support::IsOk());
    EXPECT_EQ(source->codec, c.codec);
    EXPECT_EQ(source->bit_depth, c.bits);
    EXPECT_EQ(source->sample_rate, static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(source->channels, c.channels);
    // Lossy codecs keep their encoder delay and padding.
    EXPECT_GE(source->duration_seconds, 1.999);
    EXPECT_LT(source->duration_seconds, 2.15);
    ASSERT_TRUE(source->bitrate_bps.has_value());
    EXPECT_GE(*source->bitrate_bps, c.min_bps);
    EXPECT_LE(*source->bitrate_bps, c.max_bps);
    // The reported size must equal the size on disk, not a size worked out from the stream.
    EXPECT_EQ(source->file_size_bytes, std::filesystem::file_size(file));
    // The tones carry no tags, so the summary must equal the default one, and probing alone leaves
    // no cached analysis.
    EXPECT_EQ(source->metadata_summary, audio_core::MetadataSummary{});
    EXPECT_FALSE(source->cached_analysis.has_value());

    // A second path checks the same file: open_audio then probe_track_info must agree on the codec
    // and bit depth and also report the float and VBR flags.
    auto audio = open_audio(file);
    ASSERT_TRUE(audio);
    const auto described = probe_track_info(file, *audio);
    ASSERT_TRUE(described.has_value());
    const TrackInfo& info = *described;
    EXPECT_EQ(info.codec, c.codec);
    EXPECT_EQ(info.bits_per_sample, c.bits);
    EXPECT_EQ(info.is_float, c.is_float);
    EXPECT_EQ(info.is_vbr, c.is_vbr);
  }
}

TEST(ProbeAudioFile, FillsTheFileFields) {
  TempDir dir;
  // An upper-case extension and a space in the name: the container must come back as lower-case
  // wav while the file name is kept exactly as written.
  const auto file = dir / "Track One.WAV";
  ASSERT_TRUE(make_tone(file, 0.2, 440, -6, 44100, 2));
  // utimensat takes the access time first and the modification time second. Giving them different
  // values shows which one is read, and the 750 ms fraction must be dropped.
  const struct timespec times[2] = {{1700000000, 0}, {1600000000, 750000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  auto source = probe_audio_file(file);
  ASSERT_THAT(source, test_support::IsOk());
  // The fingerprint is the SHA-256 hex of the whole file's bytes, and the id is file_ followed by
  // its first 12 hex characters.
  const std::string fingerprint = sha256_hex(read_file(file));
  EXPECT_EQ(source->fingerprint, fingerprint);
  EXPECT_EQ(source->id, "file_" + fingerprint.substr(0, 12));
  EXPECT_EQ(source->path, file);
  EXPECT_EQ(source->file_name, "Track One.WAV");
  EXPECT_EQ(source->container, "wav");
  EXPECT_EQ(source->modified_timestamp_utc, 1600000000u);
  // For WAV the duration comes out exact: 0.2 s within 1e-9.
  EXPECT_NEAR(source->duration_seconds, 0.2, 1e-9);

  // A modification time one year before 1970 is negative and must come back as 0.
  const struct timespec before_1970[2] = {{0, 0}, {-86400 * 365, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), before_1970, 0), 0);
  source = probe_audio_file(file);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->modified_timestamp_utc, 0u);
}

// Each failure keeps the system error it came from, so that a caller can tell a file that is
// not there from one that cannot be read.
TEST(ProbeAudioFile, ReportsUnreadableAndUnsupportedFiles) {
  TempDir dir;
  // 5000 repeated bytes under an .mp3 name, which the probe must reject as an unsupported format.
  write_file(dir / "junk.mp3", std::string(5000, '\x42'));
  // Treating junk.mp3 as a folder gives ENOTDIR, the directory itself gives EISDIR, and the junk
  // file gives a format error that carries no system error.
  const struct {
    std::filesystem::path path;
    const char* prefix;
    int system_error;  // 0 for none
  } cases[] = {
      {dir / "missing.flac", "I/O error: No such file or directory (os error 2)", ENOENT},
      {dir / "junk.mp3" / "a.flac", "I/O error: Not a directory (os error 20)", ENOTDIR},
      {dir.path(), "I/O error: Is a directory (os error 21)", EISDIR},
      {dir / "junk.mp3", "Unsupported format or codec: Probe failed: ", 0},
  };
  for (const auto& c : cases) {
    auto source = probe_audio_file(c.path);
    ASSERT_FALSE(source) << c.path;
    // rfind with a start of 0 returning 0 is a starts-with test, so the message may go on after
    // the prefix.
    EXPECT_EQ(source.error().to_string().rfind(c.prefix, 0), 0u) << source.error().to_string();
    EXPECT_EQ(source.error().code().value(), c.system_error) << c.path;
  }
  // An io error built with its own text shows that text in place of the system message but still
  // keeps the error code. io_message keeps no code at all.
  const auto own_text =
      MediaIoError::io(std::make_error_code(std::errc::permission_denied), "locked: /m/a.wav");
  EXPECT_EQ(own_text.to_string(), "I/O error: locked: /m/a.wav");
  EXPECT_EQ(own_text.code(), std::errc::permission_denied);
  EXPECT_FALSE(MediaIoError::io_message("unexpected end of file").code());
}

// Streams without a stated frame count: the byte-count fallback would read tags,
// pictures and compressed data as PCM. The duration is counted instead.
TEST(ProbeAudioFile, DurationWithoutAFrameCountIsCounted) {
  TempDir dir;
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(make_tone(tone, 3.0, 997, -6, 48000, 2, {"-b", "24"}));

  // FLAC whose stream info states no total sample count.
  const auto flac = dir / "stated.flac";
  ASSERT_TRUE(ffmpeg_convert(tone, flac, {"-c:a", "flac"}));
  std::string bytes = read_file(flac);
  ASSERT_EQ(bytes.substr(0, 4), "fLaC");
  // Stream info starts at byte 8; bits 108..143 of it hold the total sample count.
  bytes[8 + 13] = static_cast<char>(bytes[8 + 13] & 0xf0);
  for (int i = 14; i < 18; ++i) bytes[8 + static_cast<std::size_t>(i)] = 0;
  write_file(dir / "unstated.flac", bytes);

  // MP3 without a frame-count header, behind a large picture.
  const auto cover = dir / "cover.png";
  // Random pixels keep the PNG from compressing small, which the size check below relies on.
  ASSERT_TRUE(run_or_fail(
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
       "nullsrc=s=320x320,format=rgb24,geq=r=random(1)*255:g=random(2)*255:b=random(3)*255",
       "-frames:v", "1", cover.string()}));
  // -write_xing 0 leaves out the Xing/Info header, so this MP3 states no frame count.
  ASSERT_TRUE(run_or_fail({"ffmpeg",
                           "-nostdin",
                           "-loglevel",
                           "error",
                           "-i",
                           tone.string(),
                           "-i",
                           cover.string(),
                           "-map",
                           "0:a",
                           "-map",
                           "1:v",
                           "-c:v",
                           "copy",
                           "-disposition:v",
                           "attached_pic",
                           "-c:a",
                           "libmp3lame",
                           "-b:a",
                           "128k",
                           "-write_xing",
                           "0",
                           (dir / "cover.mp3").string()}));
  // More than 100000 bytes shows that the attached picture is large compared with the audio.
  ASSERT_GT(std::filesystem::file_size(dir / "cover.mp3"), 100000u);

  // A raw AAC stream.
  ASSERT_TRUE(ffmpeg_convert(tone, dir / "raw.aac", {"-c:a", "aac", "-b:a", "128k"}));

  // All three files hold 3 s of sound, and the bounds leave a little room above for encoder delay
  // and padding.
  for (const char* name : {"unstated.flac", "cover.mp3", "raw.aac"}) {
    SCOPED_TRACE(name);
    auto source = probe_audio_file(dir / name);
    ASSERT_THAT(source, test_support::IsOk());
    EXPECT_GT(source->duration_seconds, 2.99);
    EXPECT_LT(source->duration_seconds, 3.1);
  }
  // The bit rate of the FLAC without a count must follow from the counted duration: it must be
  // within 1000 bps of the same file with its count stated.
  auto flac_source = probe_audio_file(dir / "unstated.flac");
  ASSERT_TRUE(flac_source && flac_source->bitrate_bps);
  auto stated_source = probe_audio_file(flac);
  ASSERT_TRUE(stated_source && stated_source->bitrate_bps);
  EXPECT_NEAR(static_cast<double>(*flac_source->bitrate_bps),
              static_cast<double>(*stated_source->bitrate_bps), 1000.0);
}

// Matroska keeps times in whole milliseconds and cuts each packet's duration down to them:
// a sum of the packets' durations falls short (0.995 s for a 1 s FLAC at 44100 Hz). The
// span from the first packet to the end of the last is within a millisecond.
TEST(ProbeAudioFile, MatroskaDurationReachesTheEndOfTheLastPacket) {
  const struct {
    int sample_rate;
    double seconds;
  } cases[] = {{44100, 1.0}, {48000, 1.0}, {44100, 2.5}, {22050, 0.3}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sample_rate) + " Hz, " + std::to_string(c.seconds) + " s");
    // Every case reuses the same two file names, so each round overwrites the files of the one
    // before.
    const auto tone = dir / "tone.wav";
    ASSERT_TRUE(make_tone(tone, c.seconds, 997, -6, c.sample_rate, 2));
    const auto file = dir / "tone.mka";
    ASSERT_TRUE(ffmpeg_convert(tone, file, {"-c:a", "flac"}));
    auto source = probe_audio_file(file);
    ASSERT_THAT(source, test_support::IsOk());
    EXPECT_NEAR(source->duration_seconds, c.seconds, 0.0015);
  }
}

// An M4A lasts what its edit list plays of its media (2 s of sound behind the AAC encoder's
// 1,024 frames of delay, the movie counting frames); one whose edits cannot be honoured, its
// whole media.
TEST(ProbeAudioFile, AnM4aLastsWhatItsEditListPlays) {
  TempDir dir;
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(make_tone(tone, 2.0, 997, -6, 44100, 2));
  const auto plain = dir / "plain.m4a";
  // -movie_timescale 44100 makes movie ticks equal to frames, so the edit durations below are
  // frame counts at 44100 Hz.
  ASSERT_TRUE(ffmpeg_convert(tone, plain, {"-c:a", "aac", "-movie_timescale", "44100"}));
  using Edits = std::vector<test_support::Mp4Edit>;
  // Each edit gives a media time, then a duration in frames; −1 marks a pause. 26460 + 22050
  // frames give 1.1 s, and adding the 4410-frame pause gives 1.2 s. The edit starting 1.5 s into
  // the sound plays only the 0.5 s left. The edit going back is refused, so the whole media
  // counts, delay included.
  const struct {
    const char* name;
    Edits edits;
    double seconds;
  } cases[] = {
      {"the encoder's delay left out", {{1024, 88200}}, 2.0},
      {"two edits", {{1024, 26460}, {1024 + 44100, 22050}}, 1.1},
      {"a pause between two edits", {{1024, 26460}, {-1, 4410}, {1024 + 44100, 22050}}, 1.2},
      {"an edit past the media's end", {{1024 + 66150, 88200}}, 0.5},
      {"an edit going back in the media", {{1024 + 44100, 22050}, {1024, 22050}}, 2.0232},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "edited.m4a";
    // Each case rewrites the edit list of the same plain file and probes the result under one
    // name.
    write_file(file, test_support::with_mp4_edits(read_file(plain), c.edits));
    auto source = probe_audio_file(file);
    ASSERT_THAT(source, test_support::IsOk());
    EXPECT_NEAR(source->duration_seconds, c.seconds, 0.0001);
  }
}

std::string flac_block(bool last, std::size_t length) {
  // The first byte holds the last-block flag in its top bit, with the block type bits all zero.
  // The next three bytes hold the length big-endian; the callers here keep it under 2^24.
  std::string header{static_cast<char>(last ? 0x80 : 0x00), static_cast<char>(length >> 16),
                     static_cast<char>((length >> 8) & 0xff), static_cast<char>(length & 0xff)};
  return header + std::string(length, '\0');
}

TEST(FlacAudioByteCount, CountsTheBytesAfterTheLastMetadataBlock) {
  TempDir dir;
  // A 10-byte ID3v2 tag (no frames), "fLaC", stream info, then a padding block that ends
  // at byte 8,234 and is flagged last.
  const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
  const std::string stream_info = flac_block(false, 34);
  // stream_info is 38 bytes, so the padding body is 8234 − (10 + 4 + 38 + 4) = 8178 bytes.
  const std::size_t padding = 8234 - (10 + 4 + stream_info.size() + 4);
  const std::string audio(5000, '\x55');
  const std::string good = id3 + "fLaC" + stream_info + flac_block(true, padding) + audio;
  ASSERT_EQ(good.size(), 8234u + audio.size());

  // 130 empty blocks, none of them flagged last, so no end of the metadata is ever found.
  std::string many_blocks = "fLaC";
  for (int i = 0; i < 130; ++i) many_blocks += flac_block(false, 0);
  many_blocks += audio;

  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::uint64_t> count;  // none: the whole file counts
  } cases[] = {
      {"tagged", good, audio.size()},
      {"untagged", "fLaC" + flac_block(true, 10) + "abc", 3},
      {"no audio", "fLaC" + flac_block(true, 10), 0},
      {"no signature", id3 + "OggS" + flac_block(true, 10) + "abc", std::nullopt},
      {"block beyond the end", "fLaC" + flac_block(false, 34).substr(0, 20), std::nullopt},
      {"header cut short", "fLaC\x80\x00", std::nullopt},
      {"never flagged last", many_blocks, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "f.flac", c.bytes);
    const std::uint64_t size = c.bytes.size();
    // When nothing can be counted, the size passed in comes back, so a failed count falls back to
    // the whole file.
    EXPECT_EQ(flac_audio_byte_count(dir / "f.flac", size), c.count.value_or(size));
  }
  // A missing file also returns the size it was given.
  EXPECT_EQ(flac_audio_byte_count(dir / "missing.flac", 1234), 1234u);
  // Its bit rate over 10 s.
  EXPECT_EQ(estimate_bitrate_bps(audio.size(), 10.0), 4000u);
}

// The estimate rounds bytes × 8 / seconds to the nearest whole number. 1 byte over 16 s is 0.5 bps
// and gives 1; over 17 s it is about 0.47 and gives none. Zero bytes and zero, negative, NaN or
// infinite seconds give none, and a result beyond the 64-bit range saturates at its maximum.
TEST(EstimateBitrate, RoundsAndSaturates) {
  const struct {
    std::uint64_t bytes;
    double seconds;
    std::optional<std::uint64_t> bps;
  } cases[] = {
      {1000, 1.0, 8000},          {1, 16.0, 1},  // 0.5 rounds away from zero
      {1, 17.0, std::nullopt},                   // rounds to 0
      {0, 10.0, std::nullopt},    {1000, 0.0, std::nullopt},
      {1000, -1.0, std::nullopt}, {1000, std::nan(""), std::nullopt},
      {kU64Max, 1e-300, kU64Max}, {1000, std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimate_bitrate_bps(c.bytes, c.seconds), c.bps) << c.bytes << " " << c.seconds;
  }
}

// The match ignores case, but the whole string must be those four letters: a trailing space or
// another codec name does not match.
TEST(IsAlacCodec, MatchesOnlyTheFourLetters) {
  EXPECT_TRUE(is_alac_codec("alac"));
  EXPECT_TRUE(is_alac_codec("ALaC"));
  EXPECT_FALSE(is_alac_codec("alac "));
  EXPECT_FALSE(is_alac_codec("aac"));
  EXPECT_FALSE(is_alac_codec(""));
}

}  // namespace
}  // namespace corvantis::media_io

// The pure parts of the ffmpeg encode: extension, attempt list, command lines, the standard
// error capture and the lossy UTF-8 decoding of its text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/output_format.hpp"
#include "ffmpeg/ffmpeg_encode.hpp"
#include "ffmpeg/subprocess.hpp"

namespace corvantis::media_io::detail {
namespace {

using Args = std::vector<std::string>;

// The expected result is the part after the last dot, lower-cased. For "a.b.aiff" that is only
// "aiff". No dot, a name that is only a leading-dot part, a trailing dot, or a non-ASCII byte
// after the dot all fall back to "wav".
TEST(EncodeExtension, LowerCasedWithWavDefault) {
  const std::pair<std::string, std::string> cases[] = {
      {"/out/a.FLAC", "flac"}, {"/out/a.Mp3", "mp3"},     {"/out/track", "wav"},
      {"/out/.hidden", "wav"}, {"/out/a.b.aiff", "aiff"}, {"/out/a.\xFF", "wav"},
      {"/out/a.ogg", "ogg"},   {"/out/a.", "wav"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(output_extension(path), expected) << path;
  }
}

// Attempts are (encoder, cover codec) pairs in the order they are tried. For each encoder, "copy"
// of the cover comes before an "mjpeg" re-encode. The mjpeg retry appears only with a second input
// and never for raw ".aac". For AAC output with an encoder other than the built-in "aac", the
// built-in one follows as a fallback.
TEST(EncodeAttempts, OrderPerFormat) {
  using A = EncodeAttempt;
  // The encoder field is listed even for non-AAC outputs, where the attempts still carry it as
  // their first element.
  struct Case {
    std::string name;
    std::string extension;
    bool aac_output;
    std::string encoder;
    bool second_input;
    std::vector<A> expected;
  };
  const Case cases[] = {
      {.name = "flac with source",
       .extension = "flac",
       .aac_output = false,
       .encoder = "aac",
       .second_input = true,
       .expected = {{"aac", "copy"}, {"aac", "mjpeg"}}},
      {.name = "flac without source",
       .extension = "flac",
       .aac_output = false,
       .encoder = "aac",
       .second_input = false,
       .expected = {{"aac", "copy"}}},
      {.name = "m4a from aac, fdk",
       .extension = "m4a",
       .aac_output = true,
       .encoder = "libfdk_aac",
       .second_input = true,
       .expected =
           {{"libfdk_aac", "copy"}, {"libfdk_aac", "mjpeg"}, {"aac", "copy"}, {"aac", "mjpeg"}}},
      {.name = "m4a from aac, at, no source",
       .extension = "m4a",
       .aac_output = true,
       .encoder = "aac_at",
       .second_input = false,
       .expected = {{"aac_at", "copy"}, {"aac", "copy"}}},
      {.name = "m4a from alac",
       .extension = "m4a",
       .aac_output = false,
       .encoder = "aac",
       .second_input = true,
       .expected = {{"aac", "copy"}, {"aac", "mjpeg"}}},
      {.name = "m4a native aac",
       .extension = "m4a",
       .aac_output = true,
       .encoder = "aac",
       .second_input = true,
       .expected = {{"aac", "copy"}, {"aac", "mjpeg"}}},
      {.name = "raw aac, at",
       .extension = "aac",
       .aac_output = true,
       .encoder = "aac_at",
       .second_input = true,
       .expected = {{"aac_at", "copy"}, {"aac", "copy"}}},
      {.name = "raw aac, native",
       .extension = "aac",
       .aac_output = true,
       .encoder = "aac",
       .second_input = true,
       .expected = {{"aac", "copy"}}},
  };
  // The vector comparison checks both the set of attempts and their order.
  for (const auto& c : cases) {
    EXPECT_EQ(encode_attempts(c.extension, c.aac_output, c.encoder, c.second_input), c.expected)
        << c.name;
  }
}

// Only the fields that format choice and argument building read are set. Everything else keeps
// TrackInfo's defaults, and the container defaults to Other.
TrackInfo info_of(std::string codec, std::optional<std::uint16_t> bits, bool is_float = false,
                  std::optional<std::uint64_t> bitrate = std::nullopt,
                  ContainerKind container = ContainerKind::Other) {
  TrackInfo info;
  info.codec = std::move(codec);
  info.bits_per_sample = bits;
  info.is_float = is_float;
  info.bitrate_bps = bitrate;
  info.container = container;
  return info;
}

// What a source's copy is written as, from what the source is and the name it keeps: a lossless
// source stays what it is whatever it is named; a lossy one stays in its own container where the
// name names none of the lossless formats.
TEST(EncodeFormat, TheSourcesOwnUnderItsName) {
  using enum OutputEncoding;
  using K = ContainerKind;
  // The expected OutputFormat is compared whole, so every one of its five fields must match.
  struct Case {
    const char* name;
    std::string extension;
    TrackInfo source;
    OutputFormat expected;
  };
  // A lossy source as these cases need it: no bit depth, not float, no stated bitrate, only a
  // codec and a container.
  const auto lossy = [](const char* codec, K container) {
    return info_of(codec, std::nullopt, false, {}, container);
  };
  // The muxer field stays empty where the written container matches the extension. It is filled
  // where the file must be forced into a format its name does not imply, as with a flac named
  // ".mp3".
  const Case cases[] = {
      // name, extension, source, format written (container, aac, muxer, encoding, frame gain)
      {"wav", "wav", info_of("pcm_s16le", 16, false, {}, K::Wav), {"wav", false, "", Pcm, false}},
      {"aiff",
       "aiff",
       info_of("pcm_s16be", 16, false, {}, K::Aiff),
       {"aiff", false, "", Pcm, false}},
      {"aif", "aif", info_of("pcm_s24be", 24, false, {}, K::Aiff), {"aif", false, "", Pcm, false}},
      {"flac", "flac", info_of("flac", 16), {"flac", false, "", Lossless, false}},
      {"mp3", "mp3", lossy("mp3", K::MpegAudio), {"mp3", false, "", Lossy, true}},
      {"layer ii named .mp3", "mp3", lossy("mp2", K::MpegAudio), {"mp3", false, "", Lossy, false}},
      {"m4a of aac", "m4a", lossy("aac", K::Mp4), {"m4a", true, "", Lossy, false}},
      {"m4a of alac",
       "m4a",
       info_of("alac", 16, false, {}, K::Mp4),
       {"m4a", false, "", Lossless, false}},
      {"m4a of mp3 in mp4", "m4a", lossy("mp3", K::Mp4), {"m4a", true, "", Lossy, false}},
      {"raw aac of raw aac", "aac", lossy("aac", K::Adts), {"aac", true, "", Lossy, false}},
      // Lossless sources under lossy names: written as what they are.
      {"a flac named .mp3", "mp3", info_of("flac", 24), {"flac", false, "flac", Lossless, false}},
      {"a flac named .aac", "aac", info_of("flac", 16), {"flac", false, "flac", Lossless, false}},
      {"a wav named .aac",
       "aac",
       info_of("pcm_s16le", 16, false, {}, K::Wav),
       {"wav", false, "", Pcm, false}},
      {"a wav named .mp3",
       "mp3",
       info_of("pcm_f32le", 32, true, {}, K::Wav),
       {"wav", false, "", Pcm, false}},
      {"an aiff named .wav",
       "wav",
       info_of("pcm_s16be", 16, false, {}, K::Aiff),
       {"aiff", false, "aiff", Pcm, false}},
      {"a flac named .wav", "wav", info_of("flac", 16), {"flac", false, "flac", Lossless, false}},
      {"pcm in another container",
       "m4a",
       info_of("pcm_s16le", 16, false, {}, K::Mp4),
       {"wav", false, "", Pcm, false}},
      {"an alac named .aac",
       "aac",
       info_of("alac", 16, false, {}, K::Mp4),
       {"m4a", false, "ipod", Lossless, false}},
      // Lossy sources: their own container, but for a lossless format their name names.
      {"an mp3 stream named .aac",
       "aac",
       lossy("mp3", K::MpegAudio),
       {"mp3", false, "mp3", Lossy, false}},
      {"an mp4 of aac named .aac",
       "aac",
       lossy("aac", K::Mp4),
       {"m4a", true, "ipod", Lossy, false}},
      {"an adts stream named .mp3",
       "mp3",
       lossy("aac", K::Adts),
       {"aac", true, "adts", Lossy, false}},
      {"an mp3 stream named .m4a",
       "m4a",
       lossy("mp3", K::MpegAudio),
       {"mp3", false, "mp3", Lossy, false}},
      {"an mp3 stream named .wav",
       "wav",
       lossy("mp3", K::MpegAudio),
       {"wav", false, "", Pcm, false}},
      {"an mp3 in a wav", "wav", lossy("mp3", K::Wav), {"wav", false, "", Pcm, false}},
      {"an adts stream named .flac",
       "flac",
       lossy("aac", K::Adts),
       {"flac", false, "", Lossless, false}},
      {"an mp3 in a wav named .mp3", "mp3", lossy("mp3", K::Wav), {"mp3", false, "", Lossy, false}},
      {"vorbis named .mp3", "mp3", lossy("vorbis", K::Other), {"mp3", false, "", Lossy, false}},
      {"vorbis named .ogg", "ogg", lossy("vorbis", K::Other), {"ogg", false, "", Lossy, false}},
  };
  // SCOPED_TRACE tags each failing comparison with the case name, since OutputFormat may not print
  // readably.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(output_format(c.source, c.extension), c.expected);
  }
}

// The head of the command line for samples piped in `format`.
Args head_for(const std::string& format) {
  // Overwrite, quiet output, then raw samples read from standard input in `format`. The expected
  // rate and channel count, 44100 and 2, are what an EncodeCommand prints when those fields are
  // left unset. At index 7 sits the rate and at index 9 the channel count, which the path test
  // below relies on.
  return {"-y", "-hide_banner",       "-loglevel", "error", "-f",    format, "-ar", "44100", "-ac",
          "2",  "-thread_queue_size", "256",       "-i",    "pipe:0"};
}
// Float samples; a FLAC encoder is fed its own integer words.
const Args kHead = head_for("f32le");
// 16-bit FLAC is fed s16le words.
const Args kHead16 = head_for("s16le");
// 24-bit FLAC is fed s32le words, matching the "-sample_fmt s32 -bits_per_raw_sample 24" the
// encoder is given.
const Args kHead24 = head_for("s32le");

// The parts are joined in the order given, so each expected line reads as head, inputs, codec
// options, neutralizing tags, then the output path.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(EncodeArguments, CommandLinePerFormat) {
  // Arguments for the source as a second input: audio only from the pipe, and an optional cover
  // ("1:v?", so a source without one does not fail). Data and subtitle streams are dropped, and
  // global metadata is taken from input 1.
  const Args with_source{
      "-i",  "file:/music/src", "-map", "0:a", "-map", "1:v?", "-c:v", "copy", "-dn",
      "-sn", "-map_metadata",   "1"};
  // Each loudness tag is set to an empty value, so the value copied from the source is blanked in
  // the output. These arguments come after the codec options and before the output path.
  const Args neutralize{"-metadata", "REPLAYGAIN_TRACK_GAIN=",
                        "-metadata", "REPLAYGAIN_TRACK_PEAK=",
                        "-metadata", "REPLAYGAIN_ALBUM_GAIN=",
                        "-metadata", "REPLAYGAIN_ALBUM_PEAK=",
                        "-metadata", "iTunNORM=",
                        "-metadata", "MP3GAIN_MINMAX=",
                        "-metadata", "MP3GAIN_ALBUM_MINMAX=",
                        "-metadata", "MP3GAIN_UNDO="};
  struct Case {
    std::string name;
    std::string extension;
    TrackInfo info;
    bool second_input;
    bool neutralize;
    EncodeAttempt attempt;
    Args expected;
  };
  // The expected lines show these rules. For m4a, "-disposition:v:0 attached_pic" and "+faststart"
  // are added. The built-in aac also gets "-aac_tns 0 -aac_pns 0". An mp3 bitrate of 128000 is
  // written as "128k", while aac and aac_at keep 128000. A 32-bit little-endian PCM source becomes
  // pcm_s32be in AIFF. "ALAC" in upper case is still recognized. Raw AAC maps no cover.
  const Case cases[] = {
      {.name = "m4a from aac, the worked example",
       .extension = "m4a",
       .info = info_of("aac", std::nullopt, false, 256000),
       .second_input = true,
       .neutralize = true,
       .attempt = {"aac", "copy"},
       .expected = concat({kHead,
                           {"-i",
                            "file:/music/src",
                            "-map",
                            "0:a",
                            "-map",
                            "1:v?",
                            "-c:v",
                            "copy",
                            "-dn",
                            "-sn",
                            "-disposition:v:0",
                            "attached_pic",
                            "-map_metadata",
                            "1",
                            "-c:a",
                            "aac",
                            "-aac_tns",
                            "0",
                            "-aac_pns",
                            "0",
                            "-b:a",
                            "256000",
                            "-movflags",
                            "+faststart"},
                           neutralize,
                           {"file:/out/x.m4a"}})},
      {.name = "24-bit flac, no source",
       .extension = "flac",
       .info = info_of("flac", 24),
       .second_input = false,
       .neutralize = false,
       .attempt = {"aac", "copy"},
       .expected = concat({kHead24,
                           {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24",
                            "file:/out/x.flac"}})},
      {.name = "16-bit flac with source, cover as mjpeg",
       .extension = "flac",
       .info = info_of("flac", std::nullopt),
       .second_input = true,
       .neutralize = false,
       .attempt = {"aac", "mjpeg"},
       .expected = concat(
           {kHead16,
            {"-i", "file:/music/src", "-map", "0:a", "-map", "1:v?", "-c:v", "mjpeg", "-dn", "-sn",
             "-map_metadata", "1", "-c:a", "flac", "-sample_fmt", "s16", "file:/out/x.flac"}})},
      {.name = "float aiff keeps its tags in ID3",
       .extension = "aiff",
       .info = info_of("pcm_f32be", 32, true),
       .second_input = true,
       .neutralize = false,
       .attempt = {"aac", "copy"},
       .expected = concat(
           {kHead, with_source, {"-c:a", "pcm_f32be", "-write_id3v2", "1", "file:/out/x.aiff"}})},
      {.name = "24-bit aif",
       .extension = "aif",
       .info = info_of("pcm_s24be", 24),
       .second_input = false,
       .neutralize = false,
       .attempt = {"aac", "copy"},
       .expected = concat({kHead, {"-c:a", "pcm_s24be", "-write_id3v2", "1", "file:/out/x.aif"}})},
      {.name = "32-bit aiff",
       .extension = "aiff",
       .info = info_of("pcm_s32le", 32),
       .second_input = false,
       .neutralize = false,
       .attempt = {"aac", "copy"},
       .expected = concat({kHead, {"-c:a", "pcm_s32be", "-write_id3v2", "1", "file:/out/x.aiff"}})},
      {.name = "unknown-depth aiff",
       .extension = "aiff",
       .info = info_of("mp3", std::nullopt),
       .second_input = false,
       .neutralize = false,
       .attempt = {"aac", "copy"},
       .expected = concat({kHead, {"-c:a", "pcm_s16be", "-write_id3v2", "1", "file:/out/x.aiff"}})},
      {.name = "mp3 neutralised",
       .extension = "mp3",
       .info = info_of("mp3", std::nullopt, false, 128000),
       .second_input = true,
       .neutralize = true,
       .attempt = {"aac", "copy"},
       .expected = concat({kHead,
                           with_source,
                           {"-c:a", "libmp3lame", "-b:a", "128k"},
                           neutralize,
                           {"file:/out/x.mp3"}})},
      {.name = "24-bit alac",
       .extension = "m4a",
       .info = info_of("ALAC", 24),
       .second_input = true,
       .neutralize = false,
       .attempt = {"aac", "mjpeg"},
       .expected = concat({kHead,
                           {"-i",
                            "file:/music/src",
                            "-map",
                            "0:a",
                            "-map",
                            "1:v?",
                            "-c:v",
                            "mjpeg",
                            "-dn",
                            "-sn",
                            "-disposition:v:0",
                            "attached_pic",
                            "-map_metadata",
                            "1",
                            "-c:a",
                            "alac",
                            "-sample_fmt",
                            "s32p",
                            "-bits_per_raw_sample",
                            "24",
                            "-movflags",
                            "+faststart",
                            "file:/out/x.m4a"}})},
      {.name = "16-bit alac, no source",
       .extension = "m4a",
       .info = info_of("alac", 16),
       .second_input = false,
       .neutralize = false,
       .attempt = {"aac", "copy"},
       .expected = concat({kHead,
                           {"-c:a", "alac", "-sample_fmt", "s16p", "-movflags", "+faststart",
                            "file:/out/x.m4a"}})},
      {.name = "an mp3 stream named .aac, written as mp3",
       .extension = "aac",
       .info = info_of("mp3", std::nullopt, false, 128000, ContainerKind::MpegAudio),
       .second_input = true,
       .neutralize = false,
       .attempt = {"aac", "copy"},
       .expected =
           concat({kHead,
                   with_source,
                   {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "file:/out/x.aac"}})},
      {.name = "raw aac with source",
       .extension = "aac",
       .info = info_of("aac", std::nullopt, false, 128000),
       .second_input = true,
       .neutralize = false,
       .attempt = {"aac_at", "copy"},
       .expected = concat({kHead,
                           {"-i", "file:/music/src", "-map", "0:a", "-map_metadata", "1", "-c:a",
                            "aac_at", "-b:a", "128000", "-write_id3v2", "1", "file:/out/x.aac"}})},
  };
  // Channels and sample rate are left unset, so every head expects 44100 and 2. The encoder name
  // in the attempt only matters for AAC output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncodeCommand command;
    command.format = output_format(c.info, c.extension);
    command.output = "/out/x." + c.extension;
    command.source = "/music/src";
    command.second_input = c.second_input;
    command.track_info = c.info;
    command.neutralize_replaygain = c.neutralize;
    EXPECT_EQ(ffmpeg_encode_arguments(command, c.attempt), c.expected);
  }
}

// Both paths get a "file:" prefix. As a result, an output named "-f.flac" cannot be taken for an
// option, and a URL-shaped source is opened as a local path rather than through the http protocol.
TEST(EncodeArguments, PathsCannotBeReadAsOptionsOrProtocols) {
  EncodeCommand command;
  command.format = {"flac", false, ""};
  command.output = "-f.flac";
  command.source = "http://example.com/x.flac";
  command.second_input = true;
  command.channels = 6;
  command.sample_rate = 96000;
  const auto args = ffmpeg_encode_arguments(command, {"aac", "copy"});
  // The head places the rate at index 7, the channel count at 9 and the second input's path at 15.
  // The 96000 and 6 set above must appear in those positions.
  EXPECT_EQ(args[7], "96000");
  EXPECT_EQ(args[9], "6");
  EXPECT_EQ(args[15], "file:http://example.com/x.flac");
  EXPECT_EQ(args.back(), "file:-f.flac");
}

TEST(StderrCapture, KeepsHeadMarkerAndRecentTail) {
  // 30 pieces of 4096 bytes, each filled with its own letter.
  std::string all, buffer;
  for (int i = 0; i < 30; ++i) {
    const std::string piece(4096, static_cast<char>('A' + i));
    all += piece;
    append_stderr_piece(buffer, piece);
  }
  // Pieces 0-15 fill 65,536 bytes; piece 16 cuts back to 32,768 + marker and is appended;
  // pieces 17-22 fit (32,794 + 7 x 4,096 = 61,466); piece 23 cuts again; 24-29 fit.
  const std::string expected =
      all.substr(0, 32768) + std::string(kStderrMarker) + all.substr(23 * 4096, 7 * 4096);
  // The marker is 26 bytes, since 32,794 − 32,768 = 26. Each cut keeps the first 32,768 bytes and
  // drops everything after them, so only the pieces appended since the last cut survive as the
  // tail.
  EXPECT_EQ(buffer, expected);
  EXPECT_LE(buffer.size(), kStderrLimitBytes);

  // 11 + 65,525 bytes reach exactly 65,536. Filling the buffer to the limit, without going past
  // it, must not cut it or add any marker text.
  std::string small;
  append_stderr_piece(small, "error line\n");
  append_stderr_piece(small, std::string(65536 - 11, 'x'));
  EXPECT_EQ(small.size(), 65536u);
  EXPECT_EQ(small.find("truncated"), std::string::npos);
}

// Valid sequences of one to four bytes pass through unchanged. Each invalid spot becomes the
// three-byte replacement character EF BF BD. A truncated multi-byte start gives one replacement,
// while overlong and surrogate encodings give one replacement per byte.
TEST(Utf8Lossy, ReplacesInvalidSequences) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x8E\xA7", "\xF0\x9F\x8E\xA7"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(utf8_lossy(in), expected);
}

}  // namespace
}  // namespace corvantis::media_io::detail

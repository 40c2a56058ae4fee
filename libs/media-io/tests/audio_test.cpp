/*
 * Checks that open_audio reads a track's rate, channels, bit depth and length, and that repeated
 * calls to decode_next_packet turn the track into blocks of interleaved floats until the stream
 * ends or an error stops it. decode_all drains an opened track through decode_next_packet and
 * folds every block into a Decoded total of counts, peak and energy, which the tests compare
 * against tones of known length and level. Fixtures come from make_tone, from ffmpeg conversions
 * of those tones, or from WAV bytes built by pcm16_wav. The tests also damage, concatenate or
 * append bytes to these files, and check the ALAC bit-depth reader on hand-built records.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/test_support/ape_tag.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace corvantis::media_io {
namespace {

using test_support::ffmpeg_convert;
using test_support::make_tone;
using test_support::read_file;
using test_support::run_or_fail;
using test_support::TempDir;
using test_support::write_file;

// Totals gathered by decode_all over every block it receives, in the order they arrive.
struct Decoded {
  // Counts empty blocks too, so a priming packet that yields no frames still adds one.
  std::size_t blocks = 0;
  // Stays nullopt only when the first call already ends the stream; an empty first block sets it
  // to 0.
  std::optional<std::size_t> first_block_frames;
  // Frames per channel, that is samples divided by the channel count, summed over all blocks.
  std::uint64_t frames = 0;
  // Filled only when decode_all is asked to keep samples; otherwise it stays empty.
  std::vector<float> samples;
  std::string error;  // display text of the error that ended decoding
  // Largest absolute sample seen over all channels; 0 when nothing decoded.
  float peak = 0.0f;
  // Accumulated in double so that tens of thousands of squared floats keep their precision for the
  // RMS checks.
  double sum_of_squares = 0.0;
};

// Loops until decode_next_packet reports an error, whose text is stored and ends the loop, or
// returns an empty optional, which means end of stream with no error. Every other result is one
// block of interleaved samples, counted and added to the totals.
Decoded decode_all(OpenedAudio& audio, bool keep_samples = false) {
  Decoded decoded;
  for (;;) {
    auto block = decode_next_packet(audio);
    if (!block) {
      decoded.error = block.error().to_string();
      return decoded;
    }
    if (!block->has_value()) return decoded;
    const std::vector<float>& samples = **block;
    // Each block must hold whole frames: a stereo block with an odd sample count would fail here.
    EXPECT_EQ(samples.size() % audio.channels, 0u);
    ++decoded.blocks;
    // Example: a stereo block of 2048 samples records 1024 frames; later blocks do not overwrite
    // it.
    if (!decoded.first_block_frames) decoded.first_block_frames = samples.size() / audio.channels;
    decoded.frames += samples.size() / audio.channels;
    for (float sample : samples) {
      decoded.peak = std::max(decoded.peak, std::fabs(sample));
      // The sample is widened before squaring, so the product is computed in double.
      decoded.sum_of_squares += static_cast<double>(sample) * sample;
    }
    if (keep_samples) decoded.samples.insert(decoded.samples.end(), samples.begin(), samples.end());
  }
}

// The cast to uint16_t gives negative values their two's-complement bits: -16384 becomes 0xC000
// and is written low byte first as 0x00 then 0xC0.
std::string le16(int value) {
  const auto bits = static_cast<std::uint16_t>(value);
  return {static_cast<char>(bits & 0xff), static_cast<char>(bits >> 8)};
}
// Little-endian, lowest byte first, as the RIFF headers below need.
std::string le32(std::uint32_t value) {
  return {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
          static_cast<char>((value >> 16) & 0xff), static_cast<char>(value >> 24)};
}

// A 16-bit PCM WAV file with the given interleaved samples.
std::string pcm16_wav(int channels, int rate, const std::vector<int>& samples) {
  // The data chunk holds each sample as two little-endian bytes in the order given, so the caller
  // interleaves the channels.
  std::string data;
  for (int sample : samples) data += le16(sample);
  // Bytes per frame: 2 channels of 16 bits give 4.
  const auto block_align = static_cast<std::uint32_t>(channels * 2);
  // The 16-byte fmt chunk: format tag 1 for integer PCM, channel count, sample rate, byte rate,
  // block align and 16 bits per sample. At 8000 Hz stereo the byte rate is 8000 × 4 = 32000.
  std::string fmt = le16(1) + le16(channels) + le32(static_cast<std::uint32_t>(rate)) +
                    le32(static_cast<std::uint32_t>(rate) * block_align) +
                    le16(static_cast<int>(block_align)) + le16(16);
  // The RIFF body: the WAVE form type, the fmt chunk with its length 16, then the data chunk with
  // its byte length.
  std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" +
                     le32(static_cast<std::uint32_t>(data.size())) + data;
  // The RIFF size counts the body only, not the 8 bytes of "RIFF" and the size field itself.
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(OpenAudio, ReadsTrackParametersAndDecodesEveryFrame) {
  TempDir dir;
  const struct {
    const char* name;
    int channels;
    std::vector<std::string> sox_options;
    std::vector<std::string> ffmpeg_options;  // empty: the sox file itself
    std::optional<std::uint32_t> bits;
    bool lossless;
  } cases[] = {
      {"s16.wav", 2, {"-b", "16"}, {}, 16, true},
      {"s24.wav", 1, {"-b", "24"}, {}, 24, true},
      {"f32.wav", 2, {"-e", "floating-point", "-b", "32"}, {}, 32, true},
      {"s24.aiff", 2, {"-b", "24"}, {}, 24, true},
      {"s24.flac", 2, {"-b", "24"}, {"-c:a", "flac"}, 24, true},
      {"alac24.m4a", 2, {"-b", "24"}, {"-c:a", "alac"}, 24, true},
      {"alac16.m4a", 1, {"-b", "16"}, {"-c:a", "alac"}, 16, true},
      {"cbr.mp3", 2, {"-b", "16"}, {"-c:a", "libmp3lame", "-b:a", "128k"}, std::nullopt, false},
      {"aac.m4a", 2, {"-b", "16"}, {"-c:a", "aac", "-b:a", "128k"}, std::nullopt, false},
      {"vorbis.ogg", 2, {"-b", "16"}, {"-c:a", "libvorbis"}, std::nullopt, false},
  };
  // One tone per case, each 0.5 s at 48000 Hz, so 24000 frames per channel at a peak of -6 dBFS.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = dir / (std::string("src-") + c.name + ".wav");
    const auto file = dir / c.name;
    // With no ffmpeg options the tone is written straight to the target name, in the format its
    // extension picks.
    if (c.ffmpeg_options.empty()) {
      ASSERT_TRUE(make_tone(file, 0.5, 997, -6, 48000, c.channels, c.sox_options));
    } else {
      // Otherwise a WAV source is made first and ffmpeg encodes it with the case's codec options.
      ASSERT_TRUE(make_tone(source, 0.5, 997, -6, 48000, c.channels, c.sox_options));
      ASSERT_TRUE(ffmpeg_convert(source, file, c.ffmpeg_options));
    }
    auto audio = open_audio(file);
    ASSERT_THAT(audio, test_support::IsOk());
    EXPECT_EQ(audio->sample_rate, 48000u);
    EXPECT_EQ(audio->channels, c.channels);
    // Lossy cases carry no expected depth, so bits_per_sample is not checked for them.
    if (c.bits) {
      EXPECT_EQ(audio->bits_per_sample, c.bits);
    }
    const Decoded decoded = decode_all(*audio);
    EXPECT_EQ(decoded.error, "");
    // More than one block shows the track is handed out packet by packet, not in one piece.
    EXPECT_GT(decoded.blocks, 1u);
    // A -6 dBFS tone: 0.5 at its peak, 0.5/sqrt(2) in RMS over the source's 24000 frames.
    // A lossy codec keeps the energy but not the peak: how far a short tone's decoded peak
    // overshoots depends on the encoder build and the machine, so only the RMS is checked there.
    const double rms = std::sqrt(decoded.sum_of_squares / (24000.0 * c.channels));
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), c.lossless ? 0.005 : 0.03);
    if (c.lossless) {
      EXPECT_NEAR(decoded.peak, 0.5, 0.01);
    }
    if (std::string(c.name) == "vorbis.ogg") {
      // The first Vorbis packet only primes the overlap: an empty block, not the end.
      EXPECT_EQ(decoded.first_block_frames, 0u);
    }
    if (c.lossless) {
      // Lossless decoding must give back exactly the source frames, with the reported length and a
      // time base of one tick per sample.
      EXPECT_EQ(decoded.frames, 24000u);
      EXPECT_EQ(audio->n_frames, 24000u);
      EXPECT_EQ(audio->time_base, (TimeBase{1, 48000}));
    } else {
      // Encoder delay and padding are kept: never fewer frames than the source had.
      EXPECT_GE(decoded.frames, 24000u);
      // Up to 4096 extra frames of encoder delay and padding are allowed.
      EXPECT_LT(decoded.frames, 24000u + 4096u);
    }
  }
}

TEST(OpenAudio, ConvertsSamplesToInterleavedFloatsAtFullScale) {
  TempDir dir;
  const auto file = dir / "exact.wav";
  // Three stereo frames chosen to hit both extremes, half scale, zero and the smallest step.
  write_file(file, pcm16_wav(2, 8000, {32767, -32768, 16384, -16384, 0, 1}));
  auto audio = open_audio(file);
  ASSERT_THAT(audio, test_support::IsOk());
  EXPECT_EQ(audio->sample_rate, 8000u);
  EXPECT_EQ(audio->bits_per_sample, 16u);
  const Decoded decoded = decode_all(*audio, true);
  EXPECT_EQ(decoded.error, "");
  // Full scale is 32768: -32768 maps to exactly -1.0, 16384 to 0.5, 1 to 1/32768, and 32767 to
  // just under 1.0. These values are exact in float, so plain equality is used.
  const std::vector<float> expected{32767.0f / 32768.0f, -1.0f, 0.5f, -0.5f, 0.0f, 1.0f / 32768.0f};
  EXPECT_EQ(decoded.samples, expected);
}

TEST(OpenAudio, EndOfStreamStaysEnded) {
  TempDir dir;
  const auto file = dir / "short.wav";
  write_file(file, pcm16_wav(1, 8000, {1000, 2000}));
  auto audio = open_audio(file);
  ASSERT_TRUE(audio);
  // Drains the two-sample mono file to its end first.
  decode_all(*audio);
  // Two further calls must each still succeed with no block rather than fail or restart the
  // stream.
  for (int i = 0; i < 2; ++i) {
    auto block = decode_next_packet(*audio);
    ASSERT_TRUE(block);
    EXPECT_FALSE(block->has_value());
  }
}

TEST(OpenAudio, ReportsUnreadableAndUnrecognisedFiles) {
  TempDir dir;
  std::string junk;
  // 20000 bytes from a fixed formula, each below 251, the same on every run.
  for (int i = 0; i < 20000; ++i) junk.push_back(static_cast<char>((i * 7919 + 13) % 251));
  // The same junk under several extensions and none, so no extension hint makes it readable.
  for (const char* name : {"junk.mp3", "junk.wav", "junk.flac", "junk.m4a", "junk"}) {
    write_file(dir / name, junk);
  }
  write_file(dir / "empty.mp3", "");
  // Starts with the RIFF magic but carries no valid WAVE structure behind it.
  write_file(dir / "text.wav", "RIFF but not really a wave file at all");
  const std::filesystem::path folder = dir / "folder.wav";
  // A directory with an audio extension, to be refused as an I/O error rather than probed.
  std::filesystem::create_directory(folder);

  const struct {
    std::filesystem::path path;
    MediaIoError::Kind kind;
    const char* prefix;
  } cases[] = {
      {dir / "missing.wav", MediaIoError::Kind::Io,
       "I/O error: No such file or directory (os error 2)"},
      {folder, MediaIoError::Kind::Io, "I/O error: Is a directory (os error 21)"},
      {dir / "junk.mp3", MediaIoError::Kind::Unsupported,
       "Unsupported format or codec: Probe failed: "},
      {dir / "junk.wav", MediaIoError::Kind::Unsupported,
       "Unsupported format or codec: Probe failed: "},
      {dir / "junk.flac", MediaIoError::Kind::Unsupported,
       "Unsupported format or codec: Probe failed: "},
      {dir / "junk.m4a", MediaIoError::Kind::Unsupported,
       "Unsupported format or codec: Probe failed: "},
      {dir / "junk", MediaIoError::Kind::Unsupported,
       "Unsupported format or codec: Probe failed: "},
      {dir / "empty.mp3", MediaIoError::Kind::Unsupported,
       "Unsupported format or codec: Probe failed: "},
      {dir / "text.wav", MediaIoError::Kind::Unsupported,
       "Unsupported format or codec: Probe failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    auto audio = open_audio(c.path);
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error().kind(), c.kind);
    // rfind with position 0 is a starts-with test; only the prefix is compared because the probe's
    // own detail text follows it.
    EXPECT_EQ(audio.error().to_string().rfind(c.prefix, 0), 0u) << audio.error().to_string();
  }
}

TEST(OpenAudio, ContainerWithoutAudioTrackIsRefused) {
  TempDir dir;
  const auto file = dir / "video.mkv";
  // A video-only Matroska file with one 0.2 s black ffv1 stream and no audio stream at all.
  ASSERT_TRUE(run_or_fail({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                           "color=c=black:s=16x16:d=0.2", "-c:v", "ffv1", file.string()}));
  auto audio = open_audio(file);
  ASSERT_FALSE(audio);
  EXPECT_THAT(audio, test_support::FailsWithText(
                         "Unsupported format or codec: No valid audio track found"));
}

TEST(OpenAudio, TakesTheFirstAudioTrackAndSkipsTheOthers) {
  TempDir dir;
  const auto mono = dir / "mono.wav";
  const auto stereo = dir / "stereo.wav";
  ASSERT_TRUE(make_tone(mono, 0.25, 440, -20, 44100, 1));
  ASSERT_TRUE(make_tone(stereo, 0.5, 880, -3, 48000, 2));
  const auto file = dir / "tracks.mkv";
  // A video track first, then a 0.25 s mono track, then a 0.5 s stereo track.
  ASSERT_TRUE(run_or_fail({"ffmpeg", "-nostdin",    "-loglevel",  "error",
                           "-f",     "lavfi",       "-i",         "color=c=black:s=16x16:d=0.5",
                           "-i",     mono.string(), "-i",         stereo.string(),
                           "-map",   "0:v",         "-map",       "1:a",
                           "-map",   "2:a",         "-c:v",       "ffv1",
                           "-c:a",   "flac",        file.string()}));
  auto audio = open_audio(file);
  ASSERT_THAT(audio, test_support::IsOk());
  // Stream 0 is the video, so the first audio track is stream 1 and the stereo track at stream 2
  // is skipped.
  EXPECT_EQ(audio->track_id, 1u);
  EXPECT_EQ(audio->channels, 1u);
  EXPECT_EQ(audio->sample_rate, 44100u);
  const Decoded decoded = decode_all(*audio);
  EXPECT_EQ(decoded.error, "");
  // The mono track is 0.25 s at 44100 Hz: 0.25 × 44100 = 11025 frames.
  EXPECT_EQ(decoded.frames, 11025u);
  // -20 dBFS is an amplitude of about 0.1; the stereo track would peak near 0.7.
  EXPECT_NEAR(decoded.peak, 0.1, 0.01);  // -20 dBFS: none of the -3 dBFS track
}

TEST(OpenAudio, ExtensionHintKeepsItsCaseAndIsOptional) {
  TempDir dir;
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(make_tone(tone, 0.1, 440, -6, 44100, 2));
  const std::string bytes = read_file(tone);
  // An upper-case extension, no extension, an extension that is not valid UTF-8, and an mp3
  // extension on WAV content.
  for (const char* name : {"TONE.WAV", "tone", "tone.\xff\xfe", "tone.mp3"}) {
    SCOPED_TRACE(name);
    write_file(dir / name, bytes);
    auto audio = open_audio(dir / name);
    ASSERT_THAT(audio, test_support::IsOk());
    // 0.1 s at 44100 Hz gives 4410 frames whatever the name says.
    EXPECT_EQ(decode_all(*audio).frames, 4410u);
  }
}

// The byte offset and size of packet `index` of the file's first audio stream.
std::pair<std::size_t, std::size_t> packet_span(const std::filesystem::path& file, int index) {
  // ffprobe prints one pos= and one size= line per packet of the first audio stream.
  const auto listing = test_support::run_command({"ffprobe", "-v", "error", "-select_streams",
                                                  "a:0", "-show_entries", "packet=pos,size", "-of",
                                                  "default=nw=1", file.string()});
  std::vector<std::size_t> positions;
  std::vector<std::size_t> sizes;
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("pos=", 0) == 0) positions.push_back(std::stoull(line.substr(4)));
    if (line.rfind("size=", 0) == 0) sizes.push_back(std::stoull(line.substr(5)));
  }
  // Too few packets for the index, or unmatched pos and size lines, fail the test and give {0, 0};
  // callers then stop on the zero size.
  if (positions.size() <= static_cast<std::size_t>(index) || sizes.size() != positions.size()) {
    ADD_FAILURE() << listing.output;
    return {0, 0};
  }
  return {positions[static_cast<std::size_t>(index)], sizes[static_cast<std::size_t>(index)]};
}

TEST(DecodeNextPacket, SkipsAMalformedPacketWithOneWarning) {
  TempDir dir;
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(make_tone(tone, 1.0, 440, -6, 44100, 2));
  const auto file = dir / "tone.m4a";
  ASSERT_TRUE(ffmpeg_convert(tone, file, {"-c:a", "aac", "-b:a", "128k"}));
  auto clean = open_audio(file);
  ASSERT_TRUE(clean);
  const Decoded whole = decode_all(*clean);
  ASSERT_EQ(whole.error, "");

  // Zeroes one packet in the middle: its channel elements no longer fit the stream.
  std::string bytes = read_file(file);
  // Packet 10 lies well inside a 1 s AAC stream, away from the priming packets at its start.
  const auto [offset, size] = packet_span(file, 10);
  ASSERT_GT(size, 0u);
  // Overwriting in place keeps every later byte offset, so the container's index still points at
  // the other packets.
  bytes.replace(offset, size, std::string(size, '\0'));
  const auto damaged = dir / "damaged.m4a";
  write_file(damaged, bytes);

  auto audio = open_audio(damaged);
  ASSERT_THAT(audio, test_support::IsOk());
  // Decoding warnings go to stderr and are captured to check their text and count.
  testing::internal::CaptureStderr();
  const Decoded decoded = decode_all(*audio);
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(decoded.error, "");
  EXPECT_EQ(warnings.rfind("Warning: decode error: ", 0), 0u) << warnings;
  // One newline means exactly one warning line for the one damaged packet.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1);
  EXPECT_EQ(decoded.blocks, whole.blocks - 1);
  // One AAC packet carries 1024 frames, so skipping it loses one block and exactly that many
  // frames.
  EXPECT_EQ(decoded.frames, whole.frames - 1024);
}

// Bytes behind the last frame that are no audio: zero padding too short to be an ADTS frame,
// and an APE tag written without its header (the reader takes it for a packet), before an
// ID3v1 tag or at the very end. The stream ends before them: every frame decodes, in full,
// none is passed over as malformed.
TEST(DecodeNextPacket, BytesBehindTheLastFrameThatAreNoAudioEndTheStream) {
  TempDir dir;
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(make_tone(tone, 0.5, 440, -6, 44100, 2));
  const auto aac = dir / "tone.aac";
  ASSERT_TRUE(ffmpeg_convert(tone, aac, {"-c:a", "aac", "-b:a", "128k"}));
  const auto mp3 = dir / "tone.mp3";
  ASSERT_TRUE(ffmpeg_convert(tone, mp3, {"-c:a", "libmp3lame", "-b:a", "128k"}));
  // 3 + 124 + 1 bytes make the fixed 128-byte size of an ID3v1 tag.
  const std::string id3v1 = "TAG" + std::string(124, 'x') + std::string(1, '\x0c');
  // Passing false writes the tag with only its footer, as the comment above the test describes.
  const std::string footer_only = test_support::ape_tag(
      {{"MP3GAIN_MINMAX", "079,210"}, {"REPLAYGAIN_TRACK_GAIN", "-6 dB"}}, false);
  struct Case {
    const char* name;
    std::filesystem::path whole;
    std::string behind;
  };
  std::vector<Case> cases;
  // Each padding length becomes its own case, all appended to the same raw AAC file.
  for (const std::size_t zeros : {1, 2, 6, 7, 8, 9}) {
    cases.push_back({"raw AAC and zero bytes", aac, std::string(zeros, '\0')});
  }
  cases.push_back({"MP3, a footer-only APE tag and an ID3v1 tag", mp3, footer_only + id3v1});
  cases.push_back({"MP3 and a footer-only APE tag", mp3, footer_only});
  cases.push_back({"MP3, an APE tag with its header and an ID3v1 tag", mp3,
                   test_support::ape_tag({{"Artist", "Someone"}}) + id3v1});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.behind.size()) + " bytes");
    auto clean = open_audio(c.whole);
    ASSERT_THAT(clean, test_support::IsOk());
    const Decoded whole = decode_all(*clean);
    // The copy keeps the source's extension, so both files are opened with the same hint.
    const auto file = dir / ("behind" + c.whole.extension().string());
    write_file(file, read_file(c.whole) + c.behind);
    auto audio = open_audio(file);
    ASSERT_THAT(audio, test_support::IsOk());
    testing::internal::CaptureStderr();
    const Decoded decoded = decode_all(*audio);
    // Trailing bytes must end the stream silently, with no decode warning.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.frames, whole.frames);
    // Exact equality of the energy shows every frame decoded bit for bit the same as in the
    // untouched file.
    EXPECT_EQ(decoded.sum_of_squares, whole.sum_of_squares);
  }
}

TEST(DecodeNextPacket, ChannelCountChangeIsMixedToTheOpenedLayout) {
  TempDir dir;
  const auto mono = dir / "mono.wav";
  const auto stereo = dir / "stereo.wav";
  ASSERT_TRUE(make_tone(mono, 0.5, 440, -6, 44100, 1));
  ASSERT_TRUE(make_tone(stereo, 0.5, 440, -6, 44100, 2));
  // No Xing frame and no ID3 tags, so the joined file is just the two streams of frames back to
  // back.
  const std::vector<std::string> mp3{"-c:a",         "libmp3lame", "-b:a",           "128k",
                                     "-write_xing",  "0",          "-id3v2_version", "0",
                                     "-write_id3v1", "0"};
  ASSERT_TRUE(ffmpeg_convert(mono, dir / "mono.mp3", mp3));
  ASSERT_TRUE(ffmpeg_convert(stereo, dir / "stereo.mp3", mp3));
  const auto file = dir / "joined.mp3";
  // Half a second of mono frames followed by half a second of stereo frames.
  write_file(file, read_file(dir / "mono.mp3") + read_file(dir / "stereo.mp3"));

  auto audio = open_audio(file);
  ASSERT_THAT(audio, test_support::IsOk());
  const Decoded decoded = decode_all(*audio);
  EXPECT_EQ(decoded.error, "");
  // Both halves together are about 1 s or 44100 frames; up to 2000 fewer are allowed.
  EXPECT_GT(decoded.frames, 44100u - 2000u);
  // The -6 dBFS stereo part mixed down to the opened layout must stay below full scale.
  EXPECT_LT(decoded.peak, 1.0f);
}

TEST(DecodeNextPacket, SampleRateChangeIsAClearError) {
  TempDir dir;
  const auto low = dir / "low.wav";
  const auto high = dir / "high.wav";
  ASSERT_TRUE(make_tone(low, 0.5, 440, -6, 44100, 2));
  ASSERT_TRUE(make_tone(high, 0.5, 440, -6, 48000, 2));
  const std::vector<std::string> mp3{"-c:a",         "libmp3lame", "-b:a",           "128k",
                                     "-write_xing",  "0",          "-id3v2_version", "0",
                                     "-write_id3v1", "0"};
  ASSERT_TRUE(ffmpeg_convert(low, dir / "low.mp3", mp3));
  ASSERT_TRUE(ffmpeg_convert(high, dir / "high.mp3", mp3));
  const auto file = dir / "joined.mp3";
  write_file(file, read_file(dir / "low.mp3") + read_file(dir / "high.mp3"));

  auto audio = open_audio(file);
  ASSERT_THAT(audio, test_support::IsOk());
  testing::internal::CaptureStderr();
  const Decoded decoded = decode_all(*audio);
  // The captured warnings are discarded; only the error that ends decoding is checked.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(decoded.error.rfind(
                "Audio decode error: Decoder error: the sample rate changed within the stream", 0),
            0u)
      << decoded.error;
}

TEST(AlacConfigBitDepth, ReadsByteFiveOfTheConfigurationRecord) {
  // Six bytes whose last, at index 5, holds 0x18 (24), padded by 18 zero bytes to a 24-byte
  // record.
  const std::string record_24 = std::string("\0\0\x10\0\0\x18", 6) + std::string(18, '\0');
  // The same record wrapped in its atom: a 12-byte header of size 0x24 = 36 = 12 + 24, the alac
  // type and four zero bytes. This checks that the header is accepted in front of the record.
  const std::string atom_24 = std::string(
                                  "\0\0\0\x24"
                                  "alac"
                                  "\0\0\0\0",
                                  12) +
                              record_24;
  const struct {
    std::string data;
    std::optional<std::uint32_t> bits;
  } cases[] = {
      {record_24, 24},
      {atom_24, 24},
      {std::string("\0\0\x10\0\0\x08", 6), 8},
      {std::string("\0\0\x10\0\0\x20", 6), 32},
      {std::string("\0\0\x10\0\0\x07", 6), std::nullopt},
      {std::string("\0\0\x10\0\0\x21", 6), std::nullopt},
      {std::string("\0\0\x10\0\x18", 5), std::nullopt},
      {std::string(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Depths 8 and 32 are accepted; 7, 33, a five-byte record and an empty buffer give nullopt. On
    // a mismatch the size is printed to tell the cases apart.
    EXPECT_EQ(
        alac_config_bit_depth(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size()),
        c.bits)
        << c.data.size();
  }
}

}  // namespace
}  // namespace corvantis::media_io

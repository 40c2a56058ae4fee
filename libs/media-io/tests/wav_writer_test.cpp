/*
 * Checks the direct WAV writer, its float-to-integer sample conversion, the copying of listed
 * chunks from a source WAV into a written one, and the one-pass and streamed writes that do both.
 * Header tests compare whole files byte for byte against headers built here with the little-endian
 * helpers and chunk(), which pads odd bodies. 16-bit integer mono and stereo are expected to get
 * the plain 44-byte header, and the other tested layouts the 68-byte extensible one. Copy tests
 * start from a 48-byte output and expect the copied chunks right after its 36-byte fmt part, with
 * the RIFF size redone. The one-pass and streamed writes must give those same bytes.
 */
#include "corvantis/media_io/wav_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/test_support/test_support.hpp"
#include "wav/wav_format.hpp"
#include "wav/wav_sample_convert.hpp"

namespace corvantis::media_io {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Little-endian 16-bit field, low byte first; u32le below does the same for four bytes.
std::string u16le(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string u32le(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}
// A RIFF chunk is the id, the 32-bit body size, the body and one zero pad byte after an odd body.
// The size field keeps the unpadded length, so a 13-byte body takes 8 + 13 + 1 = 22 bytes.
std::string chunk(const std::string& id, const std::string& body) {
  std::string out = id + u32le(static_cast<std::uint32_t>(body.size())) + body;
  if (body.size() % 2 != 0) out.push_back('\0');
  return out;
}
std::string riff(const std::string& chunks) {
  // The RIFF size counts the WAVE tag and all chunks, so it always equals the file length minus 8.
  return "RIFF" + u32le(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}
// The 14 subformat GUID bytes that follow its first two; each test supplies those first two bytes
// itself.
const std::string kGuidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);

TEST(WavWriter, PlainHeaderIsByteExact) {
  TempDir dir;
  const std::vector<float> samples{0.5f, -0.5f, 1.0f, -1.0f};
  // Two stereo frames of 16-bit PCM: 0.5 gives 16384, 1.0 gives 32767, and -1.0 gives -32767
  // rather than -32768.
  ASSERT_TRUE(write_wav_direct(dir / "a.wav", samples, 2, 44100, 16, false));
  // The byte rate is 44100 * 4 for 2 channels of 2 bytes, the block align is 4, and the RIFF size
  // is the 44-byte header minus 8 plus 8 data bytes.
  const std::string expected = "RIFF" + u32le(36 + 8) + "WAVE" + "fmt " + u32le(16) + u16le(1) +
                               u16le(2) + u32le(44100) + u32le(44100 * 4) + u16le(4) + u16le(16) +
                               "data" + u32le(8) + u16le(16384) +
                               u16le(static_cast<std::uint16_t>(-16384)) + u16le(32767) +
                               u16le(static_cast<std::uint16_t>(-32767));
  EXPECT_EQ(read_file(dir / "a.wav"), expected);
}

TEST(WavWriter, ExtensibleHeaderIsByteExact) {
  TempDir dir;
  const std::vector<float> samples{1.0f};
  // A 24-bit mono file takes the 68-byte extensible header even though it has one channel.
  ASSERT_TRUE(write_wav_direct(dir / "a.wav", samples, 1, 48000, 24, false));
  // An fmt size of 40 is the base 16 bytes, the 2-byte extension size and its 22 bytes: 24 valid
  // bits, channel mask 1 and the subformat GUID. The sample 1.0 becomes 8388607, stored as its
  // three low bytes, least significant first. The RIFF size is 68 - 8 + 3.
  const std::string expected =
      "RIFF" + u32le(60 + 3) + "WAVE" + "fmt " + u32le(40) + u16le(0xFFFE) + u16le(1) +
      u32le(48000) + u32le(48000 * 3) + u16le(3) + u16le(24) + u16le(22) + u16le(24) + u32le(0x1) +
      std::string("\x01\x00", 2) + kGuidTail + "data" + u32le(3) + std::string("\xFF\xFF\x7F", 3);
  EXPECT_EQ(read_file(dir / "a.wav"), expected);
}

TEST(WavWriter, HeaderChoicePerFormat) {
  struct Case {
    std::uint16_t bits;
    bool is_float;
    std::uint16_t channels;
    std::size_t header_bytes;
    char subformat;  // first GUID byte of the extensible header
    std::uint32_t mask;
  };
  // Offsets in the 68-byte layout: format tag at 20, channel mask at 40, first GUID byte at 44 (1
  // for integer, 3 for float), GUID tail from 46 and data header at 60. The mask sets one bit per
  // channel, 0x3 for stereo and 0x3F for six, but twenty channels give 0x3FFFF, eighteen bits.
  const Case cases[] = {
      {16, false, 1, 44, 0, 0},   {16, false, 6, 68, 1, 0x3F}, {24, false, 2, 68, 1, 0x3},
      {32, false, 2, 68, 1, 0x3}, {32, true, 2, 68, 3, 0x3},   {16, false, 20, 68, 1, 0x3FFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.is_float ? "f" : "i") + " x" +
                 std::to_string(c.channels));
    TempDir dir;
    const std::vector<float> samples(c.channels, 0.25f);
    ASSERT_TRUE(write_wav_direct(dir / "a.wav", samples, c.channels, 44100, c.bits, c.is_float));
    const std::string bytes = read_file(dir / "a.wav");
    // One frame of samples is channels times bytes per sample, e.g. 6 * 2 = 12 bytes for the
    // six-channel 16-bit case.
    const std::size_t data_bytes = c.channels * std::size_t{c.bits / 8u};
    ASSERT_EQ(bytes.size(), c.header_bytes + data_bytes);
    // The RIFF size must be the file length minus 8 in both header forms.
    EXPECT_EQ(bytes.substr(4, 4), u32le(static_cast<std::uint32_t>(bytes.size() - 8)));
    EXPECT_EQ(bytes.substr(c.header_bytes - 8, 8),
              "data" + u32le(static_cast<std::uint32_t>(data_bytes)));
    if (c.header_bytes == 68) {
      EXPECT_EQ(bytes.substr(20, 2), u16le(0xFFFE));
      EXPECT_EQ(bytes.substr(40, 4), u32le(c.mask));
      EXPECT_EQ(bytes[44], c.subformat);
      EXPECT_EQ(bytes.substr(46, 14), kGuidTail);
    }
  }
}

TEST(WavWriter, SampleConversionPerWidth) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int16_t s16;
    std::int32_t s24;
    std::int32_t s32;
    float f32;
  };
  // Integer widths clamp to [-1, 1], scale by 32767, 8388607 or 2147483647, and round, so -1.0
  // maps to minus the maximum, not the type's minimum. NaN gives 0. The float path keeps finite
  // values, even 1.5, and turns NaN and both infinities into 0. 0.5 * 32767 = 16383.5 rounds to
  // 16384.
  const Case cases[] = {
      {1.0f, 32767, 8388607, 2147483647, 1.0f},
      {-1.0f, -32767, -8388607, -2147483647, -1.0f},
      {1.5f, 32767, 8388607, 2147483647, 1.5f},
      {-1.5f, -32767, -8388607, -2147483647, -1.5f},
      {nan, 0, 0, 0, 0.0f},
      {inf, 32767, 8388607, 2147483647, 0.0f},
      {-inf, -32767, -8388607, -2147483647, 0.0f},
      {0.5f, 16384, 4194304, 1073741824, 0.5f},  // halves round away from zero
      {-0.5f, -16384, -4194304, -1073741824, -0.5f},
      {0.0f, 0, 0, 0, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(detail::wav_sample_s16(c.in), c.s16);
    EXPECT_EQ(detail::wav_sample_s24(c.in), c.s24);
    EXPECT_EQ(detail::wav_sample_s32(c.in), c.s32);
    EXPECT_EQ(detail::wav_sample_f32(c.in), c.f32);
  }
}

// Every 61st float bit pattern between -1.5 and 1.5, against the library rounding of the same
// single- and double-precision products; the patterns are dealt out to kRoundingParts tests, each
// run by a process of its own (the whole sweep takes minutes under the sanitizers).
constexpr std::uint32_t kRoundingStep = 61;
// There are 0x3FC00000 / 61 + 1 = 17533566 indices, so index * 61 runs from 0 to the last multiple
// of 61 not above 0x3FC00000.
constexpr std::uint32_t kRoundingPatterns = 0x3FC00000u / kRoundingStep + 1;
constexpr int kRoundingParts = 4;

class WavWriterRounding : public ::testing::TestWithParam<int> {};

TEST_P(WavWriterRounding, ConversionMatchesRoundingReferenceAcrossTheRange) {
  // Reference for 16 and 24 bits: the same NaN and clamp rule, the product taken in float, and
  // std::round, which rounds halves away from zero.
  const auto reference = [](float v, float scale) {
    v = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
    return static_cast<std::int32_t>(std::round(v * scale));
  };
  const auto part = static_cast<std::uint64_t>(GetParam());
  // Part p covers indices from N * p / 4 up to N * (p + 1) / 4. Each part's end is the next part's
  // start, so the four parts together try every index once; part 0 is [0, 4383391).
  const auto first = static_cast<std::uint32_t>(kRoundingPatterns * part / kRoundingParts);
  const auto end = static_cast<std::uint32_t>(kRoundingPatterns * (part + 1) / kRoundingParts);
  for (std::uint32_t index = first; index < end; ++index) {
    const std::uint32_t bits = index * kRoundingStep;
    for (const std::uint32_t sign : {0u, 0x80000000u}) {
      float v;
      const std::uint32_t pattern = bits | sign;
      std::memcpy(&v, &pattern, 4);
      // The 32-bit reference multiplies in double, since a float's 24-bit significand cannot hold
      // results on the 2^31 scale.
      const double d = std::clamp(static_cast<double>(v), -1.0, 1.0);
      const std::int32_t s32 = static_cast<std::int32_t>(std::round(d * 2147483647.0));
      // Compared plainly first: an assertion per pattern is most of the test's time.
      if (detail::wav_sample_s16(v) == reference(v, 32767.0f) &&
          detail::wav_sample_s24(v) == reference(v, 8388607.0f) &&
          detail::wav_sample_s32(v) == s32) {
        continue;
      }
      ASSERT_EQ(detail::wav_sample_s16(v), reference(v, 32767.0f)) << v;
      ASSERT_EQ(detail::wav_sample_s24(v), reference(v, 8388607.0f)) << v;
      ASSERT_EQ(detail::wav_sample_s32(v), s32) << v;
    }
  }
}

// Range(0, kRoundingParts) gives parameters 0 to 3, one test instance per part.
INSTANTIATE_TEST_SUITE_P(Parts, WavWriterRounding, ::testing::Range(0, kRoundingParts));

TEST(WavWriter, TwentyFourBitSamplesAreThreeLittleEndianBytes) {
  TempDir dir;
  const std::vector<float> samples{-1.0f, 0.5f};
  ASSERT_TRUE(write_wav_direct(dir / "a.wav", samples, 2, 44100, 24, false));
  // After the 68-byte header, -1.0 and 0.5 appear as -8388607 and 4194304, three little-endian
  // bytes each with no padding between them.
  EXPECT_EQ(read_file(dir / "a.wav").substr(68), std::string("\x01\x00\x80\x00\x00\x40", 6));
}

TEST(WavWriter, ManySlicesKeepEverySampleInOrder) {
  TempDir dir;
  // 8192 * 2 + 10 = 16394 samples, already even, so the resize keeps all 8197 stereo frames.
  // Sample i is i / 32767, which converts back to exactly i at 16 bits.
  std::vector<float> samples(8192 * 2 + 10);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 32767.0f;
  samples.resize(samples.size() - samples.size() % 2);
  ASSERT_TRUE(write_wav_direct(dir / "a.wav", samples, 2, 44100, 16, false));
  const std::string bytes = read_file(dir / "a.wav");
  ASSERT_EQ(bytes.size(), 44 + samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t value;
    std::memcpy(&value, bytes.data() + 44 + 2 * i, 2);
    ASSERT_EQ(value, std::min<std::size_t>(i, 32767)) << i;
  }
}

TEST(WavWriter, EmptySamplesGiveHeaderOnly) {
  TempDir dir;
  // 32-bit float stereo uses the 68-byte header, so with no samples the RIFF size is 60 and the
  // data size at offset 64 is 0.
  ASSERT_TRUE(write_wav_direct(dir / "a.wav", {}, 2, 44100, 32, true));
  const std::string bytes = read_file(dir / "a.wav");
  ASSERT_EQ(bytes.size(), 68u);
  EXPECT_EQ(bytes.substr(4, 4), u32le(60));
  EXPECT_EQ(bytes.substr(64, 4), u32le(0));
}

TEST(WavWriter, RefusedFormatsCreateNoFile) {
  struct Case {
    std::uint16_t bits;
    bool is_float;
    std::uint16_t channels;
    std::string text;
  };
  // 8-bit integer, 24- and 64-bit float and zero channels are each refused with the format named
  // in the message, and no file is left in the folder.
  const Case cases[] = {
      {8, false, 2, "WAV format 8-bit (float=false) not supported for direct WAV write"},
      {24, true, 2, "WAV format 24-bit (float=true) not supported for direct WAV write"},
      {64, true, 2, "WAV format 64-bit (float=true) not supported for direct WAV write"},
      {16, false, 0, "WAV format with 0 channels not supported for direct WAV write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const std::vector<float> samples{0.1f, 0.2f};
    const auto result =
        write_wav_direct(dir / "a.wav", samples, c.channels, 44100, c.bits, c.is_float);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), MediaIoError::unsupported(c.text));
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(WavWriter, DataBeyondRiffSizeLimitIsRefusedBeforeCreatingTheFile) {
  TempDir dir;
  // 2^30 samples at 32 bits is 4 GiB of data. Only the length is looked at before refusing,
  // so a span over a small buffer with a large count never gets read.
  std::vector<float> small(4);
  const std::span<const float> huge(small.data(), std::size_t{1} << 30);
  const auto result = write_wav_direct(dir / "a.wav", huge, 2, 44100, 32, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), MediaIoError::Kind::Wav);
  EXPECT_TRUE(dir.entries().empty());
}

TEST(WavWriter, CancelSetOnEntryTouchesNothing) {
  TempDir dir;
  // With cancel already set, the call returns the cancelled error without touching the existing
  // file, which keeps its four bytes.
  std::atomic<bool> cancel{true};
  const std::vector<float> samples{0.1f, 0.2f};
  write_file(dir / "a.wav", "keep");
  EXPECT_EQ(write_wav_direct(dir / "a.wav", samples, 2, 44100, 16, false, &cancel).error(),
            MediaIoError::cancelled());
  EXPECT_EQ(read_file(dir / "a.wav"), "keep");
}

TEST(WavWriter, IncompleteFrameIsWrittenFinalisedAndReported) {
  TempDir dir;
  const std::vector<float> samples{1.0f, 1.0f, 1.0f};
  // Three samples for two channels: all three are written and the header is finalised, yet the
  // partial frame is still reported as an error.
  const auto result = write_wav_direct(dir / "a.wav", samples, 2, 44100, 16, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            MediaIoError::wav(
                "The number of samples written is not a multiple of the number of channels."));
  const std::string bytes = read_file(dir / "a.wav");
  ASSERT_EQ(bytes.size(), 44u + 6u);
  // A RIFF size of 36 + 6 and a data size of 6 show that the header counts the odd sample too.
  EXPECT_EQ(bytes.substr(4, 4), u32le(42));
  EXPECT_EQ(bytes.substr(40, 4), u32le(6));
}

TEST(WavWriter, UncreatableOutputIsWavError) {
  TempDir dir;
  const std::vector<float> samples{0.0f, 0.0f};
  // The parent folder does not exist, so creating the file fails. The error is of kind Wav and
  // carries the operating system's os error text.
  const auto result = write_wav(dir / "missing" / "a.wav", samples, 2, 44100, 16);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), MediaIoError::Kind::Wav);
  EXPECT_NE(result.error().message().find("os error"), std::string::npos);
}

TEST(WavWriter, BlockConversionGivesTheWordsOfTheSampleConversion) {
  // Every halfway point of the 16-bit scale with its neighbouring floats, values out of
  // range and not numbers, and a sweep of bit patterns; an odd count leaves a tail.
  std::vector<float> samples;
  for (int k = -32768; k <= 32767; ++k) {
    const float half = (static_cast<float>(k) + 0.5f) / 32767.0f;
    // Each halfway point (k + 0.5) / 32767, 65536 in all, with the nearest floats below and above
    // it, so any rounding gap between block and single-sample conversion shows up.
    samples.insert(samples.end(), {half, std::nextafter(half, -2.0f), std::nextafter(half, 2.0f)});
  }
  const float inf = std::numeric_limits<float>::infinity();
  samples.insert(samples.end(), {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0f, -1.0f,
                                 std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f), 0.0f,
                                 -0.0f, 1e-30f, 3.0e38f});
  // Every 1999th bit pattern from 0 up to 0x7FC00000, each with both signs, so tiny, large and
  // non-finite values are all present.
  for (std::uint32_t bits = 0; bits <= 0x7FC00000u; bits += 1999) {
    for (const std::uint32_t sign : {0u, 0x80000000u}) {
      samples.push_back(std::bit_cast<float>(bits | sign));
    }
  }
  samples.push_back(0.25f);
  // The trailing 0.25 and this check keep the count off a multiple of 16, so the samples after the
  // last full group of 16 are converted too.
  ASSERT_NE(samples.size() % 16, 0u);

  std::vector<std::byte> converted(samples.size() * 2);
  // Two bytes per sample are written into the buffer sized above.
  detail::convert_s16_le(samples, converted.data());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto word = static_cast<std::uint16_t>(detail::wav_sample_s16(samples[i]));
    const auto got =
        static_cast<std::uint16_t>(std::to_integer<unsigned>(converted[2 * i]) |
                                   std::to_integer<unsigned>(converted[2 * i + 1]) << 8);
    ASSERT_EQ(got, word) << "sample " << i << ": " << samples[i];
  }
}

// --- metadata chunk copy -------------------------------------------------------------------

std::string fmt_chunk() {
  // A plain 16-byte PCM fmt chunk: mono, 8000 Hz, 16 bits, byte rate 16000 and block align 2.
  return chunk("fmt ", u16le(1) + u16le(1) + u32le(8000) + u32le(16000) + u16le(2) + u16le(16));
}

// Each test gets a fresh folder with an output already written: two 16-bit stereo samples, 44 + 4
// = 48 bytes, kept in output_bytes for comparison. source is only a path until a test writes it.
struct CopyFixture {
  TempDir dir;
  std::filesystem::path source = dir / "source.wav";
  std::filesystem::path output = dir / "out.wav";
  std::string output_bytes;

  CopyFixture() {
    const std::vector<float> samples{0.25f, -0.25f};
    EXPECT_TRUE(write_wav_direct(output, samples, 2, 44100, 16, false));
    output_bytes = read_file(output);
  }
};

TEST(WavMetadataCopy, ListedChunksGoBeforeDataInSourceOrder) {
  CopyFixture f;
  const std::string list_body = "INFOINAMabcde";  // 13 bytes: odd, padded
  const std::string bext_body(20, 'b');
  // LIST and bext are copied, junk and the source's own data chunk are not, even though bext
  // stands after data.
  write_file(f.source, riff(fmt_chunk() + chunk("LIST", list_body) + chunk("junk", "xx") +
                            chunk("data", "1234") + chunk("bext", bext_body)));
  ASSERT_TRUE(copy_wav_metadata_chunks(f.source, f.output));

  // The output's first 36 bytes run through its fmt chunk, so the copied chunks land just before
  // its data chunk, in source order, with the odd LIST body still padded.
  std::string expected = f.output_bytes.substr(0, 36) + chunk("LIST", list_body) +
                         chunk("bext", bext_body) + f.output_bytes.substr(36);
  // Only the RIFF size changes in the header; the data chunk is moved whole.
  expected.replace(4, 4, u32le(static_cast<std::uint32_t>(expected.size() - 8)));
  EXPECT_EQ(read_file(f.output), expected);
  // No temporary file is left in the folder after a successful copy.
  EXPECT_EQ(f.dir.entries(), (std::vector<std::string>{"out.wav", "source.wav"}));
}

TEST(WavMetadataCopy, ChunkRunningPastTheEndStopsTheWalk) {
  CopyFixture f;
  // The trailing LIST claims 1000 bytes but only two follow, so it is not copied, while the cue
  // chunk before it is.
  write_file(f.source, riff(fmt_chunk() + chunk("cue ", "abcd")) + "LIST" + u32le(1000) + "xy");
  ASSERT_TRUE(copy_wav_metadata_chunks(f.source, f.output));
  std::string expected =
      f.output_bytes.substr(0, 36) + chunk("cue ", "abcd") + f.output_bytes.substr(36);
  expected.replace(4, 4, u32le(static_cast<std::uint32_t>(expected.size() - 8)));
  EXPECT_EQ(read_file(f.output), expected);
}

TEST(WavMetadataCopy, ChunkSizeLimitIs32MiB) {
  CopyFixture f;
  const std::string too_big(0x2000001, 'x');
  const std::string at_limit(0x2000000, 'y');
  // The iXML chunk, one byte over 0x2000000, is skipped, and the walk goes on to the ID3 chunk of
  // exactly 0x2000000 bytes, which is copied. The source has no fmt chunk, and the copy still
  // happens.
  write_file(f.source, riff(chunk("iXML", too_big) + chunk("ID3 ", at_limit)));
  ASSERT_TRUE(copy_wav_metadata_chunks(f.source, f.output));
  const std::string bytes = read_file(f.output);
  // The copied chunk adds its 8 header bytes and its even body, with no pad byte.
  ASSERT_EQ(bytes.size(), f.output_bytes.size() + 8 + at_limit.size());
  EXPECT_EQ(bytes.substr(36, 8), "ID3 " + u32le(0x2000000));
  EXPECT_EQ(bytes.find("iXML"), std::string::npos);
}

TEST(WavMetadataCopy, NothingChangesWhenThereIsNothingToDo) {
  struct Case {
    std::string name;
    std::string source;  // empty: no source file
    bool same_path;
  };
  const std::string tagged = riff(fmt_chunk() + chunk("LIST", "INFOabcd"));
  // Every case returns success and leaves the output untouched: no source, the output as its own
  // source, a file that is not RIFF, a four-byte file, and a WAV with only fmt and data.
  const Case cases[] = {
      {"missing source", "", false},
      {"same path", tagged, true},
      {"mp3 named wav", "ID3\x03\x00\x00\x00\x00\x00\x00\xFF\xFB\x90\x00", false},
      {"short source", "RIFF", false},
      {"no listed chunk", riff(fmt_chunk() + chunk("data", "ab")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyFixture f;
    if (!c.source.empty()) write_file(c.same_path ? f.output : f.source, c.source);
    const std::string before = read_file(f.output);
    ASSERT_TRUE(copy_wav_metadata_chunks(c.same_path ? f.output : f.source, f.output));
    EXPECT_EQ(read_file(f.output), before);
    // When no source was written, or it was written over the output, the folder holds only
    // out.wav; otherwise it holds out.wav and source.wav and no temporary file.
    EXPECT_EQ(f.dir.entries().size(), c.source.empty() || c.same_path ? 1u : 2u);
  }
}

TEST(WavMetadataCopy, DestinationWithoutDataChunkIsLeftAlone) {
  CopyFixture f;
  write_file(f.source, riff(chunk("LIST", "INFOabcd")));
  // A RIFF destination with fmt but no data chunk leaves nowhere to insert, so it is kept as is
  // and the call still succeeds.
  const std::string no_data = riff(fmt_chunk() + chunk("junk", "zz"));
  write_file(f.output, no_data);
  ASSERT_TRUE(copy_wav_metadata_chunks(f.source, f.output));
  EXPECT_EQ(read_file(f.output), no_data);
}

TEST(WavMetadataCopy, ResultBeyondRiffLimitIsLeftAlone) {
  CopyFixture f;
  write_file(f.source, riff(chunk("LIST", "INFOabcd")));
  // A sparse destination just under the largest RIFF file: adding 16 bytes would not fit.
  const std::uint64_t length = 0x100000007ull - 8;
  // truncate grows the 48-byte file to that length without the test writing its contents.
  ASSERT_EQ(::truncate(f.output.c_str(), static_cast<off_t>(length)), 0);
  ASSERT_TRUE(copy_wav_metadata_chunks(f.source, f.output));
  // Success with the size unchanged, and only out.wav and source.wav in the folder.
  EXPECT_EQ(std::filesystem::file_size(f.output), length);
  EXPECT_EQ(f.dir.entries().size(), 2u);
}

TEST(WavMetadataCopy, ExistingTemporaryNameIsNeverOverwritten) {
  CopyFixture f;
  write_file(f.source, riff(chunk("LIST", "INFOabcd")));
  // The copy writes through a sibling named after the output plus .meta.tmp; when that name
  // already exists the call fails with Io and changes neither file.
  write_file(f.dir / "out.wav.meta.tmp", "someone else's file");
  const auto result = copy_wav_metadata_chunks(f.source, f.output);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), MediaIoError::Kind::Io);
  EXPECT_EQ(read_file(f.dir / "out.wav.meta.tmp"), "someone else's file");
  EXPECT_EQ(read_file(f.output), f.output_bytes);
}

TEST(WavMetadataCopy, UnreadableDestinationIsIoErrorAndWritesNothing) {
  CopyFixture f;
  write_file(f.source, riff(chunk("LIST", "INFOabcd")));
  // The destination is a folder: its RIFF check reads fail, nothing is written.
  const auto folder = f.dir / "folder.wav";
  std::filesystem::create_directory(folder);
  const auto result = copy_wav_metadata_chunks(f.source, folder);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), MediaIoError::Kind::Io);
  // No new entry appears in the folder.
  EXPECT_EQ(f.dir.entries(), (std::vector<std::string>{"folder.wav", "out.wav", "source.wav"}));
}

// --- the write with the source's chunks in one pass --------------------------------------

TEST(WavWriteWithMetadata, SameBytesAsWriteThenCopy) {
  struct Case {
    std::string name;
    std::string source;  // empty: no source file
    std::uint16_t channels;
    std::uint16_t bits;
    bool neutralize;
  };
  // An INFO list of three items, one holding ReplayGain text, so the neutralize flag has something
  // to act on and the last two cases differ only in that flag.
  const std::string replaygain_list = "INFO" + chunk("INAM", "Title") +
                                      chunk("IRGT", "REPLAYGAIN_TRACK_GAIN=-3 dB") +
                                      chunk("ICMT", "keep");
  const Case cases[] = {
      {"listed chunks in source order, one odd",
       riff(fmt_chunk() + chunk("LIST", "INFOINAMabcde") + chunk("junk", "xx") +
            chunk("data", "1234") + chunk("bext", std::string(20, 'b'))),
       2, 16, false},
      {"extensible header, 24-bit mono", riff(fmt_chunk() + chunk("cue ", "abcd")), 1, 24, false},
      {"ReplayGain left out", riff(fmt_chunk() + chunk("LIST", replaygain_list)), 2, 16, true},
      {"ReplayGain kept without neutralizing", riff(fmt_chunk() + chunk("LIST", replaygain_list)),
       2, 16, false},
      {"no listed chunk", riff(fmt_chunk() + chunk("data", "ab")), 2, 16, false},
      {"not a WAV file", "ID3\x03\x00\x00\x00\x00\x00\x00\xFF\xFB\x90\x00", 2, 16, false},
      {"no source file", "", 2, 16, false},
  };
  // Six samples: three stereo frames, or six mono frames at 24 bits.
  const std::vector<float> samples{0.25f, -0.25f, 0.5f, -1.0f, 0.125f, 0.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto source = dir / "source.wav";
    if (!c.source.empty()) write_file(source, c.source);
    const auto copied = dir / "copied.wav";
    ASSERT_TRUE(write_wav_direct(copied, samples, c.channels, 44100, c.bits, false));
    // The reference bytes come from a plain write followed by the separate chunk copy with the
    // same neutralize setting.
    ASSERT_TRUE(copy_wav_metadata_chunks(source, copied, c.neutralize));
    const auto one_pass = dir / "one-pass.wav";
    ASSERT_TRUE(write_wav_with_metadata_of(source, one_pass, samples, c.channels, 44100, c.bits,
                                           false, c.neutralize));
    // The one-pass write must give the same file byte for byte, including the cases where the copy
    // leaves the output as written.
    EXPECT_EQ(read_file(one_pass), read_file(copied));
  }
}

TEST(WavWriteWithMetadata, SamplesMadeOnDemandGiveTheBytesOfTheWholeBuffer) {
  struct Case {
    std::string name;
    std::string source;  // empty: no source file
    std::uint16_t channels;
    std::uint16_t bits;
    bool is_float;
    std::size_t samples;
  };
  const Case cases[] = {
      {"listed chunks, 16-bit stereo over several slices",
       riff(fmt_chunk() + chunk("LIST", "INFOINAMabcde") + chunk("bext", std::string(20, 'b'))), 2,
       16, false, 40001 * 2},
      {"24-bit mono", riff(fmt_chunk() + chunk("cue ", "abcd")), 1, 24, false, 9000},
      {"32-bit float, no listed chunk", riff(fmt_chunk() + chunk("data", "ab")), 2, 32, true,
       20000},
      {"no source file", "", 2, 16, false, 8192 * 2},
      {"no sample", "", 2, 16, false, 0},
      {"a partial frame at the end", "", 2, 16, false, 8193},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto source = dir / "source.wav";
    if (!c.source.empty()) write_file(source, c.source);
    std::vector<float> samples(c.samples);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Scaled by 1.1, so some samples go past full scale and take the clamping path.
      samples[i] = std::sin(static_cast<float>(i) * 0.01f) * 1.1f;
    }
    const auto whole = dir / "whole.wav";
    // The whole-buffer write is the reference, and its result may be an error, as with 8193
    // samples for two channels.
    const auto expected = write_wav_with_metadata_of(source, whole, samples, c.channels, 44100,
                                                     c.bits, c.is_float, false);
    int reads_from_start = 0;
    // The callback fills out from offset and returns how many samples it gave, 0 once they run
    // out; it also counts the calls that start at offset 0.
    const StreamedSamples made([&samples, &reads_from_start](std::size_t offset,
                                                             std::span<float> out,
                                                             const std::atomic<bool>&) {
      reads_from_start += offset == 0 ? 1 : 0;
      const std::size_t count = std::min(out.size(), samples.size() - offset);
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
      return count;
    });
    const auto streamed = dir / "streamed.wav";
    const auto written =
        write_wav_streamed(&source, streamed, made, c.channels, 44100, c.bits, c.is_float, false);
    // Success or failure must match; on failure the error text must match as well, and the partial
    // file must hold the same bytes.
    ASSERT_EQ(written.has_value(), expected.has_value());
    if (!expected) {
      EXPECT_EQ(written.error().to_string(), expected.error().to_string());
    }
    EXPECT_EQ(read_file(streamed), read_file(whole));
    // Exactly one call from offset 0 means the writer pulled the samples in one pass without going
    // back to the start.
    EXPECT_EQ(reads_from_start, 1);
  }
}

TEST(WavWriteWithMetadata, UnreadableSourceFailsBeforeTheOutputExists) {
  TempDir dir;
  // A folder named like the source: its RIFF check read fails.
  std::filesystem::create_directory(dir / "source.wav");
  const std::vector<float> samples{0.0f, 0.0f};
  const auto result = write_wav_with_metadata_of(dir / "source.wav", dir / "out.wav", samples, 2,
                                                 44100, 16, false, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), MediaIoError::Kind::Io);
  // The failure comes before out.wav is created, so only the source folder is there.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"source.wav"}));
}

}  // namespace
}  // namespace corvantis::media_io

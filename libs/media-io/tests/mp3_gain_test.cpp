#include "corvantis/media_io/mp3_gain.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::TempDir;

constexpr std::string_view kNoFramesText =
    "Unsupported format or codec: No valid MPEG Layer III audio frames found to adjust";

// ---- hand-built frames ---------------------------------------------------------

// One Layer III frame as the tests lay it out. The payload is a pattern that never
// holds 0xFF, so no sync word appears in it by chance.
struct FrameSpec {
  unsigned version = 3;        // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  unsigned bitrate_index = 1;  // MPEG-1: 32 kbps, MPEG-2: 8 kbps
  unsigned rate_index = 1;     // MPEG-1: 48000 Hz, MPEG-2: 24000 Hz
  bool mono = false;
  bool is_protected = false;
  std::vector<unsigned> gains = {};  // one per granule and channel; empty leaves the pattern
  std::uint8_t seed = 1;
};

unsigned frame_kbps(const FrameSpec& f) {
  static constexpr unsigned kMpeg1[] = {0,   32,  40,  48,  56,  64,  80,  96,
                                        112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr unsigned kMpeg2[] = {0,  8,  16, 24,  32,  40,  48,  56,
                                        64, 80, 96, 112, 128, 144, 160, 0};
  return f.version == 3 ? kMpeg1[f.bitrate_index] : kMpeg2[f.bitrate_index];
}

unsigned frame_rate(const FrameSpec& f) {
  static constexpr unsigned kRates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  return kRates[f.version][f.rate_index];
}

std::size_t frame_length(const FrameSpec& f) {
  return (f.version == 3 ? 144000u : 72000u) * frame_kbps(f) / frame_rate(f);
}

std::size_t side_info_size(const FrameSpec& f) {
  if (f.version == 3) return f.mono ? 17 : 32;
  return f.mono ? 9 : 17;
}

void put_bits8(std::uint8_t* base, std::size_t bit, unsigned value) {
  for (unsigned i = 0; i < 8; ++i) {
    const std::size_t b = bit + i;
    const auto mask = static_cast<std::uint8_t>(0x80u >> (b % 8));
    if ((value >> (7 - i)) & 1u) {
      base[b / 8] = static_cast<std::uint8_t>(base[b / 8] | mask);
    } else {
      base[b / 8] = static_cast<std::uint8_t>(base[b / 8] & ~mask);
    }
  }
}

unsigned get_bits8(const std::uint8_t* base, std::size_t bit) {
  unsigned value = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const std::size_t b = bit + i;
    value = (value << 1) | ((base[b / 8] >> (7 - b % 8)) & 1u);
  }
  return value;
}

// The bit offsets of the global_gain fields in the side information: two granules for
// MPEG-1, one for MPEG-2 and MPEG-2.5 (version 2 and 0).
std::vector<std::size_t> gain_bits(bool mono, unsigned version = 3) {
  if (version != 3) return mono ? std::vector<std::size_t>{30} : std::vector<std::size_t>{31, 94};
  if (mono) return {39, 98};
  return {41, 100, 159, 218};
}

Bytes make_frame(const FrameSpec& f) {
  Bytes frame(frame_length(f));
  for (std::size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<std::uint8_t>((i * 37 + f.seed * 11) % 251);
  }
  frame[0] = 0xFF;
  frame[1] =
      static_cast<std::uint8_t>(0xE0 | (f.version << 3) | (1u << 1) | (f.is_protected ? 0u : 1u));
  frame[2] = static_cast<std::uint8_t>((f.bitrate_index << 4) | (f.rate_index << 2));
  frame[3] = static_cast<std::uint8_t>(f.mono ? 0xC0 : 0x00);
  const std::size_t header = f.is_protected ? 6 : 4;
  const auto bits = gain_bits(f.mono, f.version);
  for (std::size_t i = 0; i < f.gains.size() && i < bits.size(); ++i) {
    put_bits8(frame.data() + header, bits[i], f.gains[i]);
  }
  if (f.is_protected) {
    const std::uint16_t crc =
        mp3_crc16(std::span<const std::uint8_t>(frame.data() + 2, 2),
                  std::span<const std::uint8_t>(frame.data() + 6, side_info_size(f)));
    frame[4] = static_cast<std::uint8_t>(crc >> 8);
    frame[5] = static_cast<std::uint8_t>(crc & 0xFF);
  }
  return frame;
}

std::vector<unsigned> read_gains(const Bytes& data, std::size_t offset, bool mono,
                                 bool is_protected = false, unsigned version = 3) {
  std::vector<unsigned> gains;
  for (const std::size_t bit : gain_bits(mono, version)) {
    gains.push_back(get_bits8(data.data() + offset + (is_protected ? 6 : 4), bit));
  }
  return gains;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes prefix_of(Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

// An ID3v2 tag of `size` body bytes, with a footer when asked. The body is `body`
// padded with zeros.
Bytes make_id3(std::uint32_t size, bool footer = false, const Bytes& body = {}) {
  Bytes tag{'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0x00)};
  tag.push_back(static_cast<std::uint8_t>((size >> 21) & 0x7F));
  tag.push_back(static_cast<std::uint8_t>((size >> 14) & 0x7F));
  tag.push_back(static_cast<std::uint8_t>((size >> 7) & 0x7F));
  tag.push_back(static_cast<std::uint8_t>(size & 0x7F));
  Bytes padded = body;
  padded.resize(size, 0);
  tag.insert(tag.end(), padded.begin(), padded.end());
  if (footer) {
    Bytes foot(tag.begin(), tag.begin() + 10);
    foot[0] = '3', foot[1] = 'D', foot[2] = 'I';
    tag.insert(tag.end(), foot.begin(), foot.end());
  }
  return tag;
}

Bytes id3v1_tag() {
  Bytes tag = text_bytes("TAG");
  // A sync word and a valid header inside the tag must stay as they are.
  const Bytes planted = make_frame({.gains = {10, 10, 10, 10}});
  tag.insert(tag.end(), planted.begin(), planted.begin() + 40);
  tag.resize(128, 'x');
  return tag;
}

std::string error_text(const MediaIoError& error) {
  return error.to_string();
}

// ---- CRC ----------------------------------------------------------------------

TEST(Mp3Crc16, MatchesTheStandardCheckValueAcrossBothRanges) {
  const std::string text = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // CRC-16 with polynomial 0x8005, initial 0xFFFF, no reflection, no final XOR.
  EXPECT_EQ(mp3_crc16({bytes, 9}, {}), 0xAEE7);
  EXPECT_EQ(mp3_crc16({bytes, 4}, {bytes + 4, 5}), 0xAEE7);
  EXPECT_EQ(mp3_crc16({}, {}), 0xFFFF);
}

// ---- the gain edit ------------------------------------------------------------

TEST(AdjustMp3GlobalGain, ZeroStepsReturnsTheInputEvenWithoutFrames) {
  const Bytes garbage = text_bytes("not an mp3 at all");
  auto result = adjust_mp3_global_gain(garbage, 0);
  ASSERT_THAT(result, test_support::HasValue(garbage));
}

TEST(AdjustMp3GlobalGain, AddsStepsToEveryGainAndClamps) {
  const struct {
    unsigned version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    bool mono;
    std::vector<unsigned> gains;
    std::int16_t steps;
    std::vector<unsigned> expected;
  } cases[] = {
      // version, mono, gains, steps, expected gains
      {3, false, {200, 201, 199, 210}, 60, {255, 255, 255, 255}},
      {3, false, {200, 201, 199, 210}, -250, {0, 0, 0, 0}},
      {3, false, {200, 201, 199, 210}, -3, {197, 198, 196, 207}},
      {3, false, {0, 255, 128, 1}, 1, {1, 255, 129, 2}},
      {3, false, {0, 255, 128, 1}, 32767, {255, 255, 255, 255}},
      {3, false, {0, 255, 128, 1}, -32768, {0, 0, 0, 0}},
      {3, true, {150, 151}, 4, {154, 155}},
      {3, true, {3, 250}, -5, {0, 245}},
      {2, false, {200, 10}, 7, {207, 17}},
      {2, false, {250, 3}, -5, {245, 0}},
      {2, true, {150}, 120, {255}},
      {0, false, {0, 255}, 1, {1, 255}},
      {0, true, {90}, -4, {86}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "version " << c.version << " mono " << c.mono << " steps " << c.steps);
    FrameSpec spec{.version = c.version, .mono = c.mono, .gains = c.gains};
    const Bytes frame = make_frame(spec);
    // Two frames: the first is confirmed by the second, the second by the end.
    const Bytes input = concat({frame, frame});
    auto result = adjust_mp3_global_gain(input, c.steps);
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(read_gains(*result, 0, c.mono, false, c.version), c.expected);
    EXPECT_EQ(read_gains(*result, frame.size(), c.mono, false, c.version), c.expected);
    // Nothing but the gain fields changed.
    spec.gains = c.expected;
    const Bytes expected_frame = make_frame(spec);
    EXPECT_EQ(*result, concat({expected_frame, expected_frame}));
  }
}

TEST(AdjustMp3GlobalGain, RenewsTheCrcOfProtectedFramesOnly) {
  for (const auto& [version, mono] :
       {std::pair{3u, false}, std::pair{3u, true}, std::pair{2u, false}, std::pair{0u, true}}) {
    SCOPED_TRACE(::testing::Message() << "version " << version << (mono ? " mono" : " stereo"));
    std::vector<unsigned> before{100, 110, 120, 130};
    before.resize(gain_bits(mono, version).size());
    std::vector<unsigned> after;
    for (unsigned g : before) after.push_back(g + 7);

    FrameSpec protected_spec{
        .version = version, .mono = mono, .is_protected = true, .gains = before};
    const Bytes input = concat({make_frame(protected_spec), make_frame(protected_spec)});
    auto result = adjust_mp3_global_gain(input, 7);
    ASSERT_TRUE(result);
    protected_spec.gains = after;
    const Bytes expected = make_frame(protected_spec);
    EXPECT_EQ(*result, concat({expected, expected}));
    // The stored CRC is that of header bytes 2-3 and the changed side information.
    const std::uint16_t crc = mp3_crc16(
        std::span<const std::uint8_t>(result->data() + 2, 2),
        std::span<const std::uint8_t>(result->data() + 6, side_info_size(protected_spec)));
    EXPECT_EQ((*result)[4], crc >> 8);
    EXPECT_EQ((*result)[5], crc & 0xFF);
    EXPECT_NE(crc, mp3_crc16(std::span<const std::uint8_t>(input.data() + 2, 2),
                             std::span<const std::uint8_t>(input.data() + 6,
                                                           side_info_size(protected_spec))));

    // Without protection, bytes 4 and 5 are side information and keep their value
    // unless a gain field runs through them.
    FrameSpec plain_spec{.version = version, .mono = mono, .gains = before};
    const Bytes plain = concat({make_frame(plain_spec), make_frame(plain_spec)});
    auto plain_result = adjust_mp3_global_gain(plain, 7);
    ASSERT_TRUE(plain_result);
    EXPECT_EQ((*plain_result)[4], plain[4]);
    plain_spec.gains = after;
    EXPECT_EQ(*plain_result, concat({make_frame(plain_spec), make_frame(plain_spec)}));
  }
}

TEST(AdjustMp3GlobalGain, SkipsId3v2TagsAndStopsAtTrailingTags) {
  const FrameSpec spec{.gains = {100, 100, 100, 100}};
  const Bytes frame = make_frame(spec);
  // A whole frame hidden inside each ID3v2 tag, which must not be touched.
  const Bytes hidden = concat({frame, frame});
  const struct {
    const char* name;
    Bytes prefix;
    Bytes suffix;
  } cases[] = {
      {"plain tag", make_id3(600, false, hidden), {}},
      {"tag with footer", make_id3(600, true, hidden), {}},
      {"eight stacked tags",
       concat({make_id3(10), make_id3(20, true), make_id3(30), make_id3(5), make_id3(0),
               make_id3(7, true), make_id3(1), make_id3(600, false, hidden)}),
       {}},
      {"ID3v1 at the end", {}, id3v1_tag()},
      {"APE tag at the end", {}, concat({text_bytes("APETAGEX"), frame})},
      {"both tags", make_id3(600, true, hidden), id3v1_tag()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = concat({c.prefix, frame, frame, frame, c.suffix});
    auto result = adjust_mp3_global_gain(input, 2);
    ASSERT_TRUE(result) << error_text(result.error());
    ASSERT_EQ(result->size(), input.size());
    const Bytes changed = make_frame({.gains = {102, 102, 102, 102}});
    EXPECT_EQ(*result, concat({c.prefix, changed, changed, changed, c.suffix}));
  }
}

TEST(AdjustMp3GlobalGain, FailsWithoutConfirmedLayer3Frames) {
  const Bytes mpeg1 = make_frame({.gains = {100, 100, 100, 100}});
  Bytes payload(4000);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<std::uint8_t>((i * 97 + 5) % 251);
  }
  // A valid MPEG-1 header planted in a payload, with nothing after it to agree.
  Bytes planted = payload;
  std::copy(mpeg1.begin(), mpeg1.begin() + 40, planted.begin() + 1000);
  // Two headers planted at a distance that is not a frame length.
  Bytes planted_twice = planted;
  std::copy(mpeg1.begin(), mpeg1.begin() + 4, planted_twice.begin() + 1000 + mpeg1.size() + 3);

  const Bytes cut = prefix_of(mpeg1, mpeg1.size() - 1);
  // A Layer II frame header: the layer bits 10.
  Bytes layer2 = mpeg1;
  layer2[1] = static_cast<std::uint8_t>((layer2[1] & ~0x06) | 0x04);

  const struct {
    const char* name;
    Bytes input;
  } cases[] = {
      {"empty", {}},
      {"only an ID3v2 tag", make_id3(100)},
      {"an ID3v2 tag claiming more than the file", prefix_of(make_id3(100), 50)},
      {"garbage", payload},
      {"a planted header", planted},
      {"two planted headers out of step", planted_twice},
      {"Layer II frames", concat({layer2, layer2, layer2})},
      {"a first frame cut short", cut},
      {"a tag right at the start", concat({text_bytes("TAG"), mpeg1, mpeg1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = adjust_mp3_global_gain(c.input, 3);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), MediaIoError::Kind::Unsupported);
    EXPECT_EQ(error_text(result.error()), kNoFramesText);
  }
}

TEST(AdjustMp3GlobalGain, ResyncsAfterJunkWithoutTouchingIt) {
  const Bytes frame = make_frame({.gains = {90, 91, 92, 93}});
  const Bytes changed = make_frame({.gains = {95, 96, 97, 98}});
  // Junk between frames holding an unconfirmed header, and an MPEG-2 frame.
  Bytes junk(300);
  for (std::size_t i = 0; i < junk.size(); ++i) {
    junk[i] = static_cast<std::uint8_t>((i * 13 + 1) % 251);
  }
  std::copy(frame.begin(), frame.begin() + 40, junk.begin() + 100);
  const Bytes mpeg2 = make_frame({.version = 2});
  const Bytes input = concat({frame, frame, junk, mpeg2, frame, frame, frame});
  auto result = adjust_mp3_global_gain(input, 5);
  ASSERT_TRUE(result) << error_text(result.error());
  EXPECT_EQ(*result, concat({changed, changed, junk, mpeg2, changed, changed, changed}));
}

// A stream that ends in a cut frame: the frame's gain fields change where they are there (what a
// decoder makes of it plays at the rest's gain), and nothing else of it does.
TEST(AdjustMp3GlobalGain, ChangesTheGainOfACutLastFrameWhoseFieldsAreThere) {
  const Bytes frame = make_frame({.gains = {90, 91, 92, 93}});
  const Bytes changed = make_frame({.gains = {95, 96, 97, 98}});
  const std::size_t past_side_info = 4 + 32 + 10;  // MPEG-1 stereo: header and side information
  const struct {
    const char* name;
    std::size_t kept;  // bytes of the last frame
    bool gain_changed;
  } cases[] = {
      // name, bytes of the cut frame, its gains changed
      {"cut in its audio data", past_side_info, true},
      {"cut in its side information", 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = concat({frame, frame, prefix_of(frame, c.kept)});
    auto result = adjust_mp3_global_gain(input, 5);
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(*result,
              concat({changed, changed, prefix_of(c.gain_changed ? changed : frame, c.kept)}));
  }
}

TEST(AdjustMp3GlobalGain, LeavesTheVbrHeaderFrameAlone) {
  const Bytes frame = make_frame({.gains = {90, 91, 92, 93}});
  const Bytes changed = make_frame({.gains = {94, 95, 96, 97}});
  for (const std::string_view kind : {"Xing", "Info", "VBRI"}) {
    SCOPED_TRACE(kind);
    Bytes header = make_frame({.gains = {0, 0, 0, 0}});
    const std::size_t at = kind == "VBRI" ? 36 : 4 + 32;
    std::copy(kind.begin(), kind.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
    // Only the first frame can be a header frame; the same text later is audio.
    Bytes later = frame;
    std::copy(kind.begin(), kind.end(), later.begin() + static_cast<std::ptrdiff_t>(at));
    Bytes later_changed = changed;
    std::copy(kind.begin(), kind.end(), later_changed.begin() + static_cast<std::ptrdiff_t>(at));

    auto result = adjust_mp3_global_gain(concat({header, frame, later, frame}), 4);
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_EQ(*result, concat({header, changed, later_changed, changed}));

    auto alone = adjust_mp3_global_gain(concat({header, header}), 4);
    ASSERT_TRUE(alone);
    EXPECT_EQ(read_gains(*alone, header.size(), false), (std::vector<unsigned>{4, 4, 4, 4}));
    EXPECT_FALSE(adjust_mp3_global_gain(header, 4));
  }
}

// ---- skipping ID3v2 tags in a stream --------------------------------------------

TEST(SkipId3v2Tags, ReturnsTheAudioStartAndLeavesTheStreamThere) {
  Bytes nine;
  std::uint64_t eight_length = 0;
  for (int i = 0; i < 9; ++i) {
    const Bytes tag = make_id3(static_cast<std::uint32_t>(10 + i), i % 2 == 1);
    if (i < 8) eight_length += tag.size();
    nine.insert(nine.end(), tag.begin(), tag.end());
  }
  // Size bytes are 7-bit groups: the high bit of each is ignored.
  Bytes high_bits = make_id3(0);
  high_bits[6] = 0x80, high_bits[7] = 0x80, high_bits[8] = 0x81, high_bits[9] = 0xFF;

  const struct {
    const char* name;
    Bytes data;
    std::uint64_t expected;
  } cases[] = {
      {"no tag", text_bytes("\xFF\xFB\x90\x00 audio"), 0},
      {"empty file", {}, 0},
      {"header cut short", text_bytes("ID3\x04\x00"), 0},
      {"one tag", concat({make_id3(100), text_bytes("audio")}), 110},
      {"tag with footer", concat({make_id3(100, true), text_bytes("audio")}), 120},
      {"large size", concat({make_id3(0x0FFFFFFF >> 14)}), 10 + (0x0FFFFFFF >> 14)},
      {"size with high bits set", high_bits, 10 + (1u << 7) + 0x7F},
      {"nine stacked tags, eight skipped", nine, eight_length},
      {"tag claiming more than the file", prefix_of(make_id3(100), 20), 110},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file(dir / "tags.mp3", std::string(c.data.begin(), c.data.end()));
    std::ifstream stream(dir / "tags.mp3", std::ios::binary);
    auto offset = skip_id3v2_tags(stream);
    ASSERT_THAT(offset, test_support::IsOk());
    EXPECT_EQ(*offset, c.expected);
    EXPECT_EQ(static_cast<std::uint64_t>(stream.tellg()), c.expected);
  }
}

// ---- the bit rate scan ----------------------------------------------------------

class ScanMp3Bitrate : public ::testing::Test {
 protected:
  std::optional<Mp3BitrateScan> scan(const Bytes& data) {
    const auto file = dir_ / "scan.mp3";
    test_support::write_file(file, std::string(data.begin(), data.end()));
    return scan_mp3_bitrate(file);
  }
  TempDir dir_;
};

// A frame at `kbps` (MPEG-1, 44100 Hz) with a VBR header of `kind` ("Xing",
// "Info" or "VBRI") at its place.
Bytes vbr_header_frame(unsigned bitrate_index, std::string_view kind) {
  Bytes frame = make_frame({.bitrate_index = bitrate_index, .rate_index = 0});
  const std::size_t at = kind == "VBRI" ? 36 : 4 + 32;
  std::copy(kind.begin(), kind.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
  return frame;
}

Bytes frames_44k(std::initializer_list<unsigned> bitrate_indexes) {
  Bytes out;
  for (const unsigned index : bitrate_indexes) {
    const Bytes frame = make_frame({.bitrate_index = index, .rate_index = 0});
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

TEST_F(ScanMp3Bitrate, ReadsConstantAndVariableRates) {
  // Bit rate indexes for MPEG-1: 9 = 128, 10 = 160, 11 = 192, 14 = 320 kbps.
  const Bytes f48_192 = make_frame({.bitrate_index = 11, .rate_index = 1});
  Bytes in_tag = concat({f48_192, f48_192, f48_192});
  Bytes many;
  for (int i = 0; i < 512; ++i) {
    const Bytes f = frames_44k({9});
    many.insert(many.end(), f.begin(), f.end());
  }
  // The file is read a quarter of a MiB at a time: 300 frames of 960 bytes (320 kbit/s at
  // 48000 Hz) go past the first read, and the 512 counted end in frames of 384 bytes.
  Bytes past_first_read;
  for (int i = 0; i < 600; ++i) {
    const Bytes f = make_frame({.bitrate_index = i < 300 ? 14u : 9u, .rate_index = 1});
    past_first_read.insert(past_first_read.end(), f.begin(), f.end());
  }
  const struct {
    const char* name;
    Bytes data;
    std::optional<Mp3BitrateScan> expected;
  } cases[] = {
      {"constant 320 with an Info header",
       concat({vbr_header_frame(14, "Info"), frames_44k({14, 14, 14})}),
       Mp3BitrateScan{320000, false}},
      {"Xing header and 128, 160, 192",
       concat({vbr_header_frame(9, "Xing"), frames_44k({9, 10, 11})}),
       Mp3BitrateScan{160000, true}},
      {"average rounded to nearest", frames_44k({9, 9, 10}), Mp3BitrateScan{138667, true}},
      {"no header, varying rates", frames_44k({9, 11}), Mp3BitrateScan{160000, true}},
      {"VBRI frame ahead of the end", concat({vbr_header_frame(9, "VBRI"), text_bytes("TAG")}),
       std::nullopt},
      {"VBRI then one frame", concat({vbr_header_frame(9, "VBRI"), frames_44k({11})}),
       Mp3BitrateScan{192000, true}},
      {"Info frame then nothing countable",
       concat({vbr_header_frame(14, "Info"), frames_44k({14}), text_bytes("junk")}),
       Mp3BitrateScan{320000, false}},
      {"frames in an ID3v2 tag are not met",
       concat({make_id3(static_cast<std::uint32_t>(in_tag.size()), false, in_tag),
               frames_44k({9, 9, 9}), id3v1_tag()}),
       Mp3BitrateScan{128000, false}},
      {"a false sync in audio needs an agreeing next header",
       concat({text_bytes("\xFF\xFB\xE0\x00junk"), frames_44k({10, 10})}),
       Mp3BitrateScan{160000, false}},
      {"only frames of the first sample rate count",
       concat({frames_44k({9, 9}), f48_192, f48_192, frames_44k({9, 9})}),
       Mp3BitrateScan{128000, false}},
      {"at most 512 frames count", concat({many, frames_44k({14, 14})}),
       Mp3BitrateScan{128000, false}},
      {"frames past the first read count", past_first_read,
       Mp3BitrateScan{(300 * 320000 + 212 * 128000) / 512, true}},
      {"frames after more junk than the first read",
       concat({Bytes(300000, 0), frames_44k({9, 9, 10})}), Mp3BitrateScan{138667, true}},
      {"MPEG-2 frames",
       concat({make_frame({.version = 2, .bitrate_index = 8}),
               make_frame({.version = 2, .bitrate_index = 8})}),
       Mp3BitrateScan{64000, false}},
      {"a lone frame is not confirmed", frames_44k({9}), std::nullopt},
      {"five bytes", text_bytes("\xFF\xFB\x90\x00\x00"), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.data), c.expected);
  }
}

TEST_F(ScanMp3Bitrate, MissingFileGivesNone) {
  EXPECT_EQ(scan_mp3_bitrate(dir_ / "missing.mp3"), std::nullopt);
  EXPECT_EQ(scan_mp3_bitrate(dir_.path()), std::nullopt);
}

// ---- real files, checked against an independent decoder ---------------------------

class Mp3FrameGainFiles : public ::testing::Test {
 protected:
  // A stereo tone of `seconds` with different content per channel, at -20 dBFS so that no
  // gain field comes near its limits.
  std::filesystem::path make_wav(const std::string& name, int rate = 44100, int seconds = 2) {
    const auto wav = dir_ / name;
    test_support::run_or_fail({"sox", "-q", "-n", "-r", std::to_string(rate), "-c", "2",
                               wav.string(), "synth", std::to_string(seconds), "sine", "440",
                               "sine", "660", "vol", "-20dB"});
    return wav;
  }

  std::filesystem::path make_mp3(const std::string& name, std::vector<std::string> options,
                                 int rate = 44100, int seconds = 2) {
    const auto wav = make_wav(name + ".wav", rate, seconds);
    const auto mp3 = dir_ / name;
    test_support::ffmpeg_convert(wav, mp3, options);
    return mp3;
  }

  // Decodes each file with ffmpeg to 32-bit float samples, in one run (starting ffmpeg takes
  // longer than decoding a short file); `log` receives every warning.
  std::vector<std::vector<float>> decode(const std::vector<std::filesystem::path>& files,
                                         std::string& log) {
    std::vector<std::string> argv{"ffmpeg",    "-nostdin", "-hide_banner",
                                  "-loglevel", "warning",  "-y"};
    for (const auto& file : files) {
      argv.insert(argv.end(), {"-err_detect", "crccheck+bitstream", "-i", file.string()});
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      argv.insert(argv.end(), {"-map", std::to_string(i) + ":a", "-f", "f32le", "-c:a", "pcm_f32le",
                               files[i].string() + ".f32"});
    }
    const auto result = test_support::run_command(argv);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    log = result.output;
    std::vector<std::vector<float>> decoded;
    for (const auto& file : files) {
      const std::string bytes = test_support::read_file(file.string() + ".f32");
      decoded.emplace_back(bytes.size() / sizeof(float));
      std::memcpy(decoded.back().data(), bytes.data(), decoded.back().size() * sizeof(float));
    }
    return decoded;
  }

  // Applies several step counts to `source` and checks each output against the
  // source through an independent decoder.
  void check_scaled_decode(const std::filesystem::path& source) {
    const std::string source_bytes = test_support::read_file(source);
    const std::string source_tags = stream_tags(source);
    std::ifstream stream(source, std::ios::binary);
    const auto audio_start = skip_id3v2_tags(stream);
    ASSERT_TRUE(audio_start);
    ASSERT_GT(*audio_start, 10u);
    const std::vector<std::int16_t> step_counts{-4, 3, -1, 8};
    std::vector<std::filesystem::path> decoded_files{source};
    for (const std::int16_t steps : step_counts) {
      SCOPED_TRACE(steps);
      const auto output = dir_ / ("out" + std::to_string(steps) + source.filename().string());
      auto applied = apply_mp3_frame_gain(source, output, steps);
      ASSERT_THAT(applied, test_support::IsOk());
      EXPECT_EQ(test_support::read_file(source), source_bytes);

      const std::string output_bytes = test_support::read_file(output);
      ASSERT_EQ(output_bytes.size(), source_bytes.size());
      // The ID3v2 tag at the start and the ID3v1 tag at the end are unchanged.
      EXPECT_EQ(output_bytes.substr(0, *audio_start), source_bytes.substr(0, *audio_start));
      EXPECT_EQ(output_bytes.substr(output_bytes.size() - 128),
                source_bytes.substr(source_bytes.size() - 128));
      EXPECT_EQ(output_bytes.substr(output_bytes.size() - 128, 3), "TAG");

      // The encoder's tag in the header frame is still trusted by the decoder.
      EXPECT_EQ(stream_tags(output), source_tags);
      decoded_files.push_back(output);
    }

    std::string log;
    const auto decoded = decode(decoded_files, log);
    EXPECT_EQ(log, "");
    const std::vector<float>& original = decoded[0];
    ASSERT_GT(original.size(), 50000u);
    for (std::size_t i = 0; i < step_counts.size(); ++i) {
      SCOPED_TRACE(step_counts[i]);
      const std::vector<float>& gained = decoded[i + 1];
      ASSERT_EQ(gained.size(), original.size());
      const double factor = std::pow(2.0, step_counts[i] / 4.0);
      double worst = 0.0;
      for (std::size_t j = 0; j < original.size(); ++j) {
        worst = std::max(worst, std::abs(gained[j] - original[j] * factor));
      }
      // Float rounding inside the decoder only: one step off would be 19 % of the
      // 0.1 peak.
      EXPECT_LT(worst, 1e-5 * factor);
    }
  }

  static std::string stream_tags(const std::filesystem::path& file) {
    return test_support::run_command({"ffprobe", "-v", "error", "-show_entries",
                                      "stream_tags:stream=duration_ts", "-of", "compact",
                                      file.string()})
        .output;
  }

  TempDir dir_;
};

TEST_F(Mp3FrameGainFiles, DecodesToTheSourceScaledByWholeSteps) {
  const std::vector<std::string> tags{"-metadata", "title=Frame gain", "-id3v2_version",
                                      "3",         "-write_id3v1",     "1"};
  auto with_tags = [&](std::vector<std::string> options) {
    options.insert(options.end(), tags.begin(), tags.end());
    return options;
  };
  // Stereo at a constant rate, and mono at a variable rate (its own gain offsets); MPEG-2
  // (22.05 and 16 kHz) and MPEG-2.5 (8 and 11.025 kHz) with their own side information.
  const std::filesystem::path sources[] = {
      make_mp3("stereo.mp3", with_tags({"-c:a", "libmp3lame", "-b:a", "192k"})),
      make_mp3("mono.mp3", with_tags({"-c:a", "libmp3lame", "-q:a", "2", "-ac", "1"}), 48000),
      make_mp3("mpeg2.mp3", with_tags({"-c:a", "libmp3lame", "-b:a", "64k"}), 22050),
      make_mp3("mpeg2-mono.mp3", with_tags({"-c:a", "libmp3lame", "-q:a", "4", "-ac", "1"}), 16000,
               4),
      make_mp3("mpeg25.mp3", with_tags({"-c:a", "libmp3lame", "-b:a", "24k"}), 8000, 4),
      make_mp3("mpeg25-mono.mp3", with_tags({"-c:a", "libmp3lame", "-b:a", "16k", "-ac", "1"}),
               11025, 6),
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.filename().string());
    check_scaled_decode(source);
  }
}

TEST_F(Mp3FrameGainFiles, RefusesStreamsWithoutLayer3AndWritesNothing) {
  const auto layer2 = make_mp3("layer2.mp3", {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"});
  // The same Layer II stream with a valid MPEG-1 Layer III header planted in the
  // middle of its audio payload, as a false sync would look.
  std::string planted = test_support::read_file(layer2);
  ASSERT_GT(planted.size(), 10000u);
  const Bytes header = make_frame({.bitrate_index = 9, .rate_index = 0});
  std::copy(header.begin(), header.begin() + 40, planted.begin() + 5000);
  test_support::write_file(dir_ / "planted.mp3", planted);

  for (const auto& source : {layer2, dir_ / "planted.mp3"}) {
    SCOPED_TRACE(source.filename().string());
    const std::string before = test_support::read_file(source);
    const auto output = dir_ / "out.mp3";
    auto applied = apply_mp3_frame_gain(source, output, 2);
    ASSERT_FALSE(applied);
    EXPECT_THAT(applied, test_support::FailsWithText(kNoFramesText));
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(test_support::read_file(source), before);
  }
}

TEST_F(Mp3FrameGainFiles, FileErrorsAndCancellationLoseNothing) {
  const Bytes stream = concat(
      {make_frame({.gains = {100, 100, 100, 100}}), make_frame({.gains = {100, 100, 100, 100}})});
  const auto source = dir_ / "source.mp3";
  const std::string source_bytes(stream.begin(), stream.end());
  test_support::write_file(source, source_bytes);

  // An existing destination (the caller's temporary file) is replaced whole.
  const auto existing = dir_ / "existing.mp3";
  test_support::write_file(existing, std::string(5000, 'x'));
  ASSERT_TRUE(apply_mp3_frame_gain(source, existing, 1));
  const std::string written = test_support::read_file(existing);
  EXPECT_EQ(written.size(), source_bytes.size());
  EXPECT_EQ(read_gains(Bytes(written.begin(), written.end()), 0, false),
            (std::vector<unsigned>{101, 101, 101, 101}));

  std::atomic<bool> raised{true};
  const struct {
    const char* name;
    std::filesystem::path source;
    std::filesystem::path destination;
    const std::atomic<bool>* cancel;
    MediaIoError::Kind kind;
  } cases[] = {
      {"missing source", dir_ / "missing.mp3", dir_ / "out.mp3", nullptr, MediaIoError::Kind::Io},
      {"source is a folder", dir_.path(), dir_ / "out.mp3", nullptr, MediaIoError::Kind::Io},
      {"destination folder missing", source, dir_ / "no" / "out.mp3", nullptr,
       MediaIoError::Kind::Io},
      {"destination is the source", source, source, nullptr, MediaIoError::Kind::Unsupported},
      {"cancelled", source, dir_ / "out.mp3", &raised, MediaIoError::Kind::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = dir_.entries();
    auto applied = apply_mp3_frame_gain(c.source, c.destination, 3, c.cancel);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), c.kind) << applied.error().to_string();
    EXPECT_EQ(dir_.entries(), entries);
    EXPECT_EQ(test_support::read_file(source), source_bytes);
  }
  std::atomic<bool> lowered{false};
  EXPECT_TRUE(apply_mp3_frame_gain(source, dir_ / "out.mp3", 3, &lowered));
}

// Samples the media layer's own decoder delivers for `file` (all channels).
std::uint64_t decoded_samples(const std::filesystem::path& file) {
  auto opened = open_audio(file);
  EXPECT_THAT(opened, test_support::IsOk()) << file;
  if (!opened) return 0;
  std::uint64_t samples = 0;
  for (;;) {
    auto packet = decode_next_packet(*opened);
    EXPECT_THAT(packet, test_support::IsOk()) << file;
    if (!packet || !*packet) return samples;
    samples += (*packet)->size();
  }
}

// The processing counts a frame-gained output's decoded samples as its source's: the edit
// keeps every frame, so the decoder delivers as many samples, whatever the stream holds
// around the frames and however far the gain fields are pushed against their limits.
TEST_F(Mp3FrameGainFiles, TheOutputDecodesToAsManySamplesAsTheSource) {
  const auto cbr = make_mp3("cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "320k", "-metadata",
                                        "title=Length", "-write_id3v1", "1"});
  const auto vbr = make_mp3("vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "2"});
  const auto mono = make_mp3("mono.mp3", {"-c:a", "libmp3lame", "-b:a", "96k", "-ac", "1"}, 32000);
  const auto mpeg2 = make_mp3("mpeg2.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}, 24000);
  const auto mpeg25 = make_mp3("mpeg25.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}, 12000);
  std::string bytes = test_support::read_file(cbr);
  ASSERT_GT(bytes.size(), 40000u);
  // Junk between two frames (no sync word in it), and a stream whose last frame is cut.
  std::string junk = bytes;
  junk.insert(20000, std::string(333, '\x11'));
  test_support::write_file(dir_ / "junk.mp3", junk);
  test_support::write_file(dir_ / "cut.mp3", bytes.substr(0, bytes.size() - 128 - 500));
  // Two hand-built frames, CRC-protected, that the decoder reads without audio data.
  const Bytes built = concat({make_frame({.is_protected = true, .gains = {100, 100, 100, 100}}),
                              make_frame({.is_protected = true, .gains = {100, 100, 100, 100}})});
  test_support::write_file(dir_ / "built.mp3", std::string(built.begin(), built.end()));

  const std::filesystem::path sources[] = {
      cbr, vbr, mono, mpeg2, mpeg25, dir_ / "junk.mp3", dir_ / "cut.mp3", dir_ / "built.mp3"};
  // One buffer reused for every file, longer and shorter ones in turn, as a batch lends it:
  // nothing of an earlier file may reach a later output.
  std::vector<std::uint8_t> reused;
  for (const auto& source : sources) {
    const std::uint64_t expected = decoded_samples(source);
    for (const std::int16_t steps : std::initializer_list<std::int16_t>{-300, -5, 7, 300}) {
      SCOPED_TRACE(source.filename().string() + " " + std::to_string(steps) + " steps");
      const auto output = dir_ / ("out-" + source.filename().string());
      ASSERT_THAT(apply_mp3_frame_gain(source, output, steps), test_support::IsOk());
      EXPECT_EQ(decoded_samples(output), expected);
      const auto with_buffer = dir_ / ("reused-" + source.filename().string());
      ASSERT_THAT(apply_mp3_frame_gain(source, with_buffer, steps, nullptr, reused),
                  test_support::IsOk());
      EXPECT_EQ(test_support::read_file(with_buffer), test_support::read_file(output));
    }
  }
}

TEST_F(Mp3FrameGainFiles, ScansEncodedBitRates) {
  const auto cbr = make_mp3("cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "320k"});
  EXPECT_EQ(scan_mp3_bitrate(cbr), (Mp3BitrateScan{320000, false}));

  const auto tagged = make_mp3("tagged.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-metadata",
                                              "title=Tagged", "-write_id3v1", "1"});
  EXPECT_EQ(scan_mp3_bitrate(tagged), (Mp3BitrateScan{128000, false}));

  const auto vbr = make_mp3("vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "0"});
  const auto scanned = scan_mp3_bitrate(vbr);
  ASSERT_TRUE(scanned);
  EXPECT_TRUE(scanned->is_vbr);
  EXPECT_GE(scanned->bitrate_bps, 32000u);
  EXPECT_LE(scanned->bitrate_bps, 320000u);

  const auto layer2 = make_mp3("layer2.mp3", {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"});
  EXPECT_EQ(scan_mp3_bitrate(layer2), std::nullopt);
}

}  // namespace
}  // namespace corvantis::media_io

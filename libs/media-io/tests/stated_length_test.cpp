// A stated length is believed per codec: bounded by the packets the container counts, each of
// which decodes to at most a codec's frame, and by the bytes the file has, which the codec's
// quietest stream (silence, the lowest bit rate) fills the least.

#include "corvantis/media_io/stated_length.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

namespace ts = corvantis::test_support;

TEST(StatedLength, BelievedAsFarAsItsPacketsAndBytesCanHoldIt) {
  constexpr std::uint64_t kTenSeconds = 441000;
  constexpr std::uint64_t kSamples = 2 * kTenSeconds;
  const auto bytes_at = [](double samples_per_byte) {
    return static_cast<std::uint64_t>(static_cast<double>(kSamples) / samples_per_byte);
  };
  struct Case {
    const char* name;
    StatedLength length;
    bool believable;
  };
  const Case cases[] = {
      // name, {stated frames, channels, packets, most frames a packet, most samples a byte,
      //        file bytes}, believed
      {"silent AAC, 124 samples a byte", {kTenSeconds, 2, 431, 2048, 512.0, bytes_at(124)}, true},
      {"silent ALAC, 137 samples a byte", {kTenSeconds, 2, 108, 4096, 1024.0, bytes_at(137)}, true},
      {"a 128 kbit/s AAC stated 11 times its length",
       {11 * kTenSeconds, 2, 431, 2048, 512.0, 160000},
       false},
      {"an AAC whose packets are not counted, 11 times its 128 kbit/s",
       {11 * kTenSeconds, 2, std::nullopt, 2048, 512.0, 160000},
       true},
      {"AAC with more frames than its packets and bytes allow",
       {kTenSeconds, 2, std::nullopt, 2048, 512.0, bytes_at(600)},
       false},
      {"MP3 at 32 kbit/s", {kTenSeconds, 2, std::nullopt, 1152, 22.05, 40000}, true},
      {"MP3 stated beyond 32 kbit/s", {kTenSeconds, 2, std::nullopt, 1152, 22.05, 30000}, false},
      {"16-bit PCM, whole", {kTenSeconds, 2, std::nullopt, 0, 0.5, 4 * kTenSeconds}, true},
      {"16-bit PCM, cut in half", {kTenSeconds, 2, std::nullopt, 0, 0.5, 2 * kTenSeconds}, false},
      {"nothing stated", {0, 2, std::nullopt, 0, 64.0, 1000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.length.believable(), c.believable);
  }
}

// The same on real files: AAC and ALAC of silence are believed, an AAC whose sample table and
// media header both state 11 times its length is not.
TEST(StatedLength, RealFilesOfSilenceAreBelievedAndAnOverstatedAacIsNot) {
  ts::TempDir dir;
  const auto silence = dir / "silence.wav";
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(ts::run_or_fail(
      {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", silence.string(), "trim", "0", "10"}));
  ASSERT_TRUE(ts::make_tone(tone, 10.0, 440.0, -6.0, 44100, 2));
  const auto aac = dir / "silence.m4a";
  const auto alac = dir / "silence-alac.m4a";
  const auto loud = dir / "tone.m4a";
  ASSERT_TRUE(ts::ffmpeg_convert(silence, aac, {"-c:a", "aac", "-b:a", "32k"}));
  ASSERT_TRUE(ts::ffmpeg_convert(silence, alac, {"-c:a", "alac"}));
  ASSERT_TRUE(ts::ffmpeg_convert(tone, loud, {"-c:a", "aac", "-b:a", "128k"}));
  // Every time-to-sample delta and the media header's duration 11 times as long.
  std::string bytes = ts::read_file(loud);
  const auto be32 = [&bytes](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
  };
  const auto put = [&bytes](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  const std::size_t stts = bytes.find("stts");
  for (std::uint32_t i = 0; i < be32(stts + 8); ++i)
    put(stts + 16 + 8 * i, 11 * be32(stts + 16 + 8 * i));
  const std::size_t mdhd = bytes.find("mdhd");
  put(mdhd + 20, 11 * be32(mdhd + 20));
  const auto overstated = dir / "overstated.m4a";
  ts::write_file(overstated, bytes);

  struct Case {
    std::filesystem::path file;
    bool believed;
  };
  for (const Case& c :
       {Case{aac, true}, Case{alac, true}, Case{loud, true}, Case{overstated, false}}) {
    SCOPED_TRACE(c.file.filename().string());
    auto audio = open_audio(c.file);
    ASSERT_THAT(audio, ts::IsOk());
    const auto stated = stated_length(*audio, std::filesystem::file_size(c.file));
    ASSERT_TRUE(stated.has_value());
    EXPECT_EQ(stated->believable(), c.believed) << stated->stated_frames << " frames stated";
    EXPECT_EQ(believable_stated_frames(*audio, std::filesystem::file_size(c.file)).has_value(),
              c.believed);
  }
}

}  // namespace
}  // namespace corvantis::media_io

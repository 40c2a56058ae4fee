/*
 * Checks that DecodeAhead, which takes over an opened audio and hands out decoded blocks through
 * next(), yields exactly the blocks that decode_next_packet gives on the calling thread. An ok
 * result holding no block marks the end, and that end repeats on later calls. The second test
 * destroys a decoder that holds a one-sample limit after taking 0, 1 or 5 blocks, and expects the
 * destruction to finish.
 */
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/decode_ahead.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

using test_support::ffmpeg_convert;
using test_support::make_tone;
using test_support::TempDir;

// Every block of a file, decoded on the caller's thread.
std::vector<std::vector<float>> blocks_in_place(const std::filesystem::path& file) {
  std::vector<std::vector<float>> blocks;
  auto audio = open_audio(file);
  EXPECT_TRUE(audio);
  if (!audio) return blocks;
  for (;;) {
    auto block = decode_next_packet(*audio);
    EXPECT_TRUE(block);
    // An ok result with no block is the end of the file. An error is recorded by the EXPECT above
    // and also ends the list, so a failed decode shows up as a shorter reference.
    if (!block || !block->has_value()) return blocks;
    blocks.push_back(std::move(**block));
  }
}

TEST(DecodeAhead, GivesTheSameBlocksAsDecodingInPlace) {
  TempDir dir;
  const auto wav = dir / "tone.wav";
  ASSERT_TRUE(make_tone(wav, 2.0, 997, -6, 44100, 2));
  const auto mp3 = dir / "tone.mp3";
  ASSERT_TRUE(ffmpeg_convert(wav, mp3, {"-c:a", "libmp3lame", "-b:a", "128k"}));
  const auto flac = dir / "tone.flac";
  ASSERT_TRUE(ffmpeg_convert(wav, flac, {"-c:a", "flac"}));

  // A limit of one sample makes the thread wait for the caller after every block.
  for (const std::size_t ahead : {std::size_t{1}, DecodeAhead::kDefaultAheadSamples}) {
    for (const auto& file : {wav, mp3, flac}) {
      SCOPED_TRACE(file.filename().string() + " ahead " + std::to_string(ahead));
      const auto expected = blocks_in_place(file);
      // More than one block is required so that the one-sample limit really makes the thread stop
      // and wait between blocks.
      ASSERT_GT(expected.size(), 1u);
      auto audio = open_audio(file);
      ASSERT_TRUE(audio);
      DecodeAhead ahead_decoder(std::move(*audio), ahead);
      EXPECT_EQ(ahead_decoder.sample_rate(), 44100u);
      EXPECT_EQ(ahead_decoder.channels(), 2);
      std::vector<std::vector<float>> got;
      for (;;) {
        auto block = ahead_decoder.next();
        ASSERT_THAT(block, test_support::IsOk());
        if (!block->has_value()) break;
        got.push_back(std::move(**block));
      }
      EXPECT_EQ(got, expected);  // bit for bit, block for block
      // The end repeats.
      auto again = ahead_decoder.next();
      // A second call after the end must still succeed and still carry no block.
      ASSERT_TRUE(again);
      EXPECT_FALSE(again->has_value());
    }
  }
}

TEST(DecodeAhead, StopsCleanlyWhenTheCallerLeavesEarly) {
  TempDir dir;
  const auto wav = dir / "tone.wav";
  ASSERT_TRUE(make_tone(wav, 2.0, 440, -6, 48000, 1));
  // With 0 taken, the decoder can be destroyed while its thread is still decoding the first block
  // or already waiting for room for it.
  for (const int taken : {0, 1, 5}) {
    auto audio = open_audio(wav);
    ASSERT_TRUE(audio);
    DecodeAhead ahead_decoder(std::move(*audio), 1);
    for (int i = 0; i < taken; ++i) {
      auto block = ahead_decoder.next();
      ASSERT_TRUE(block && block->has_value());
    }
    // Leaving the scope stops a thread that is waiting for room.
  }
}

}  // namespace
}  // namespace corvantis::media_io

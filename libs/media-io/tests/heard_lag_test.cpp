// The shift the alignment tests read between two decodings: found exactly, ahead or behind, up
// to its bound, between signals of different lengths.

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/test_support/heard_audio.hpp"

namespace corvantis::media_io {
namespace {

// Noise that starts after `silence` frames and lasts `frames`.
std::vector<float> burst(std::size_t silence, std::size_t frames, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
  std::vector<float> samples(silence + frames, 0.0f);
  for (std::size_t i = silence; i < samples.size(); ++i) samples[i] = sample(random);
  return samples;
}

TEST(HeardLag, IsWhereTheSameSoundStartsInEach) {
  struct Case {
    std::size_t earlier_silence;
    std::size_t later_silence;
    std::size_t later_frames;
    long lag_frames;
  };
  const std::vector<Case> cases{
      // earlier's silence, later's silence, later's frames, lag
      {5000, 5000, 30000, 0},    {5000, 5300, 30000, 300},  {5000, 3766, 30000, -1234},
      {5000, 9096, 20000, 4096}, {5000, 904, 41000, -4096},
  };
  for (const Case& c : cases) {
    const std::vector<float> earlier = burst(c.earlier_silence, 30000, 7);
    const std::vector<float> later = burst(c.later_silence, c.later_frames, 7);
    EXPECT_EQ(test_support::lag_frames(earlier, later), c.lag_frames)
        << "later's silence " << c.later_silence;
  }
}

}  // namespace
}  // namespace corvantis::media_io

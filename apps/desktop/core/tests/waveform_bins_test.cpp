// The preview's accumulator and its text form.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/waveform.hpp"
#include "error_text.hpp"

namespace corvantis::desktop {
namespace {

// Floats are compared by bit pattern so that 0.0 and -0.0 count as different and each value must
// match exactly, which plain float equality would not check.
std::uint32_t bits(float value) {
  return std::bit_cast<std::uint32_t>(value);
}

// Feeds `frames` mono frames in packets of up to 1000 frames, then flushes.
WaveformBins mono_frames(std::uint64_t frames) {
  // Every sample is 0.25, so each bin's single channel pair must come out as {0.25, 0.25} however
  // the frames are split.
  WaveformBins bins(1);
  std::vector<float> packet;
  for (std::uint64_t done = 0; done < frames;) {
    // The last packet takes whatever is left; for example, 2,500 frames go in as 1,000, 1,000 and
    // 500.
    const std::uint64_t n = std::min<std::uint64_t>(1000, frames - done);
    packet.assign(n, 0.25f);
    EXPECT_TRUE(bins.add_interleaved(packet));
    done += n;
  }
  // Flushed before anything is read back; the one-frame case expects its lone partial run to be a
  // bin by then.
  bins.flush();
  return bins;
}

// One row of the table: frames fed, the bin count expected after the flush, and the frames per bin
// expected.
struct BinCountCase {
  std::uint64_t frames;
  std::size_t bins;
  std::uint64_t frames_per_bin;
};

class BinCounts : public ::testing::TestWithParam<BinCountCase> {};

TEST_P(BinCounts, FramesGiveBinsAndFramesPerBin) {
  const BinCountCase& c = GetParam();
  WaveformBins bins = mono_frames(c.frames);
  EXPECT_EQ(bins.bins().size(), c.bins);
  EXPECT_EQ(bins.frames_per_bin(), c.frames_per_bin);
  EXPECT_EQ(bins.decoded_frames(), c.frames);
  for (const WaveformBin& bin : bins.bins()) {
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_EQ(bin[0], (PeakPair{0.25f, 0.25f}));
  }
}

// Bins hold 256 frames until more than 2047 bins would be needed, then the size doubles. For
// example, 524,032 = 2047 × 256 still fits at 256, so one more frame moves to 512 per bin and
// ceil(524,033 / 512) = 1024 bins. 1,048,065 is one past 2047 × 512, so it takes 1024 per bin.
INSTANTIATE_TEST_SUITE_P(Waveform, BinCounts,
                         ::testing::Values(
                             //           frames, bins, framesPerBin
                             BinCountCase{1, 1, 256}, BinCountCase{256, 1, 256},
                             BinCountCase{257, 2, 256}, BinCountCase{524'032, 2047, 256},
                             BinCountCase{524'033, 1024, 512}, BinCountCase{524'288, 1024, 512},
                             BinCountCase{524'289, 1025, 512},
                             BinCountCase{1'048'065, 1024, 1024}));

// Random stretches: plain samples, or only zeros of either sign mixed with one positive
// or one negative value, so that zero minima and maxima occur in all positions.
std::vector<float> random_samples(std::size_t count, std::mt19937& random) {
  std::uniform_real_distribution<float> plain(-1.0f, 1.0f);
  std::uniform_int_distribution<int> mode(0, 3);
  // Stretches of up to 3000 samples can span several bins, so a run of zeros or of a single value
  // crosses bin borders.
  std::uniform_int_distribution<std::size_t> stretch(1, 3000);
  std::uniform_int_distribution<int> pick(0, 2);
  const float choices[4][3] = {
      {0.0f, 0.0f, 0.0f}, {0.0f, -0.0f, 0.5f}, {0.0f, -0.0f, -0.5f}, {0.0f, -0.0f, -0.0f}};
  std::vector<float> out;
  out.reserve(count);
  while (out.size() < count) {
    const int m = mode(random);
    for (std::size_t n = stretch(random); n > 0 && out.size() < count; --n) {
      out.push_back(m == 0 ? plain(random) : choices[m][pick(random)]);
    }
  }
  return out;
}

TEST(WaveformBins, RandomDataEqualsASampleBySampleScanOverEachRun) {
  // Fixed seed, so a failure repeats with the same data.
  std::mt19937 random(17);
  // Packet sizes include zero, so empty packets must be accepted between full ones.
  std::uniform_int_distribution<std::size_t> packet_frames(0, 5000);
  for (const std::size_t channels : {1u, 2u}) {
    // 1,300,001 frames is above 2047 × 512 and within 2047 × 1024, which gives 1024 per bin and
    // ceil(1,300,001 / 1024) = 1270 bins, the last one holding 545 frames.
    const std::size_t frames = 1'300'001;
    const std::vector<float> all = random_samples(frames * channels, random);
    WaveformBins bins(channels);
    for (std::size_t done = 0; done < frames;) {
      // Can be zero; it is capped at the frames still left.
      const std::size_t n = std::min(packet_frames(random), frames - done);
      ASSERT_TRUE(
          bins.add_interleaved(std::span<const float>(all.data() + done * channels, n * channels)));
      done += n;
    }
    bins.flush();

    const std::uint64_t per_bin = bins.frames_per_bin();
    EXPECT_EQ(per_bin, 1024u);  // the smallest 256 x 2^k with frames <= 2047 x it
    // Ceiling division, because the flush keeps the final partial bin.
    ASSERT_EQ(bins.bins().size(), (frames + per_bin - 1) / per_bin);
    for (std::size_t b = 0; b < bins.bins().size(); ++b) {
      for (std::size_t c = 0; c < channels; ++c) {
        // Starting from +inf and -inf, the first sample always replaces both.
        float low = std::numeric_limits<float>::infinity();
        float high = -low;
        const std::size_t end = std::min<std::size_t>((b + 1) * per_bin, frames);
        for (std::size_t f = b * per_bin; f < end; ++f) {
          const float s = all[f * channels + c];
          // The comparisons use <= and >= so that a later equal value replaces an earlier one.
          // Because 0.0 and -0.0 compare equal, the sign of the last zero in a run is what is
          // expected.
          if (s <= low) low = s;
          if (s >= high) high = s;
        }
        // Index 0 of a channel's pair is the minimum and index 1 the maximum.
        ASSERT_EQ(bits(bins.bins()[b][c][0]), bits(low)) << "bin " << b << " channel " << c;
        ASSERT_EQ(bits(bins.bins()[b][c][1]), bits(high)) << "bin " << b << " channel " << c;
      }
    }
  }
}

TEST(WaveformBins, OfEqualValuesTheLaterOneStands) {
  WaveformBins bins(1);
  // Both values compare equal, so the later -0.0 must be kept as both minimum and maximum.
  const std::vector<float> zeros{0.0f, -0.0f};
  ASSERT_TRUE(bins.add_interleaved(zeros));
  bins.flush();
  ASSERT_EQ(bins.bins().size(), 1u);
  EXPECT_EQ(bits(bins.bins()[0][0][0]), bits(-0.0f));
  EXPECT_EQ(bits(bins.bins()[0][0][1]), bits(-0.0f));

  // Merging keeps the second bin's value on a tie, and ignores a NaN there.
  const WaveformBin first{{0.0f, 0.0f}};
  const WaveformBin second{{-0.0f, -0.0f}};
  // The first bin holds +0.0 and the second -0.0; on this tie the merged pair must take the second
  // bin's sign.
  const WaveformBin merged = merge_channel_peaks(first, second);
  EXPECT_EQ(bits(merged[0][0]), bits(-0.0f));
  EXPECT_EQ(bits(merged[0][1]), bits(-0.0f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(merge_channel_peaks(WaveformBin{{-0.5f, 0.5f}}, WaveformBin{{nan, nan}}),
            (WaveformBin{{-0.5f, 0.5f}}));
}

TEST(WaveformBins, PartialFrameAndNonFiniteSamplesAreRefused) {
  WaveformBins stereo(2);
  const std::vector<float> three{0.1f, 0.2f, 0.3f};
  // Three samples for two channels is one and a half frames, so the whole packet is refused and no
  // frames are counted.
  EXPECT_EQ(testing::error_text(stereo.add_interleaved(three)), kIncompleteFrameText);
  EXPECT_EQ(stereo.decoded_frames(), 0u);

  // Anywhere in a packet, in either channel.
  for (const float bad :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN()}) {
    for (const std::size_t channels : {1u, 2u}) {
      // With two channels an odd position is in the second channel. Position 0 is the first sample
      // and 999 the last.
      for (const std::size_t at : {0u, 3u, 7u, 8u, 511u, 998u, 999u}) {
        WaveformBins bins(channels);
        // 1000 samples are a whole number of frames for one or two channels, so only the bad value
        // can cause the refusal.
        std::vector<float> samples(1000, 0.25f);
        samples[at] = bad;
        EXPECT_EQ(testing::error_text(bins.add_interleaved(samples)), kNonFiniteText)
            << bad << " at " << at << " of " << channels << " channels";
      }
    }
  }
}

// ---- bins text ----

std::string number_text(float value) {
  // Starts from an empty string so the result holds only this one number's text.
  std::string out;
  write_bin_number(out, value);
  return out;
}

TEST(BinsText, NumberForms) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      //  value, text
      {1.0f, "1.0"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {1e-6f, "0.000001"},
      {5e-6f, "0.000005"},
      {3e-8f, "3e-8"},
      {0.1f, "0.1"},
      {-0.5f, "-0.5"},
      {1.5e-7f, "1.5e-7"},
      {12340.0f, "12340.0"},
      {0.33333334f, "0.33333334"},
      {1e14f, "1e14"},
      {-65536.5f, "-65536.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

// Written as a list of bins, each bin a list of [min,max] pairs, one per channel, with no spaces;
// an empty list gives "[]".
TEST(BinsText, WritesCompactNestedLists) {
  const WaveformBinList bins{{{-0.5f, 0.5f}, {0.0f, 1.0f}}, {{-1.0f, -0.0f}, {3e-8f, 0.1f}}};
  EXPECT_EQ(write_bins_text(bins), "[[[-0.5,0.5],[0.0,1.0]],[[-1.0,-0.0],[3e-8,0.1]]]");
  EXPECT_EQ(write_bins_text({}), "[]");
}

TEST(BinsText, RandomFiniteFloatsReadBackBitExact) {
  std::mt19937 random(5);
  WaveformBinList bins;
  std::vector<float> written;
  while (written.size() < 100'000) {
    // Random bit patterns reach every exponent, negative values and subnormals. Infinities and
    // NaNs are skipped, since the text form holds only finite numbers.
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (!std::isfinite(value)) continue;
    written.push_back(value);
    // Each two values written form one bin holding a single channel pair.
    if (written.size() % 2 == 0) {
      bins.push_back({{written[written.size() - 2], written.back()}});
    }
  }
  const auto read = read_bins_text(write_bins_text(bins));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), bins.size());
  for (std::size_t b = 0; b < bins.size(); ++b) {
    for (std::size_t i = 0; i < 2; ++i) {
      // Compared by bits, so a sign or last-digit loss in the text would fail here and print the
      // written text.
      ASSERT_EQ(bits((*read)[b][0][i]), bits(bins[b][0][i])) << number_text(bins[b][0][i]);
    }
  }
}

TEST(BinsText, ReaderAcceptsWhitespaceAroundAndRefusesOtherShapes) {
  const auto spaced = read_bins_text(" \n[ [ [ -1 , 2.5e-1 ] ] , [ ] ]\t\r\n");
  ASSERT_TRUE(spaced);
  // "-1" in integer form and "2.5e-1" are read as -1.0 and 0.25, and "[ ]" is a bin with no
  // channels.
  EXPECT_EQ(*spaced, (WaveformBinList{{{-1.0f, 0.25f}}, {}}));
  EXPECT_EQ(read_bins_text("[]"), WaveformBinList{});

  const char* refused[] = {
      "[[[1,2,3]]]",    // a pair of three numbers
      "[[[1,2]]] x",    // text after the value
      "[[[1,2]]][]",    // a second value
      "[[[1]]]",        // one number
      "[[1,2]]",        // pairs without a bin around them
      "[[[1,\"2\"]]]",  // a string
      "[[[1,null]]]",   // null
      "[[[01,2]]]",     // not a JSON number
      "[[[1.,2]]]",     // not a JSON number
      "[[[+1,2]]]",     // not a JSON number
      "[[[1e39,2]]]",   // beyond a 32-bit float
      "[[[1,2],]]",     // trailing comma
      "",               // nothing
  };
  // Each text must fail as a whole; none may give a partial list.
  for (const char* text : refused) EXPECT_FALSE(read_bins_text(text)) << text;
}

}  // namespace
}  // namespace corvantis::desktop

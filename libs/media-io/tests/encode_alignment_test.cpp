// A lossy output encoded from a lossy source's decoded samples (which hold the source
// encoder's delay and padding) decodes, through ffmpeg, to the source's frames in number and
// position, for each MPEG version and channel layout of the MP3 header frame, MP4 edit lists
// at other rates and through the metadata copy, raw AAC (which states no delay), a source
// that states none, and samples handed over whole, streamed or made on demand (these are read
// to their end, also past the padding the output leaves out, so that their producer sees them
// all).

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/test_support/heard_audio.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

using test_support::decoded_by_ffmpeg;
using test_support::lag_frames;
using test_support::TempDir;

// Every sample of `file` as this module decodes it, delay and padding included.
std::vector<float> decoded_whole(const std::filesystem::path& file, std::uint16_t& channels,
                                 std::uint32_t& sample_rate) {
  auto audio = open_audio(file);
  EXPECT_THAT(audio, test_support::IsOk());
  if (!audio) return {};
  channels = audio->channels;
  sample_rate = audio->sample_rate;
  std::vector<float> samples;
  for (;;) {
    auto block = decode_next_packet(*audio);
    EXPECT_THAT(block, test_support::IsOk());
    if (!block || !*block) return samples;
    samples.insert(samples.end(), (*block)->begin(), (*block)->end());
  }
}

// How the samples reach the encoder.
enum class Feed { Whole, Streamed, MadeOnDemand };

TEST(EncodeAlignment, LossyOutputsDecodeToTheSourcesFrames) {
  struct Case {
    const char* name;
    const char* extension;
    std::vector<std::string> encoding;  // of the source, by ffmpeg from a 44.1 kHz stereo burst
    Feed feed;
  };
  using enum Feed;
  const std::vector<Case> cases{
      // name, extension, source encoding, feed
      {"MPEG-1 stereo", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, Whole},
      {"MPEG-1 stereo streamed", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, Streamed},
      {"MPEG-1 mono at 48 kHz", "mp3", {"-c:a", "libmp3lame", "-ac", "1", "-ar", "48000"}, Whole},
      {"MPEG-2 stereo at 22.05 kHz", "mp3", {"-c:a", "libmp3lame", "-ar", "22050"}, Whole},
      {"MPEG-2 mono at 16 kHz", "mp3", {"-c:a", "libmp3lame", "-ac", "1", "-ar", "16000"}, Whole},
      {"MPEG-1 variable rate", "mp3", {"-c:a", "libmp3lame", "-q:a", "2"}, Streamed},
      {"MP3 stating no delay", "mp3", {"-c:a", "libmp3lame", "-write_xing", "0"}, Whole},
      {"M4A stereo", "m4a", {"-c:a", "aac", "-b:a", "192k"}, Whole},
      {"M4A mono at 48 kHz streamed", "m4a", {"-c:a", "aac", "-ac", "1", "-ar", "48000"}, Streamed},
      {"M4A whose metadata the copy merges",
       "m4a",
       {"-c:a", "aac", "-movflags", "use_metadata_tags", "-metadata", "mood=calm"},
       Whole},
      {"raw AAC", "aac", {"-c:a", "aac", "-b:a", "192k"}, Whole},
      {"raw AAC streamed", "aac", {"-c:a", "aac", "-ac", "1", "-ar", "48000"}, Streamed},
      {"MPEG-1 stereo made on demand", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, MadeOnDemand},
      {"M4A stereo made on demand", "m4a", {"-c:a", "aac", "-b:a", "192k"}, MadeOnDemand},
      {"raw AAC made on demand", "aac", {"-c:a", "aac", "-b:a", "192k"}, MadeOnDemand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto burst = dir / "burst.wav";
    ASSERT_TRUE(test_support::run_or_fail({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                           burst.string(), "synth", "0.3", "whitenoise", "vol",
                                           "-10dB", "pad", "0.2", "0.3"}));
    const auto source = dir / (std::string("source.") + c.extension);
    ASSERT_TRUE(test_support::ffmpeg_convert(burst, source, c.encoding));
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    const std::vector<float> samples = decoded_whole(source, channels, sample_rate);
    ASSERT_FALSE(samples.empty());

    const auto output = dir / (std::string("output.") + c.extension);
    TrackInfo info;
    info.codec = c.extension == std::string("mp3") ? "mp3" : "aac";
    if (c.feed == Streamed) {
      StreamedSamples streamed;
      streamed.supply(samples);
      ASSERT_THAT(encode_output(output, source, streamed, channels, sample_rate, info, false),
                  test_support::IsOk());
    } else if (c.feed == MadeOnDemand) {
      std::size_t furthest_read = 0;
      const StreamedSamples on_demand([&samples, &furthest_read](std::size_t offset,
                                                                 std::span<float> out,
                                                                 const std::atomic<bool>&) {
        const std::size_t from = std::min(offset, samples.size());
        const std::size_t count = std::min(out.size(), samples.size() - from);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(from), count, out.begin());
        furthest_read = std::max(furthest_read, from + count);
        return count;
      });
      ASSERT_THAT(encode_output(output, source, on_demand, channels, sample_rate, info, false),
                  test_support::IsOk());
      EXPECT_EQ(furthest_read, samples.size());
    } else {
      ASSERT_THAT(encode_output(output, source, samples, channels, sample_rate, info, false),
                  test_support::IsOk());
    }
    const std::vector<float> heard_source = decoded_by_ffmpeg(source);
    const std::vector<float> heard_output = decoded_by_ffmpeg(output);
    ASSERT_FALSE(heard_source.empty());
    EXPECT_EQ(heard_output.size(), heard_source.size());
    EXPECT_EQ(lag_frames(heard_source, heard_output), 0);
  }
}

}  // namespace
}  // namespace corvantis::media_io

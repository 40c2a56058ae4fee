// An output encoded from a source's decoded samples (which hold the source encoder's delay and
// padding) decodes, through ffmpeg, to the source's frames in number and position, for each
// MPEG version and channel layout of the MP3 header frame, MP4 edit lists at other rates and
// through the metadata copy, an ALAC stream cut by a stream copy (whose edit list starts inside
// its first packet), raw AAC (which states no delay), a source that states none, and samples
// handed over whole, streamed or made on demand (these are read to their end, also past the
// padding the output leaves out, so that their producer sees them all). What the encode says
// it wrote gives the output's heard length from its decoded frames, and its codec's frame.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/test_support/heard_audio.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

using test_support::decoded_by_ffmpeg;
using test_support::lag_frames;
using test_support::TempDir;

// Every sample of `file` as this module decodes it, delay and padding included, and its track
// as the probe describes it to the encoder.
std::vector<float> decoded_whole(const std::filesystem::path& file, std::uint16_t& channels,
                                 std::uint32_t& sample_rate, TrackInfo& info) {
  auto audio = open_audio(file);
  EXPECT_THAT(audio, test_support::IsOk());
  if (!audio) return {};
  channels = audio->channels;
  sample_rate = audio->sample_rate;
  auto described = probe_track_info(file, *audio);
  EXPECT_THAT(described, test_support::IsOk());
  if (described) info = std::move(*described);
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

TEST(EncodeAlignment, OutputsDecodeToTheSourcesFrames) {
  struct Case {
    const char* name;
    const char* extension;
    std::vector<std::string> encoding;  // of the source, by ffmpeg from a 44.1 kHz stereo burst
    const char* cut_at;                 // the source then cut there by a stream copy, or null
    Feed feed;
    std::uint32_t codec_frame;  // of the output
  };
  using enum Feed;
  const std::vector<Case> cases{
      // name, extension, source encoding, cut, feed, output codec frame
      {"MPEG-1 stereo", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, nullptr, Whole, 1152},
      {"MPEG-1 stereo streamed",
       "mp3",
       {"-c:a", "libmp3lame", "-b:a", "192k"},
       nullptr,
       Streamed,
       1152},
      {"MPEG-1 mono at 48 kHz",
       "mp3",
       {"-c:a", "libmp3lame", "-ac", "1", "-ar", "48000"},
       nullptr,
       Whole,
       1152},
      {"MPEG-2 stereo at 22.05 kHz",
       "mp3",
       {"-c:a", "libmp3lame", "-ar", "22050"},
       nullptr,
       Whole,
       576},
      {"MPEG-2 mono at 16 kHz",
       "mp3",
       {"-c:a", "libmp3lame", "-ac", "1", "-ar", "16000"},
       nullptr,
       Whole,
       576},
      {"MPEG-2.5 mono at 8 kHz",
       "mp3",
       {"-c:a", "libmp3lame", "-ac", "1", "-ar", "8000"},
       nullptr,
       Whole,
       576},
      {"MPEG-1 variable rate", "mp3", {"-c:a", "libmp3lame", "-q:a", "2"}, nullptr, Streamed, 1152},
      {"MP3 stating no delay",
       "mp3",
       {"-c:a", "libmp3lame", "-write_xing", "0"},
       nullptr,
       Whole,
       1152},
      {"M4A stereo", "m4a", {"-c:a", "aac", "-b:a", "192k"}, nullptr, Whole, 1024},
      {"M4A mono at 48 kHz streamed",
       "m4a",
       {"-c:a", "aac", "-ac", "1", "-ar", "48000"},
       nullptr,
       Streamed,
       1024},
      {"M4A whose metadata the copy merges",
       "m4a",
       {"-c:a", "aac", "-movflags", "use_metadata_tags", "-metadata", "mood=calm"},
       nullptr,
       Whole,
       1024},
      {"ALAC", "m4a", {"-c:a", "alac"}, nullptr, Whole, 0},
      {"ALAC cut by a stream copy", "m4a", {"-c:a", "alac"}, "0.3", Whole, 0},
      {"raw AAC", "aac", {"-c:a", "aac", "-b:a", "192k"}, nullptr, Whole, 1024},
      {"raw AAC streamed",
       "aac",
       {"-c:a", "aac", "-ac", "1", "-ar", "48000"},
       nullptr,
       Streamed,
       1024},
      {"MPEG-1 stereo made on demand",
       "mp3",
       {"-c:a", "libmp3lame", "-b:a", "192k"},
       nullptr,
       MadeOnDemand,
       1152},
      {"M4A stereo made on demand",
       "m4a",
       {"-c:a", "aac", "-b:a", "192k"},
       nullptr,
       MadeOnDemand,
       1024},
      {"raw AAC made on demand",
       "aac",
       {"-c:a", "aac", "-b:a", "192k"},
       nullptr,
       MadeOnDemand,
       1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto burst = dir / "burst.wav";
    ASSERT_TRUE(test_support::run_or_fail({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                           burst.string(), "synth", "0.3", "whitenoise", "vol",
                                           "-10dB", "pad", "0.2", "0.3"}));
    const auto source = dir / (std::string("source.") + c.extension);
    const auto encoded = c.cut_at != nullptr ? dir / (std::string("whole.") + c.extension) : source;
    ASSERT_TRUE(test_support::ffmpeg_convert(burst, encoded, c.encoding));
    if (c.cut_at != nullptr) {
      ASSERT_TRUE(
          test_support::run_or_fail({"ffmpeg", "-nostdin", "-loglevel", "error", "-ss", c.cut_at,
                                     "-i", encoded.string(), "-c", "copy", source.string()}));
    }
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    TrackInfo info;
    const std::vector<float> samples = decoded_whole(source, channels, sample_rate, info);
    ASSERT_FALSE(samples.empty());

    const auto output = dir / (std::string("output.") + c.extension);
    Result<EncodedTiming> written = tl::unexpected(MediaIoError::cancelled());
    if (c.feed == Streamed) {
      StreamedSamples streamed;
      streamed.supply(samples);
      written = encode_output(output, source, streamed, channels, sample_rate, info, false);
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
      written = encode_output(output, source, on_demand, channels, sample_rate, info, false);
      EXPECT_EQ(furthest_read, samples.size());
    } else {
      written = encode_output(output, source, samples, channels, sample_rate, info, false);
    }
    ASSERT_THAT(written, test_support::IsOk());
    const std::vector<float> heard_source = decoded_by_ffmpeg(source);
    const std::vector<float> heard_output = decoded_by_ffmpeg(output);
    ASSERT_FALSE(heard_source.empty());
    EXPECT_EQ(heard_output.size(), heard_source.size());
    EXPECT_EQ(lag_frames(heard_source, heard_output), 0);
    std::uint16_t output_channels = 0;
    std::uint32_t output_rate = 0;
    TrackInfo output_info;
    const std::size_t output_samples =
        decoded_whole(output, output_channels, output_rate, output_info).size();
    ASSERT_NE(output_channels, 0);
    EXPECT_EQ(written->stated, output_info.playable_range);
    EXPECT_EQ(written->codec_frame_frames, c.codec_frame);
    // As the verification compares them: exactly where the output states its timing, within
    // one frame of its codec where it states none (raw AAC, which ends on a whole frame).
    const std::uint64_t source_heard = heard_frames(info.playable_range, samples.size() / channels);
    const std::uint64_t output_heard = written->heard_frames(output_samples / output_channels);
    if (written->stated) {
      EXPECT_EQ(output_heard, source_heard);
    } else {
      EXPECT_LE(output_heard, source_heard + c.codec_frame);
      EXPECT_GE(output_heard + c.codec_frame, source_heard);
    }
  }
}

}  // namespace
}  // namespace corvantis::media_io

// Round trips through the installed ffmpeg: tagged sources with a cover in each format the
// encoder writes, checked with ffprobe and with the application's own tag reader.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/tags.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

using test_support::run_command;
using test_support::TempDir;

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
// which would be undefined.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "key=value" lines of the file's global tags, in lower case.
std::string format_tags(const std::filesystem::path& file) {
  // Tag keys and values are both lower-cased, so the checks below ignore how each container spells
  // a key's case.
  return lower(run_command({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                            "default=noprint_wrappers=1", file.string()})
                   .output);
}

// "codec_name,codec_type" per stream.
std::string streams(const std::filesystem::path& file) {
  return run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name",
                      "-of", "csv=p=0", file.string()})
      .output;
}

// The tone is 0.5 s of 440 Hz at −12 dB, 44.1 kHz stereo, with a 16×16 red JPEG as the cover. The
// 44,100 samples of 0.25 are interleaved stereo, so 22,050 frames, also half a second. `dir` is
// declared first, so it is built before the paths that are derived from it.
struct Fixture {
  TempDir dir;
  std::filesystem::path tone = dir / "tone.wav";
  std::filesystem::path cover = dir / "cover.jpg";
  std::vector<float> samples;

  Fixture() {
    EXPECT_TRUE(test_support::make_tone(tone, 0.5, 440, -12, 44100, 2));
    EXPECT_TRUE(test_support::run_or_fail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                           "color=red:s=16x16", "-frames:v", "1", cover.string()}));
    samples.assign(44100, 0.25f);
  }

  // A tagged source with a cover (none for raw AAC) and ReplayGain values.
  std::filesystem::path make_source(const std::string& extension,
                                    const std::vector<std::string>& codec_args) {
    const auto source = dir / ("source." + extension);
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-i", tone.string()};
    // No cover stream is attached for raw AAC, which the test then expects to carry none.
    if (extension != "aac") {
      argv.insert(argv.end(), {"-i", cover.string(), "-map", "0:a", "-map", "1:v", "-c:v", "copy",
                               "-disposition:v", "attached_pic"});
    }
    argv.insert(argv.end(), codec_args.begin(), codec_args.end());
    argv.insert(
        argv.end(),
        {"-metadata", "title=Night Drive", "-metadata", "artist=Corvid", "-metadata",
         "album=Low End", "-metadata", "genre=Techno", "-metadata", "REPLAYGAIN_TRACK_GAIN=-6.5 dB",
         "-metadata", "REPLAYGAIN_TRACK_PEAK=0.98", "-metadata", "REPLAYGAIN_ALBUM_GAIN=-7.0 dB",
         "-metadata", "REPLAYGAIN_ALBUM_PEAK=0.99", source.string()});
    EXPECT_TRUE(test_support::run_or_fail(argv));
    return source;
  }
};

// Each output is written with neutralizing enabled. ffprobe must show the four text tags, no
// "replaygain" key, and the cover as an mjpeg video stream. The application's reader must see the
// same tags.
TEST(EncodeOutputFfmpeg, TagsAndCoverSurviveInEveryFormat) {
  struct Case {
    std::string extension;
    std::vector<std::string> source_args;
    TrackInfo info;
    std::string streams;        // "codec_name,codec_type" lines
    std::uint32_t codec_frame;  // the output's length tolerance, as the encode states it
  };
  TrackInfo flac24;
  flac24.codec = "flac";
  flac24.bits_per_sample = 24;
  TrackInfo mp3;
  mp3.codec = "mp3";
  mp3.bitrate_bps = 192000;
  TrackInfo aac;
  aac.codec = "aac";
  aac.bitrate_bps = 128000;
  TrackInfo aiff;
  aiff.codec = "pcm_s16be";
  aiff.bits_per_sample = 16;
  const Case cases[] = {
      {"flac", {"-c:a", "flac"}, flac24, "flac,audio\nmjpeg,video\n", 0},
      {"mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3"}, mp3, "mp3,audio\nmjpeg,video\n", 1152},
      {"m4a", {"-c:a", "aac"}, aac, "aac,audio\nmjpeg,video\n", 1024},
      {"aiff",
       {"-c:a", "pcm_s16be", "-write_id3v2", "1"},
       aiff,
       "pcm_s16be,audio\nmjpeg,video\n",
       0},
      {"aac", {"-c:a", "aac", "-write_id3v2", "1"}, aac, "aac,audio\n", 1024},
  };
  Fixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    const auto source = f.make_source(c.extension, c.source_args);
    const auto output = f.dir / ("out." + c.extension);
    const auto result = encode_output(output, source, f.samples, 2, 44100, c.info, true);
    ASSERT_THAT(result, test_support::IsOk());
    // FLAC and AIFF state a codec frame of 0, while MP3 and both AAC outputs state theirs.
    EXPECT_EQ(result->codec_frame_frames, c.codec_frame);

    const std::string tags = format_tags(output);
    for (const char* expected :
         {"title=night drive", "artist=corvid", "album=low end", "genre=techno"}) {
      EXPECT_NE(tags.find(expected), std::string::npos) << expected << " in\n" << tags;
    }
    // The source carries all four ReplayGain tags, so their absence here shows the neutralizing
    // arguments took effect.
    EXPECT_EQ(tags.find("replaygain"), std::string::npos) << tags;
    EXPECT_EQ(streams(output), c.streams);

    // The same tags as the application reads them, source and output alike.
    const auto source_summary = read_tags(source);
    ASSERT_THAT(source_summary, test_support::IsOk());
    EXPECT_EQ(source_summary->title, "Night Drive");
    const auto summary = read_tags(output);
    ASSERT_THAT(summary, test_support::IsOk());
    EXPECT_EQ(summary->title, "Night Drive");
    EXPECT_EQ(summary->artist, "Corvid");
    EXPECT_EQ(summary->album, "Low End");
    EXPECT_EQ(summary->genre, "Techno");
    // Only the raw AAC output has no cover, matching the source made without one.
    EXPECT_EQ(summary->has_cover_art, c.extension != "aac");
    EXPECT_EQ(compare_tags(*source_summary, *summary, true), TagComparison::Preserved);
  }
}

// The key is written with use_metadata_tags. The output must still carry "initialkey", which shows
// the encode copies the source's MP4 metadata after ffmpeg's own mapping.
TEST(EncodeOutputFfmpeg, M4aOutputGetsTheSourceMp4MetadataThatFfmpegDrops) {
  Fixture f;
  // Keys stored as QuickTime "mdta" metadata: ffmpeg's own tag mapping does not carry them.
  const auto source = f.dir / "keyed.m4a";
  ASSERT_TRUE(
      test_support::run_or_fail({"ffmpeg", "-v", "error", "-i", f.tone.string(), "-c:a", "aac",
                                 "-movflags", "use_metadata_tags", "-metadata", "title=Night Drive",
                                 "-metadata", "initialkey=Am", source.string()}));
  TrackInfo aac;
  aac.codec = "aac";
  const auto output = f.dir / "out.m4a";
  const auto result = encode_output(output, source, f.samples, 2, 44100, aac, false);
  ASSERT_THAT(result, test_support::IsOk());
  const std::string tags = format_tags(output);
  EXPECT_NE(tags.find("initialkey=am"), std::string::npos) << tags;

  // Without the source (missing), no metadata copy is attempted and the encode still works.
  ASSERT_TRUE(
      encode_output(f.dir / "bare.m4a", f.dir / "missing.m4a", f.samples, 2, 44100, aac, false));
  // With a source path that does not exist, the encode still succeeds and no key appears, so no
  // copy took place.
  EXPECT_EQ(format_tags(f.dir / "bare.m4a").find("initialkey"), std::string::npos);
}

TEST(EncodeOutputFfmpeg, HighBitDepthFlacStaysTwentyFourBit) {
  Fixture f;
  TrackInfo info;
  info.codec = "flac";
  info.bits_per_sample = 24;
  // The upper-case extension must still select FLAC, and the missing source means no second input.
  const auto output = f.dir / "out.FLAC";
  ASSERT_TRUE(encode_output(output, f.dir / "missing.flac", f.samples, 2, 44100, info, false));
  const std::string probe =
      run_command({"ffprobe", "-v", "error", "-show_entries",
                   "stream=codec_name,sample_fmt,bits_per_raw_sample,sample_rate,channels", "-of",
                   "csv=p=0", output.string()})
          .output;
  // ffprobe prints CSV fields in its own stream-field order, not the requested order. That is why
  // the line reads codec, format, rate, channels, then 24 raw bits inside s32 samples.
  EXPECT_EQ(probe, "flac,s32,44100,2,24\n");
}

}  // namespace
}  // namespace corvantis::media_io

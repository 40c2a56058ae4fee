#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "analyze_stream.hpp"
#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/wav_writer.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/mp4_edits.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::analyzer {
namespace {

namespace ts = corvantis::test_support;

// A mono 32-bit float WAV file of `samples`, built byte by byte.
std::string float_wav(const std::vector<float>& samples, std::uint32_t rate) {
  auto u32 = [](std::uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
      b[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
  };
  auto u16 = [](std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
  };
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 4);
  std::string out = "RIFF" + u32(36 + data_size) + "WAVE";
  out += "fmt " + u32(16) + u16(3) + u16(1) + u32(rate) + u32(rate * 4) + u16(4) + u16(32);
  out += "data" + u32(data_size);
  std::string data(data_size, '\0');
  std::memcpy(data.data(), samples.data(), data_size);
  return out + data;
}

TEST(AnalyzeFile, MeasuresDecodedFilesWithTheirFingerprint) {
  ts::TempDir dir;
  const auto wav = dir / "tone.wav";
  ASSERT_TRUE(ts::make_tone(wav, 5.0, 1000.0, -20.0, 44100, 2));
  struct Case {
    const char* name;
    std::vector<std::string> encode;  // empty: the WAV itself
    double tolerance;                 // a lossy encoder moves a pure tone's level a little
  };
  const Case cases[] = {
      {"tone.wav", {}, 0.01},
      {"tone.flac", {"-c:a", "flac"}, 0.01},
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    if (!c.encode.empty()) {
      ASSERT_TRUE(ts::ffmpeg_convert(wav, file, c.encode));
    }
    const auto result = analyze_file(file);
    ASSERT_THAT(result, test_support::IsOk());
    EXPECT_EQ(result->source_fingerprint, media_io::sha256_file_fingerprint(file).value());
    EXPECT_EQ(result->analyzer_version, "corvantis-analyzer 1.4.1");
    ASSERT_TRUE(result->integrated_lufs);
    // A stereo 1 kHz tone reads its level, less the high-pass stage's 0.04.
    EXPECT_NEAR(*result->integrated_lufs, -20.04, c.tolerance);
    EXPECT_NEAR(*result->sample_peak_dbfs, -20.0, c.tolerance);
    EXPECT_FALSE(result->is_silent_or_insufficient);
  }
}

// Threads of this process now.
std::size_t running_threads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

TEST(AnalyzeFile, DecodingOnTheCallersThreadGivesTheSameCountedAnalysis) {
  ts::TempDir dir;
  const auto wav = dir / "tone.wav";
  ASSERT_TRUE(ts::make_tone(wav, 3.0, 1000.0, -20.0, 44100, 2));
  struct Case {
    const char* name;
    std::vector<std::string> encode;  // empty: the WAV itself
  };
  const Case cases[] = {
      {"tone.wav", {}},
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    if (!c.encode.empty()) {
      ASSERT_TRUE(ts::ffmpeg_convert(wav, file, c.encode));
    }
    const auto ahead = analyze_file_counted(file);
    ASSERT_THAT(ahead, test_support::IsOk());
    // Without decoding ahead, no thread is started while the packets are fed.
    const std::size_t before = running_threads();
    std::size_t most_while_feeding = 0;
    const auto alone = detail::analyze_file_observed(
        file, nullptr,
        [&] { most_while_feeding = std::max(most_while_feeding, running_threads()); }, false);
    ASSERT_THAT(alone, test_support::IsOk());
    EXPECT_EQ(most_while_feeding, before);
    // The two analyses may be stamped in different seconds; every measured field must agree.
    EXPECT_GE(alone->analysis.analyzed_timestamp_utc, ahead->analysis.analyzed_timestamp_utc);
    audio_core::AnalysisResult alone_analysis = alone->analysis;
    alone_analysis.analyzed_timestamp_utc = ahead->analysis.analyzed_timestamp_utc;
    EXPECT_EQ(alone_analysis, ahead->analysis);
    EXPECT_EQ(alone->sample_count, ahead->sample_count);
    EXPECT_EQ(alone->channels, ahead->channels);
  }
}

TEST(AnalyzeFile, ShortFileIsInsufficientNotAnError) {
  ts::TempDir dir;
  const auto wav = dir / "short.wav";
  ASSERT_TRUE(ts::make_tone(wav, 0.25, 440.0, -6.0, 48000, 1));
  const auto result = analyze_file(wav);
  ASSERT_THAT(result, test_support::IsOk());
  EXPECT_TRUE(result->is_silent_or_insufficient);
  EXPECT_EQ(result->warnings, std::vector<std::string>{"INSUFFICIENT_AUDIO_DATA"});
  EXPECT_EQ(result->source_fingerprint, media_io::sha256_file_fingerprint(wav).value());
}

// A damaged decode is told in the analysis's warnings, after the meter's own: packets the
// decoder passed over, and an end well before the length the file states.
TEST(AnalyzeFile, TellsADamagedDecodeInItsWarnings) {
  ts::TempDir dir;
  const auto wav = dir / "tone.wav";
  ASSERT_TRUE(ts::make_tone(wav, 6.0, 1000.0, -20.0, 44100, 2));
  const auto flac = dir / "tone.flac";
  ASSERT_TRUE(ts::ffmpeg_convert(wav, flac, {"-c:a", "flac"}));
  const std::string whole = ts::read_file(flac);
  // The FLAC with bytes from the middle of its audio overwritten by noise.
  std::string garbled = whole;
  for (std::size_t i = 0; i < 600; ++i) {
    garbled[whole.size() / 2 + i] = static_cast<char>((i * 7919u) >> 3);
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> damage;  // the damage codes among the warnings, in order
  };
  const Case cases[] = {
      {"whole", whole, {}},
      {"cut to its first 40%",
       whole.substr(0, whole.size() * 2 / 5),
       {"DECODE_ERRORS_SKIPPED", "DECODE_ENDED_EARLY"}},
      {"its last frame cut short", whole.substr(0, whole.size() - 100), {"DECODE_ERRORS_SKIPPED"}},
      {"noise in the middle", garbled, {"DECODE_ERRORS_SKIPPED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "case.flac";
    ts::write_file(file, c.bytes);
    auto counted = analyze_file_counted(file);
    ASSERT_THAT(counted, ts::IsOk());
    std::vector<std::string> damage;
    for (const std::string& warning : counted->analysis.warnings) {
      if (warning.starts_with("DECODE_")) damage.push_back(warning);
    }
    EXPECT_EQ(damage, c.damage);
    EXPECT_EQ(counted->damage.any(), !c.damage.empty());
    EXPECT_EQ(counted->damage.decoded_frames, counted->sample_count / 2);
    EXPECT_EQ(counted->damage.stated_frames, std::optional<std::uint64_t>(6 * 44100));
  }
}

// An M4A is measured as its edit list plays it: the pieces of its media in order, a pause
// between them as silence, an edit past the media's end as far as the media goes. Its figures
// are those of a WAV holding the very samples it plays (ALAC gives back the 16-bit samples it
// was given). A pause of more than a day costs no more than one of seconds and measures as
// the silence it is.
TEST(AnalyzeFile, MeasuresWhatAnM4aEditListPlays) {
  constexpr std::uint32_t kRate = 44100;
  // 2.5 s of a tone whose middle, from 0.6 s to 1 s, is 20 dB louder than the rest.
  std::vector<float> media(5 * kRate / 2);
  for (std::size_t i = 0; i < media.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    media[i] = static_cast<float>((t >= 0.6 && t < 1.0 ? 0.5 : 0.05) * std::sin(2000.0 * t));
  }
  ts::TempDir dir;
  const auto wav = dir / "media.wav";
  ASSERT_TRUE(media_io::write_wav_direct(wav, media, 1, kRate, 16, false));
  const auto alac = dir / "media.m4a";
  ASSERT_TRUE(ts::ffmpeg_convert(wav, alac, {"-c:a", "alac", "-movie_timescale", "44100"}));

  // Runs of the media [begin, end) and pauses (begin -1, `end` frames long).
  using Runs = std::vector<std::pair<std::int64_t, std::uint32_t>>;
  const auto heard = [&media](const Runs& runs) {
    std::vector<float> out;
    for (const auto& [begin, end] : runs) {
      if (begin < 0) {
        out.insert(out.end(), end, 0.0f);
      } else {
        out.insert(out.end(), media.begin() + begin,
                   media.begin() + std::min<std::size_t>(end, media.size()));
      }
    }
    return out;
  };
  constexpr std::uint32_t k20s = 20 * kRate;
  // Whole hops of 100 ms more: where the meter's hops fall after the pause does not change.
  constexpr std::uint32_t kDays = k20s + 4410u * 970000u;
  const struct {
    const char* name;
    std::vector<ts::Mp4Edit> edits;
    Runs runs;
  } cases[] = {
      {"two edits leave out the loud middle",
       {{0, 26460}, {44100, 22050}},
       {{0, 26460}, {44100, 66150}}},
      {"a pause between them",
       {{0, 26460}, {-1, 4410}, {44100, 22050}},
       {{0, 26460}, {-1, 4410}, {44100, 66150}}},
      {"an edit past the media's end", {{66150, 88200}}, {{66150, 154350}}},
      {"a pause of 20 s",
       {{0, 26460}, {-1, k20s}, {44100, 22050}},
       {{0, 26460}, {-1, k20s}, {44100, 66150}}},
      {"a pause of more than a day",
       {{0, 26460}, {-1, kDays}, {44100, 22050}},
       {{0, 26460}, {-1, k20s}, {44100, 66150}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto edited = dir / "edited.m4a";
    ts::write_file(edited, ts::with_mp4_edits(ts::read_file(alac), c.edits));
    const auto plays = dir / "plays.wav";
    ASSERT_TRUE(media_io::write_wav_direct(plays, heard(c.runs), 1, kRate, 16, false));
    auto measured = analyze_file(edited);
    ASSERT_THAT(measured, ts::IsOk());
    auto expected = analyze_file(plays);
    ASSERT_THAT(expected, ts::IsOk());
    expected->source_fingerprint = measured->source_fingerprint;
    expected->analyzed_timestamp_utc = measured->analyzed_timestamp_utc;
    EXPECT_EQ(*measured, *expected);
  }
}

TEST(AnalyzeFile, CancelFlag) {
  ts::TempDir dir;
  const auto wav = dir / "tone.wav";
  ASSERT_TRUE(ts::make_tone(wav, 3.0, 440.0, -6.0, 48000, 2));

  // Raised before the call: the file is never opened, so a missing path fails
  // the same way.
  std::atomic<bool> cancel{true};
  for (const auto& path : {wav, dir / "missing.wav"}) {
    const auto result = analyze_file(path, &cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AnalyzerError::Kind::Cancelled);
    EXPECT_THAT(result, test_support::FailsWithText("Operation cancelled"));
  }

  // Raised while decoding: the next packet is dropped and the call fails.
  cancel = false;
  int packets = 0;
  const auto result = detail::analyze_file_observed(wav, &cancel, [&] {
    ++packets;
    cancel = true;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AnalyzerError::Kind::Cancelled);
  EXPECT_EQ(packets, 1);

  // A flag that stays down changes nothing.
  cancel = false;
  EXPECT_TRUE(analyze_file(wav, &cancel));
}

TEST(AnalyzeFile, Failures) {
  ts::TempDir dir;
  ts::write_file(dir / "notes.wav", "these are not audio bytes at all, just some text");
  std::vector<float> samples(48000, 0.25f);
  samples[100] = std::numeric_limits<float>::quiet_NaN();
  samples[200] = std::numeric_limits<float>::infinity();
  ts::write_file(dir / "nan.wav", float_wav(samples, 48000));
  samples[200] = 0.25f;
  ts::write_file(dir / "one_nan.wav", float_wav(samples, 48000));

  struct Case {
    const char* file;
    AnalyzerError::Kind kind;
    const char* text_prefix;
  };
  const Case cases[] = {
      {"missing.wav", AnalyzerError::Kind::MediaIo, "Media I/O error: I/O error: "},
      {"notes.wav", AnalyzerError::Kind::MediaIo,
       "Media I/O error: Unsupported format or codec: Probe failed: "},
      {"nan.wav", AnalyzerError::Kind::Analysis,
       "Audio analysis failed: 2 decoded samples are not finite numbers (NaN or infinity)"},
      {"one_nan.wav", AnalyzerError::Kind::Analysis,
       "Audio analysis failed: 1 decoded sample is not a finite number (NaN or infinity)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto result = analyze_file(dir / c.file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().to_string().rfind(c.text_prefix, 0), 0u) << result.error().to_string();
  }
}

}  // namespace
}  // namespace corvantis::analyzer

// The frame gain changes an MP3's level without decoding it; ReplayGain values that the source
// carries describe its level before the gain. Where the plan neutralises them they are removed
// from the output (the leading ID3v2 tag's and the APE tag's), the audio frames written exactly
// as the gain made them and the other tags kept; where it does not, they stay, and the record
// says that they no longer describe the output.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/audio_core/text.hpp"
#include "corvantis/media_io/mp3_gain.hpp"
#include "corvantis/media_io/tags.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/test_support/ape_tag.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::CheckStatus;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;

// The length of the leading ID3v2 tag of `bytes`.
std::size_t id3v2_length(const std::string& bytes) {
  if (bytes.compare(0, 3, "ID3") != 0) return 0;
  std::size_t size = 0;
  for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(bytes[i]) & 0x7F);
  return 10 + size;
}

// A 6 s MP3 at about -20 LUFS with a title, a ReplayGain track gain in its ID3v2 tag, an ID3v1
// tag, and an APE tag before it holding ReplayGain items and one other; `ape_at` is set to where
// the APE tag starts.
bool make_tagged_mp3(const fs::path& file, std::size_t& ape_at) {
  const fs::path wav = file.parent_path() / "plain.wav";
  const fs::path mp3 = file.parent_path() / "plain.mp3";
  if (!test_support::run_or_fail({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                  wav.string(), "synth", "6", "pinknoise", "gain", "-18"}) ||
      !test_support::ffmpeg_convert(
          wav, mp3,
          {"-c:a", "libmp3lame", "-b:a", "192k", "-metadata", "title=Night Drive", "-metadata",
           "REPLAYGAIN_TRACK_GAIN=+3.48 dB", "-id3v2_version", "3", "-write_id3v1", "1"})) {
    return false;
  }
  std::string bytes = test_support::read_file(mp3);
  ape_at = bytes.size() - 128;
  bytes.insert(ape_at, test_support::ape_tag({{"REPLAYGAIN_TRACK_GAIN", "+3.48 dB"},
                                              {"MP3GAIN_MINMAX", "101,210"},
                                              {"replaygain_track_peak", "0.501"}}));
  test_support::write_file(file, bytes);
  return true;
}

TEST(FrameGainReplayGain, RemovedWhereNeutralisedAndTheFramesKeptAsGained) {
  test_support::TempDir dir;
  const fs::path source = dir / "tagged.mp3";
  std::size_t source_ape_at = 0;
  ASSERT_TRUE(make_tagged_mp3(source, source_ape_at));
  const std::string source_bytes = test_support::read_file(source);
  auto source_tags = media_io::read_tags(source);
  ASSERT_THAT(source_tags, test_support::IsOk());
  ASSERT_TRUE(source_tags->has_existing_replay_gain);
  auto analysis = analyzer::analyze_file(source.string(), nullptr);
  ASSERT_THAT(analysis, test_support::IsOk());

  struct Case {
    const char* name;
    bool neutralize;
    bool replaygain_left;
    CheckStatus metadata;
  };
  const Case cases[] = {
      // name, neutralise, ReplayGain left in the output, metadata check
      {"neutralised", true, false, CheckStatus::Passed},
      {"kept on request", false, true, CheckStatus::PassedWithWarnings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir / c.name / "tagged.mp3";
    auto plan = build_processing_plan(
        "file_000000000000", *analysis, -12.0, -1.0, ProcessingMode::PreserveDynamics,
        ProcessingPath::LossyFrameGain, output.string(), c.neutralize, true);
    ASSERT_THAT(plan, test_support::IsOk());
    // The frame gain removes the tags itself: the plan warns of nothing it cannot do.
    for (const std::string& warning : plan->warnings) {
      EXPECT_EQ(warning.find("ReplayGain"), std::string::npos) << warning;
    }
    const auto steps =
        static_cast<std::int16_t>(std::lround(plan->applied_gain_db / media_io::MP3_GAIN_STEP_DB));
    ASSERT_GT(steps, 0);
    auto record = process_track(*plan, source.string(), nullptr);
    ASSERT_THAT(record, test_support::IsOk());
    EXPECT_EQ(record->actual_processing_method, "LosslessMp3FrameGain");
    EXPECT_EQ(record->metadata_preservation, c.metadata);
    const bool outdated_noted =
        std::find(record->warnings.begin(), record->warnings.end(),
                  "ReplayGain tags kept in the output file still describe the source's level, "
                  "not the output's") != record->warnings.end();
    EXPECT_EQ(outdated_noted, c.replaygain_left);

    const std::string out = test_support::read_file(output);
    EXPECT_EQ(audio_core::ascii_lowercase(out).find("replaygain") != std::string::npos,
              c.replaygain_left);
    auto output_tags = media_io::read_tags(output);
    ASSERT_THAT(output_tags, test_support::IsOk());
    EXPECT_EQ(output_tags->has_existing_replay_gain, c.replaygain_left);
    EXPECT_EQ(output_tags->title, "Night Drive");
    EXPECT_NE(out.find("MP3GAIN_MINMAX"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 128, 3), "TAG");

    // Between the tags, the output's bytes are the gained source's, byte for byte.
    auto gained = media_io::adjust_mp3_global_gain(
        {reinterpret_cast<const std::uint8_t*>(source_bytes.data()), source_bytes.size()}, steps);
    ASSERT_THAT(gained, test_support::IsOk());
    const std::size_t source_audio = id3v2_length(source_bytes);
    const std::string gained_audio(gained->begin() + static_cast<long>(source_audio),
                                   gained->begin() + static_cast<long>(source_ape_at));
    const std::size_t output_audio = id3v2_length(out);
    const std::size_t output_ape_at = out.rfind("APETAGEX", out.size() - 128 - 32 - 1);
    ASSERT_NE(output_ape_at, std::string::npos);
    EXPECT_TRUE(out.substr(output_audio, output_ape_at - output_audio) == gained_audio);
    EXPECT_EQ(test_support::temporary_outputs(dir / c.name), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace corvantis::processor

// The frame gain changes an MP3's level without decoding it; the items that name the source's
// level (ReplayGain values, iTunes' Sound Check, mp3gain's records, the LAME extension's gain
// fields) describe it before the gain. Where the plan neutralises ReplayGain they leave the
// output, every other tag frame staying byte for byte in its tag's own version (2.4-only frames
// in a 2.3 tag included) and the audio frames written exactly as the gain made them; where it
// does not, everything stays and the record says that the ReplayGain values no longer describe
// the output. A re-encode of the same files keeps the tags as ffmpeg reads them. The record's
// metadata check compares every frame, so a frame lost on the way is told.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/audio_core/text.hpp"
#include "corvantis/media_io/mp3_gain.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/test_support/ape_tag.hpp"
#include "corvantis/test_support/id3v2_tag.hpp"
#include "corvantis/test_support/lame_extension.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "process_steps.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::CheckStatus;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;

const std::string kLevelFields("\x00\x80\x00\x00\x2C\x4B\x4C\x4B", 8);
const std::string kOutdated =
    "ReplayGain tags kept in the output file still describe the source's level, not the output's";

// A title and no genre (255).
std::string id3v1() {
  return "TAG" + std::string("Night Drive") + std::string(113, '\0') + '\xFF';
}

// How a row's source is tagged: the tags in front of its audio and behind it, and the same tags
// as they are to be once the level items have left.
struct Tagging {
  const char* name;
  std::string head;
  std::string tail;
  std::string expected_head;
  std::string expected_tail;
};

std::vector<Tagging> taggings() {
  const auto v23 = test_support::id3v2_frames_with_level_items(3);
  const auto v24 = test_support::id3v2_frames_with_level_items(4);
  const std::string ape = test_support::ape_tag({{"REPLAYGAIN_TRACK_GAIN", "+3.48 dB"},
                                                 {"MP3GAIN_UNDO", "+002,+002,N"},
                                                 {"Artist", "Corvid"},
                                                 {"MP3GAIN_MINMAX", "101,210"}});
  const std::string kept_ape = test_support::ape_tag({{"Artist", "Corvid"}});
  return {
      {"id3v2.3 with an APE tag and ID3v1", test_support::id3v2_tag(3, v23.all, 64), ape + id3v1(),
       test_support::id3v2_tag(3, v23.kept, 64 + v23.all.size() - v23.kept.size()),
       kept_ape + id3v1()},
      {"id3v2.4 with a footer", test_support::id3v2_tag(4, v24.all, 0, 0x10), "",
       test_support::id3v2_tag(4, v24.kept, 0, 0x10), ""},
  };
}

// A 3 s MP3 at about -20 LUFS, untagged, whose LAME extension states a ReplayGain level.
std::string lame_mp3(const fs::path& dir) {
  const fs::path wav = dir / "plain.wav";
  const fs::path mp3 = dir / "plain.mp3";
  if (!test_support::run_or_fail({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                  wav.string(), "synth", "3", "pinknoise", "gain", "-18"}) ||
      !test_support::ffmpeg_convert(
          wav, mp3, {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "0"})) {
    return {};
  }
  return test_support::with_lame_level_fields(test_support::read_file(mp3), 0, kLevelFields);
}

std::string tags_by_ffprobe(const fs::path& file) {
  return audio_core::ascii_lowercase(
      test_support::run_command({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                                 "default=noprint_wrappers=1", file.string()})
          .output);
}

bool has(const std::vector<std::string>& warnings, const std::string& warning) {
  return std::find(warnings.begin(), warnings.end(), warning) != warnings.end();
}

TEST(FrameGainReplayGain, LevelItemsLeaveWhereNeutralisedAndEveryOtherFrameStays) {
  test_support::TempDir dir;
  const std::string audio = lame_mp3(dir.path());
  ASSERT_FALSE(audio.empty());
  for (const Tagging& tagging : taggings()) {
    SCOPED_TRACE(tagging.name);
    const fs::path source = dir / tagging.name / "tagged.mp3";
    fs::create_directories(source.parent_path());
    test_support::write_file(source, tagging.head + audio + tagging.tail);
    auto analysis = analyzer::analyze_file(source.string(), nullptr);
    ASSERT_THAT(analysis, test_support::IsOk());

    struct Case {
      const char* name;
      ProcessingMode mode;
      bool neutralize;
    };
    const Case cases[] = {
        {"frame gain, neutralised", ProcessingMode::PreserveDynamics, true},
        {"frame gain, kept on request", ProcessingMode::PreserveDynamics, false},
        {"re-encoded, neutralised", ProcessingMode::MatchTarget, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path output = dir / tagging.name / c.name / "tagged.mp3";
      const ProcessingPath path = select_processing_path("mp3", "mp3", c.mode, true);
      auto plan = build_processing_plan("file_000000000000", *analysis, -12.0, -1.0, c.mode, path,
                                        output.string(), c.neutralize, true);
      ASSERT_THAT(plan, test_support::IsOk());
      // The frame gain removes the items itself: the plan warns of nothing it cannot do.
      for (const std::string& warning : plan->warnings) {
        EXPECT_EQ(warning.find("ReplayGain"), std::string::npos) << warning;
      }
      auto record = process_track(*plan, source.string(), nullptr);
      ASSERT_THAT(record, test_support::IsOk());
      EXPECT_EQ(test_support::temporary_outputs(output.parent_path()), std::vector<std::string>{});
      const std::string tags = tags_by_ffprobe(output);
      // The frames only version 2.4 knows, read back as ffmpeg reads them.
      EXPECT_NE(tags.find("tmoo=dark"), std::string::npos) << tags;
      EXPECT_NE(tags.find("tpro=2020 corvid records"), std::string::npos) << tags;
      EXPECT_EQ(tags.find("replaygain") != std::string::npos, !c.neutralize) << tags;
      for (const char* level : {"itunnorm", "mp3gain_minmax"}) {
        EXPECT_EQ(tags.find(level) != std::string::npos, !c.neutralize) << level << tags;
      }
      EXPECT_EQ(record->metadata_preservation,
                c.neutralize ? CheckStatus::Passed : CheckStatus::PassedWithWarnings);
      EXPECT_EQ(has(record->warnings, kOutdated), !c.neutralize);
      if (path != ProcessingPath::LossyFrameGain) {
        EXPECT_EQ(record->actual_processing_method, "LossyReencode");
        EXPECT_TRUE(has(record->warnings,
                        "Lossy audio format was re-encoded; original dynamics preserved."));
        continue;
      }
      EXPECT_EQ(record->actual_processing_method, "LosslessMp3FrameGain");
      EXPECT_TRUE(
          has(record->warnings, "Lossless bitstream frame gain applied without re-encoding."));
      EXPECT_EQ(record->frame_count_match, CheckStatus::Passed);

      // The whole file: the tags as they are to be, and between them the source's frames as the
      // gain made them, the LAME extension's level fields cleared where neutralised.
      const auto steps = static_cast<std::int16_t>(
          std::lround(plan->applied_gain_db / media_io::MP3_GAIN_STEP_DB));
      ASSERT_NE(steps, 0);
      auto gained = media_io::adjust_mp3_global_gain(
          {reinterpret_cast<const std::uint8_t*>(audio.data()), audio.size()}, steps);
      ASSERT_THAT(gained, test_support::IsOk());
      std::string gained_audio(gained->begin(), gained->end());
      const std::string expected = c.neutralize ? tagging.expected_head +
                                                      test_support::with_lame_level_fields(
                                                          gained_audio, 0, std::string(8, '\0')) +
                                                      tagging.expected_tail
                                                : tagging.head + gained_audio + tagging.tail;
      EXPECT_TRUE(test_support::read_file(output) == expected) << "the output differs";
    }
  }
}

// A frame that goes missing between the gain and the check is told: the check compares every
// frame, not the few the summary holds.
TEST(FrameGainReplayGain, AFrameLostOnTheWayIsTold) {
  test_support::TempDir dir;
  const std::string audio = lame_mp3(dir.path());
  ASSERT_FALSE(audio.empty());
  const Tagging tagging = taggings().front();
  const fs::path source = dir / "tagged.mp3";
  test_support::write_file(source, tagging.head + audio + tagging.tail);
  auto analysis = analyzer::analyze_file(source.string(), nullptr);
  ASSERT_THAT(analysis, test_support::IsOk());
  const fs::path output = dir / "out" / "tagged.mp3";
  auto plan = build_processing_plan("file_000000000000", *analysis, -12.0, -1.0,
                                    ProcessingMode::PreserveDynamics,
                                    ProcessingPath::LossyFrameGain, output.string(), true, true);
  ASSERT_THAT(plan, test_support::IsOk());
  // Once rendered, the output's TMOO frame loses a letter (its length kept).
  const auto lose_a_letter = [&output](detail::ProcessStep step) {
    if (step != detail::ProcessStep::Rendered) return;
    for (const auto& entry : fs::directory_iterator(output.parent_path())) {
      std::string bytes = test_support::read_file(entry.path());
      const std::size_t at = bytes.find("Dark");
      if (at != std::string::npos) bytes[at + 3] = 'x';
      test_support::write_file(entry.path(), bytes);
    }
  };
  auto record = detail::process_track_observed(*plan, source.string(), nullptr, lose_a_letter);
  ASSERT_THAT(record, test_support::IsOk());
  EXPECT_EQ(record->metadata_preservation, CheckStatus::PassedWithWarnings);
  EXPECT_TRUE(has(record->warnings,
                  "Some non-critical source metadata tags were omitted in the output file"));
}

}  // namespace
}  // namespace corvantis::processor

// The limiter's view of an M4A whose edit list cuts its media: what plays, in the order it
// plays, put back where it was decoded.

#include "heard_timeline.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/processor/limiter.hpp"

namespace corvantis::processor {
namespace {

using detail::HeardTimeline;
using media_io::ContainerKind;
using media_io::PlayableRange;
using media_io::PlayedPiece;
using media_io::TrackInfo;

constexpr std::uint32_t kRate = 8000;

TrackInfo edited(ContainerKind container, std::vector<PlayedPiece> pieces) {
  TrackInfo info;
  info.container = container;
  info.playable_range = PlayableRange{std::move(pieces)};
  return info;
}

// Which tracks the limiter sees as they play: an MP4 cut otherwise than at its codec's ends.
TEST(HeardTimeline, TakesOnlyAnMp4CutInsideItsMedia) {
  constexpr std::uint64_t kFrames = 40000;
  const struct {
    const char* what;
    TrackInfo info;
    bool heard;
  } cases[] = {
      {"no edit list", TrackInfo{}, false},
      {"an MP3's padding gap", edited(ContainerKind::MpegAudio, {{1105, 20000}, {21000, {}}}),
       false},
      {"the coder's delay and padding", edited(ContainerKind::Mp4, {{2112, kFrames - 1000}}),
       false},
      {"no stated end", edited(ContainerKind::Mp4, {{1024, std::nullopt}}), false},
      {"a late start", edited(ContainerKind::Mp4, {{10000, kFrames}}), true},
      {"an early end", edited(ContainerKind::Mp4, {{1024, 20000}}), true},
      {"two edits", edited(ContainerKind::Mp4, {{1024, 20000}, {21000, kFrames}}), true},
      {"a pause", edited(ContainerKind::Mp4, {{1024, kFrames}, {0, 0, 800}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeardTimeline::of(c.info, 2, kRate, kFrames).has_value(), c.heard) << c.what;
  }
  EXPECT_FALSE(HeardTimeline::of(cases[6].info, 0, kRate, kFrames).has_value());
}

// Noise in stereo whose level jumps between loud and quiet every half second.
std::vector<float> loud_and_quiet(std::uint64_t frames) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> samples(frames * 2);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float level = (i / (kRate / 2)) % 2 == 0 ? 4.0f : 0.05f;
    samples[2 * i] = level * noise(random);
    samples[2 * i + 1] = level * noise(random);
  }
  return samples;
}

// The limited track holds the limiter's run over what plays, a pause of any length as long as it
// is, frame for frame where each heard frame was decoded, and silence elsewhere; the run's
// figures are those of that run.
TEST(HeardTimeline, LimitsWhatPlaysAndPutsItBackWhereItWasDecoded) {
  constexpr std::uint64_t kFrames = 6 * kRate;
  const std::vector<float> track = loud_and_quiet(kFrames);
  // Ends loud, then a pause longer than the timeline keeps, then quiet again.
  const std::uint64_t pause = 30 * kRate;
  ASSERT_GT(pause, HeardTimeline::kMostPauseSeconds * kRate);
  const std::vector<PlayedPiece> pieces{
      {100, kRate / 2 - 300}, {0, 0, pause}, {kRate + kRate / 2, 3 * kRate}};
  const std::optional<HeardTimeline> timeline =
      HeardTimeline::of(edited(ContainerKind::Mp4, pieces), 2, kRate, kFrames);
  ASSERT_TRUE(timeline.has_value());

  std::vector<float> heard;
  timeline->gather(track, heard);
  TruePeakLimiter settings = limiter_settings(-1.0, 2, kRate);
  ASSERT_TRUE(apply_true_peak_limiter_in_place(settings, heard).has_value());
  std::vector<float> limited(track.size(), 1.0f);
  timeline->scatter(heard, limited);

  // The same run over the whole timeline, the pause at its full length.
  std::vector<float> played(track.begin() + 200, track.begin() + 2 * (kRate / 2 - 300));
  played.insert(played.end(), pause * 2, 0.0f);
  played.insert(played.end(), track.begin() + 2 * (kRate + kRate / 2),
                track.begin() + 2 * 3 * kRate);
  TruePeakLimiter whole = limiter_settings(-1.0, 2, kRate);
  const auto expected = apply_true_peak_limiter(whole, played);
  ASSERT_TRUE(expected.has_value());
  const std::size_t first = 2 * (kRate / 2 - 400);
  std::vector<float> expected_track(track.size(), 0.0f);
  std::copy(expected->begin(), expected->begin() + first, expected_track.begin() + 200);
  std::copy(expected->end() - 2 * (3 * kRate - (kRate + kRate / 2)), expected->end(),
            expected_track.begin() + 2 * (kRate + kRate / 2));
  EXPECT_EQ(limited, expected_track);
  EXPECT_EQ(settings.max_gain_reduction_db, whole.max_gain_reduction_db);
  EXPECT_EQ(settings.limited_frames, whole.limited_frames);
  EXPECT_GT(settings.max_gain_reduction_db, 10.0);
}

}  // namespace
}  // namespace corvantis::processor

// An M4A output's edit list states the lead-in its encoder was fed as encoder delay and lasts
// exactly the frames fed after it: the movie's timescale becomes the sample rate, so that the
// durations count frames; read from and written to exact bytes.

#include "mp4/sound_start.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ffmpeg/playable_range.hpp"
#include "mp4/mp4_boxes.hpp"
#include "mp4_test_bytes.hpp"

namespace corvantis::media_io::detail {
namespace {

using namespace mp4_testing;

Mp4Bytes versioned(std::string_view type, std::uint8_t version, const Mp4Bytes& payload) {
  return box(type, cat({Mp4Bytes{version, 0, 0, 0}, payload}));
}

// "mvhd" or "mdhd": times, the timescale, the duration (and, for "mvhd", what follows it).
Mp4Bytes time_header(std::string_view type, std::uint8_t version, std::uint32_t timescale,
                     std::uint64_t duration) {
  const Mp4Bytes rest = type == "mvhd" ? Mp4Bytes(80, 0) : Mp4Bytes(4, 0);
  if (version == 1) {
    return versioned(type, 1, cat({be64(0), be64(0), be32(timescale), be64(duration), rest}));
  }
  return versioned(
      type, 0,
      cat({be32(0), be32(0), be32(timescale), be32(static_cast<std::uint32_t>(duration)), rest}));
}

// "tkhd": times, the track id, a reserved word, the duration, then the rest of the box.
Mp4Bytes track_header(std::uint8_t version, std::uint64_t duration) {
  if (version == 1) {
    return versioned("tkhd", 1,
                     cat({be64(0), be64(0), be32(1), be32(0), be64(duration), Mp4Bytes(60, 0)}));
  }
  return versioned("tkhd", 0,
                   cat({be32(0), be32(0), be32(1), be32(0),
                        be32(static_cast<std::uint32_t>(duration)), Mp4Bytes(60, 0)}));
}

Mp4Bytes edit_list(std::uint8_t version, std::uint64_t duration, std::int64_t media_time) {
  const Mp4Bytes entry =
      version == 1
          ? cat({be64(duration), be64(static_cast<std::uint64_t>(media_time)), be32(0x10000)})
          : cat({be32(static_cast<std::uint32_t>(duration)),
                 be32(static_cast<std::uint32_t>(media_time)), be32(0x10000)});
  return box("edts", versioned("elst", version, cat({be32(1), entry})));
}

Mp4Bytes handler(std::string_view kind) {
  return versioned("hdlr", 0, cat({be32(0), bytes_of(kind), Mp4Bytes(12, 0), Mp4Bytes{0}}));
}

struct Track {
  std::string kind = "soun";
  std::uint8_t version = 0;
  std::uint64_t duration = 10000;                 // movie timescale
  std::optional<std::int64_t> media_time = 1024;  // none: no edit list
};

Mp4Bytes movie(std::uint8_t version, std::uint32_t timescale, std::uint64_t duration,
               const std::vector<Track>& tracks) {
  Mp4Bytes children = time_header("mvhd", version, timescale, duration);
  for (const Track& track : tracks) {
    Mp4Bytes trak = track_header(track.version, track.duration);
    if (track.media_time) {
      trak = cat({trak, edit_list(track.version, track.duration, *track.media_time)});
    }
    trak = cat({trak, box("mdia", cat({time_header("mdhd", track.version, 44100, 500000),
                                       handler(track.kind)}))});
    children = cat({children, box("trak", trak)});
  }
  return box("moov", children);
}

TEST(SoundTiming, StatesTheLeadInAndTheHeardFramesInFrames) {
  struct Case {
    const char* name;
    Mp4Bytes moov;
    Mp4Bytes expected;  // empty: refused, the box unchanged
  };
  const Track sound;
  const Track picture{"vide", 0, 5000, 0};
  const std::vector<Case> cases{
      // name, movie box, the box once 1,024 frames of lead-in and 440,000 heard are stated
      {"milliseconds to frames", movie(0, 1000, 10000, {sound}),
       movie(0, 44100, 440000, {{"soun", 0, 440000, 2048}})},
      {"64-bit boxes", movie(1, 1000, 10000, {{"soun", 1, 10000, 1024}}),
       movie(1, 44100, 440000, {{"soun", 1, 440000, 2048}})},
      {"a picture track keeps its length", movie(0, 1000, 10000, {picture, sound}),
       movie(0, 44100, 440000, {{"vide", 0, 220500, 0}, {"soun", 0, 440000, 2048}})},
      {"no edit list", movie(0, 1000, 10000, {{"soun", 0, 10000, std::nullopt}}), {}},
      {"an empty edit", movie(0, 1000, 10000, {{"soun", 0, 10000, -1}}), {}},
      {"no sound track", movie(0, 1000, 10000, {picture}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp4Bytes moov = c.moov;
    const auto stated = state_sound_timing(moov, 1024, 440000, 44100);
    if (c.expected.empty()) {
      EXPECT_FALSE(stated.has_value());
      EXPECT_EQ(moov, c.moov);
    } else {
      ASSERT_TRUE(stated.has_value()) << stated.error().to_string();
      EXPECT_EQ(moov, c.expected);
      const auto range = mp4_edit_list_range(moov, 44100);
      ASSERT_TRUE(range.has_value());
      EXPECT_EQ(*range, PlayableRange::between(2048, 2048 + 440000));
    }
  }
}

TEST(SoundTiming, ADurationBeyondItsFieldChangesNothing) {
  // A day and a half of frames does not fit a 32-bit duration.
  Mp4Bytes moov = movie(0, 1000, 10000, {Track{}});
  const Mp4Bytes before = moov;
  EXPECT_FALSE(state_sound_timing(moov, 1024, std::uint64_t{1} << 33, 44100).has_value());
  EXPECT_EQ(moov, before);
}

}  // namespace
}  // namespace corvantis::media_io::detail

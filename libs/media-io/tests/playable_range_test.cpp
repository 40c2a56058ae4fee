// What a lossy source's header says its players drop: the MP3 header frame's LAME extension
// and the MP4 edit list, read from exact bytes.

#include "ffmpeg/playable_range.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/heard_frames.hpp"
#include "mp4_test_bytes.hpp"

namespace corvantis::media_io::detail {
namespace {

using namespace mp4_testing;

// A Layer III header frame: the four header bytes, the side information (zero), then the
// Xing or Info tag with `flags` and the fields they announce, and a LAME extension.
struct HeaderFrame {
  // bytes() reads the MPEG version from bits 3–4 of the second byte and the channel mode from bits
  // 6–7 of the fourth, so changing these bytes changes the side-information size and the samples
  // per frame.
  std::vector<std::uint8_t> header{0xFF, 0xFB, 0x90, 0x64};  // MPEG-1, 44.1 kHz, joint stereo
  std::string tag = "Info";
  // Bit 0x1 announces the frame count. Bits 0x2, 0x4 and 0x8 add a byte count, a 100-byte table
  // and another 32-bit field, in that order, ahead of the encoder string.
  std::uint32_t flags = 0x1;
  // The frame count times the samples per frame (1152 for MPEG-1, 576 otherwise) gives the decoded
  // length at which the expected ranges end.
  std::uint32_t frames = 384;
  std::string encoder = "LAME3.100";
  // Delay and padding each take 12 bits of one 24-bit field.
  std::uint32_t delay = 576;
  std::uint32_t padding = 792;

  std::vector<std::uint8_t> bytes() const {
    // A version value of 3 means MPEG-1; any other value takes the shorter MPEG-2 side-information
    // sizes.
    const bool mpeg1 = ((header[1] >> 3) & 0x3) == 0x3;
    const bool mono = ((header[3] >> 6) & 0x3) == 0x3;
    Mp4Bytes out = header;
    // Side information is 32 bytes for MPEG-1 stereo, 17 for MPEG-1 mono or MPEG-2 stereo, and 9
    // for MPEG-2 mono. The tag therefore starts at byte 36 in the default frame and at byte 13 for
    // MPEG-2 mono.
    out.resize(4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17)), 0);
    out = cat({out, bytes_of(tag), be32(flags)});
    if ((flags & 0x1) != 0) out = cat({out, be32(frames)});
    if ((flags & 0x2) != 0) out = cat({out, be32(123456)});
    if ((flags & 0x4) != 0) out = cat({out, Mp4Bytes(100, 0x7F)});
    if ((flags & 0x8) != 0) out = cat({out, be32(57)});
    // The encoder string is padded with 0x55 filler to 21 bytes. The delay-and-padding field
    // therefore always lands 21 bytes after the string starts, wherever the optional fields have
    // pushed it.
    out = cat({out, bytes_of(encoder), Mp4Bytes(21 - encoder.size(), 0x55)});
    // With the defaults, 576 is 0x240 and 792 is 0x318, which gives 0x240318, written as the bytes
    // 0x24 0x03 0x18.
    const std::uint32_t field = (delay << 12) | padding;
    out = cat({out,
               Mp4Bytes{static_cast<std::uint8_t>(field >> 16),
                        static_cast<std::uint8_t>(field >> 8), static_cast<std::uint8_t>(field)},
               Mp4Bytes(200, 0)});
    return out;
  }
};

TEST(PlayableRange, Mp3HeaderFrame) {
  struct Case {
    const char* name;
    HeaderFrame frame;
    std::optional<PlayableRange> expected;
  };
  // Builds a default frame and applies one change, so each case differs from the defaults only in
  // the fields its lambda sets.
  auto with = [](auto change) {
    HeaderFrame frame;
    change(frame);
    return frame;
  };
  // 384 frames of 1152: 442368 decoded; the decoder adds 529 frames of delay at the start, and
  // drops the padding window [442368 - 792 + 529, 442368) at the stated end, then plays on.
  constexpr std::uint64_t kEnd = 442368;
  // 1105 is the stated delay 576 plus the 529 the decoder adds, and the dropped window is [442105,
  // 442368).
  const PlayableRange stated = PlayableRange::between(1105, std::nullopt, kEnd - 792 + 529, kEnd);
  // With padding 300 the window would start at kEnd + 229, past the decoded end, so only the start
  // is kept. Clearing the flags leaves no frame count to place the window. An unknown encoder
  // string or a tag other than Xing or Info gives no range at all.
  const std::vector<Case> cases{
      // name, header frame, range
      {"LAME, frame count only", HeaderFrame{}, stated},
      {"every optional field before the extension", with([](auto& f) { f.flags = 0xF; }), stated},
      {"Xing tag", with([](auto& f) { f.tag = "Xing"; }), stated},
      {"written by ffmpeg", with([](auto& f) { f.encoder = "Lavc59.37"; }), stated},
      {"mono, shorter side information", with([](auto& f) { f.header[3] = 0xC4; }), stated},
      {"MPEG-2: shorter side information and 576 frames a frame", with([](auto& f) {
         // Second byte 0xF3 has version bits 2, so this is not MPEG-1: 576 samples per frame and
         // 17 bytes of stereo side information. 100 frames decode to 57600, and the window is
         // [57129, 57600).
         f.header = {0xFF, 0xF3, 0x80, 0x64};
         f.frames = 100;
         f.padding = 1000;
       }),
       PlayableRange::between(1105, std::nullopt, 57600 - 1000 + 529, 57600)},
      {"MPEG-2 mono", with([](auto& f) {
         // 0xC4 sets the channel mode to mono, so the side information shrinks to 9 bytes; the
         // default 384 frames of 576 give 221184.
         f.header = {0xFF, 0xF3, 0x80, 0xC4};
       }),
       PlayableRange::between(1105, std::nullopt, 384 * 576 - 792 + 529, 384 * 576)},
      {"padding shorter than the decoder's delay drops nothing",
       with([](auto& f) { f.padding = 300; }), PlayableRange::between(1105, std::nullopt)},
      {"no frame count: to the end", with([](auto& f) { f.flags = 0x0; }),
       PlayableRange::between(1105, std::nullopt)},
      {"another encoder's fields are not read", with([](auto& f) { f.encoder = "GOGO"; }),
       std::nullopt},
      {"no tag", with([](auto& f) { f.tag = "abcd"; }), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.frame.bytes();
    EXPECT_EQ(mp3_header_frame_range(bytes, bytes.size()), c.expected);
  }
  // Thirty bytes of 0xFF hold no tag and must give no range.
  EXPECT_EQ(mp3_header_frame_range(std::vector<std::uint8_t>(30, 0xFF), 30), std::nullopt);
}

// A full box with a chosen version byte and three zero flag bytes, where full_box always writes
// version 0.
Mp4Bytes versioned(std::string_view type, std::uint8_t version, const Mp4Bytes& payload) {
  return box(type, cat({Mp4Bytes{version, 0, 0, 0}, payload}));
}

// A movie header or media header with `timescale`, in version 0 or 1.
Mp4Bytes time_header(std::string_view type, std::uint8_t version, std::uint32_t timescale) {
  // Version 1 widens the two times and the duration to 64 bits while the timescale stays 32 bits.
  // The timescale therefore sits 20 bytes after the box header in version 1 and 12 bytes in
  // version 0.
  if (version == 1) return versioned(type, 1, cat({be64(0), be64(0), be32(timescale), be64(0)}));
  return versioned(type, 0, cat({be32(0), be32(0), be32(timescale), be32(0)}));
}

// An edit-list entry: the segment duration in movie ticks, the media time in media ticks (−1 marks
// a pause) and a 16.16 fixed-point rate, where 0x10000 is normal speed. In version 0 the casts
// keep the low 32 bits, so −1 is written as 0xFFFFFFFF.
Mp4Bytes edit(std::uint8_t version, std::uint64_t duration, std::int64_t media_time,
              std::uint32_t rate = 0x10000) {
  if (version == 1) {
    return cat({be64(duration), be64(static_cast<std::uint64_t>(media_time)), be32(rate)});
  }
  return cat({be32(static_cast<std::uint32_t>(duration)),
              be32(static_cast<std::uint32_t>(media_time)), be32(rate)});
}

// The entry count comes first and is taken from the edits given; the "entry count beyond the box"
// case writes its own count instead.
Mp4Bytes elst(std::uint8_t version, std::initializer_list<Mp4Bytes> edits) {
  return versioned("elst", version,
                   cat({be32(static_cast<std::uint32_t>(edits.size())), cat(edits)}));
}

Mp4Bytes trak(const std::string& handler, std::optional<Mp4Bytes> edit_list,
              std::uint32_t media_timescale = 44100, std::uint8_t version = 0) {
  // mdhd carries the media timescale that media times are converted from; hdlr names the track
  // kind, such as soun or vide.
  Mp4Bytes mdia = box("mdia", cat({time_header("mdhd", version, media_timescale), hdlr(handler)}));
  if (!edit_list) return box("trak", mdia);
  // edts goes ahead of mdia inside trak.
  return box("trak", cat({box("edts", *edit_list), mdia}));
}

// What an edit list states: a range (none: the whole decoded stream plays), or a refusal.
struct EditListCase {
  const char* name;
  Mp4Bytes moov;
  std::optional<PlayableRange> expected;
  // True when the reader must return an error rather than a range.
  bool refused = false;
};

// Media pieces [begin, end) and pauses of `silence` frames, in order.
PlayableRange pieces(std::initializer_list<PlayedPiece> all) {
  return PlayableRange{std::vector<PlayedPiece>(all)};
}
PlayedPiece media(std::uint64_t begin, std::uint64_t end) {
  return {begin, end, 0};
}
// A pause has begin 0, no end and only a silence count; a media piece from media() has no silence.
PlayedPiece pause(std::uint64_t frames) {
  return {0, std::nullopt, frames};
}

void expect_edit_list_cases(const std::vector<EditListCase>& cases) {
  for (const EditListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 44100 is the output rate that every expected frame count is given in.
    const auto range = mp4_edit_list_range(c.moov, 44100);
    if (c.refused) {
      ASSERT_FALSE(range.has_value());
      // The message must name the edit list, which tells a refusal apart from other read failures.
      EXPECT_NE(range.error().to_string().find("edit list cannot be honoured"), std::string::npos)
          << range.error().to_string();
      continue;
    }
    ASSERT_TRUE(range.has_value()) << range.error().to_string();
    EXPECT_EQ(*range, c.expected);
  }
}

TEST(PlayableRange, Mp4EditListOfOneEdit) {
  // Movie timescale 1000 makes edit durations milliseconds, so 10000 ms become 441000 frames at
  // 44100 Hz. The media time 1024 is already in 44100 Hz media ticks; at a media rate of 22050 it
  // doubles to 2048. An entry count larger than the entries present gives no range rather than a
  // refusal.
  const Mp4Bytes ms = time_header("mvhd", 0, 1000);
  expect_edit_list_cases({
      // name, movie box, range at 44100 Hz
      {"one edit", moov({ms, trak("soun", elst(0, {edit(0, 10000, 1024)}))}),
       PlayableRange::between(1024, 1024 + 441000)},
      {"64-bit headers and edit",
       moov({time_header("mvhd", 1, 44100),
             trak("soun", elst(1, {edit(1, 441017, 2112)}), 44100, 1)}),
       PlayableRange::between(2112, 2112 + 441017)},
      {"media at half the rate", moov({ms, trak("soun", elst(0, {edit(0, 1000, 1024)}), 22050)}),
       PlayableRange::between(2048, 2048 + 44100)},
      {"the sound track behind a picture track",
       moov({ms, trak("vide", elst(0, {edit(0, 5, 7)})),
             trak("soun", elst(0, {edit(0, 10000, 1024)}))}),
       PlayableRange::between(1024, 1024 + 441000)},
      {"an empty edit", moov({ms, trak("soun", elst(0, {edit(0, 10000, -1)}))}), std::nullopt},
      {"a pause before the edit is passed over",
       moov({ms, trak("soun", elst(0, {edit(0, 100, -1), edit(0, 10000, 1024)}))}),
       PlayableRange::between(1024, 1024 + 441000)},
      {"an edit of no length", moov({ms, trak("soun", elst(0, {edit(0, 0, 1024)}))}), std::nullopt},
      {"an entry count beyond the box",
       moov({ms, trak("soun", versioned("elst", 0, cat({be32(3), edit(0, 10000, 1024)})))}),
       std::nullopt},
      {"no edit list", moov({ms, trak("soun", std::nullopt)}), std::nullopt},
      {"no movie header", moov({trak("soun", elst(0, {edit(0, 10000, 1024)}))}), std::nullopt},
  });
}

TEST(PlayableRange, Mp4EditListOfSeveralEdits) {
  const Mp4Bytes ms = time_header("mvhd", 0, 1000);
  // The slack is one movie tick, 1 ms or 44.1 frames, rounded up to 45. A second edit that starts
  // 45 frames before the first ends is accepted, and the first edit is cut at that start; 46
  // frames is refused. An edit starting before an earlier edit's start, any rate other than
  // 0x10000, and negative media times other than −1 are refused too.
  expect_edit_list_cases({
      // name, movie box, pieces at 44100 Hz or refused
      {"two edits of the media, in order",
       moov({ms, trak("soun", elst(0, {edit(0, 5000, 1024), edit(0, 5000, 300000)}))}),
       pieces({media(1024, 1024 + 220500), media(300000, 300000 + 220500)})},
      {"the second edit right behind the first",
       moov({ms, trak("soun", elst(0, {edit(0, 1000, 1024), edit(0, 1000, 1024 + 44100)}))}),
       pieces({media(1024, 1024 + 44100), media(1024 + 44100, 1024 + 88200)})},
      {"a pause after the edit is heard",
       moov({ms, trak("soun", elst(0, {edit(0, 10000, 1024), edit(0, 100, -1)}))}),
       pieces({media(1024, 1024 + 441000), pause(4410)})},
      {"a pause between two edits",
       moov({ms, trak("soun", elst(0, {edit(0, 100, -1), edit(0, 1000, 1024), edit(0, 500, -1),
                                       edit(0, 1000, 90000)}))}),
       pieces({media(1024, 1024 + 44100), pause(22050), media(90000, 90000 + 44100)})},
      // 600 ms are 26460 frames: the first edit reaches 21 frames past where the second starts,
      // within a tick of the movie (45 frames, rounded up), and ends there.
      {"edits that touch within a tick of the movie",
       moov({ms, trak("soun", elst(0, {edit(0, 600, 1024), edit(0, 500, 1024 + 26439)}))}),
       pieces({media(1024, 1024 + 26439), media(1024 + 26439, 1024 + 26439 + 22050)})},
      {"edits that touch by a whole tick, a pause between them",
       moov({ms, trak("soun", elst(0, {edit(0, 600, 1024), edit(0, 100, -1),
                                       edit(0, 500, 1024 + 26460 - 45)}))}),
       pieces({media(1024, 1024 + 26415), pause(4410), media(1024 + 26415, 1024 + 26415 + 22050)})},
      {"edits that overlap by more than a tick",
       moov({ms, trak("soun", elst(0, {edit(0, 600, 1024), edit(0, 500, 1024 + 26460 - 46)}))}),
       std::nullopt, true},
      {"an edit within a tick of the start of a shorter one before it",
       moov({ms, trak("soun", elst(0, {edit(0, 1, 1024), edit(0, 500, 1024 - 1)}))}), std::nullopt,
       true},
      {"an edit going back in the media",
       moov({ms, trak("soun", elst(0, {edit(0, 5000, 300000), edit(0, 5000, 1024)}))}),
       std::nullopt, true},
      {"overlapping edits",
       moov({ms, trak("soun", elst(0, {edit(0, 5000, 1024), edit(0, 5000, 2048)}))}), std::nullopt,
       true},
      {"an edit at twice the speed",
       moov({ms, trak("soun", elst(0, {edit(0, 10000, 1024, 0x20000)}))}), std::nullopt, true},
      {"an edit that dwells", moov({ms, trak("soun", elst(0, {edit(0, 10000, 1024, 0)}))}),
       std::nullopt, true},
      {"a media time before the media", moov({ms, trak("soun", elst(0, {edit(0, 10000, -5)}))}),
       std::nullopt, true},
  });
}

TEST(PlayableRange, HeardFramesFollowThePiecesAsFarAsTheStreamGoes) {
  struct Case {
    const char* name;
    PlayableRange range;
    std::uint64_t decoded;
    std::uint64_t heard;
  };
  // Pieces [100,200), 50 frames of silence, then [300,400): at most 100 + 50 + 100 = 250 frames
  // are heard. A 350-frame stream reaches 50 frames of the second piece, giving 200. A 250-frame
  // stream stops between the pieces yet still counts the pause, giving 150.
  const PlayableRange two = pieces({media(100, 200), pause(50), media(300, 400)});
  // For the MP3 range, 10000 decoded frames lose 1105 at the start and the 1000-frame gap. With
  // 5500 decoded, play stops at the gap start 5000, leaving 3895.
  const std::vector<Case> cases{
      // name, range, decoded frames, heard frames
      {"all of every piece", two, 1000, 250},
      {"the stream ends within the second piece", two, 350, 200},
      {"the stream ends between the pieces", two, 250, 150},
      {"the stream ends before the first frame that plays", two, 100, 0},
      {"an MP3's range less its gap", PlayableRange::between(1105, std::nullopt, 5000, 6000), 10000,
       10000 - 1105 - 1000},
      {"a gap reaching past the stream's end",
       PlayableRange::between(1105, std::nullopt, 5000, 6000), 5500, 5000 - 1105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.range.heard_frames(c.decoded), c.heard);
  }
}

// A stream of 10 stereo frames, frame i holding i and -i, handed to a HeardStream in blocks of
// `block_frames`: what it gives back, a frame as its number, a frame of a pause as -1.
std::vector<int> heard_of_ten_frames(const std::optional<PlayableRange>& range,
                                     std::size_t block_frames) {
  // Interleaved stereo: frame i is the pair (i, −i), 20 floats in all.
  std::vector<float> stream;
  for (int i = 0; i < 10; ++i) stream.insert(stream.end(), {float(i), -float(i)});
  std::vector<int> heard;
  // Each part gives its leading silence first, then samples. The check that the right channel
  // mirrors the left shows that the parts hold whole frames.
  const HeardStream::Take take = [&heard](const HeardPart& part) {
    heard.insert(heard.end(), part.silence_frames, -1);
    for (std::size_t i = 0; i + 1 < part.samples.size(); i += 2) {
      EXPECT_EQ(part.samples[i + 1], -part.samples[i]);
      heard.push_back(static_cast<int>(part.samples[i]));
    }
  };
  HeardStream walk(range, 2);
  // The last block is cut to what is left: blocks of 3 frames give 3, 3, 3 and 1.
  for (std::size_t at = 0; at < stream.size(); at += 2 * block_frames) {
    walk.add(
        std::span<const float>(stream).subspan(at, std::min(2 * block_frames, stream.size() - at)),
        take);
  }
  // finish runs after the last block; the cases with a trailing pause expect its silence to have
  // arrived by the time it returns.
  walk.finish(take);
  return heard;
}

TEST(HeardStream, GivesBackThePiecesInTheOrderTheyPlay) {
  struct Case {
    const char* name;
    std::optional<PlayableRange> range;
    std::vector<int> heard;
  };
  const std::vector<Case> cases{
      // name, range, frames heard (-1: silence)
      {"no range: every frame", std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"from a frame on", PlayableRange::between(3, std::nullopt), {3, 4, 5, 6, 7, 8, 9}},
      {"two pieces", pieces({media(2, 5), media(7, 9)}), {2, 3, 4, 7, 8}},
      {"pieces that touch", pieces({media(0, 3), media(3, 6)}), {0, 1, 2, 3, 4, 5}},
      {"a pause between two pieces",
       pieces({media(2, 5), pause(2), media(5, 7)}),
       {2, 3, 4, -1, -1, 5, 6}},
      {"a piece past the stream's end, a pause behind it",
       pieces({media(8, 20), pause(3)}),
       {8, 9, -1, -1, -1}},
      {"nothing the stream reaches, a pause behind it", pieces({media(12, 15), pause(2)}), {}},
      {"an MP3's gap", PlayableRange::between(1, std::nullopt, 4, 6), {1, 2, 3, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    // Blocks of 1, 3, 4 and 10 frames must give the same frames, which covers pieces and pauses
    // that straddle a block edge.
    for (const std::size_t block : {1, 3, 4, 10}) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
      EXPECT_EQ(heard_of_ten_frames(c.range, block), c.heard);
    }
  }
}

}  // namespace
}  // namespace corvantis::media_io::detail

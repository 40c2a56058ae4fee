// An MP3 written without the items that name its level: its leading ID3v2 tag and its APE tag
// lose those items and keep every other one byte for byte (the ID3v2 tag in its own version and,
// where it can, at its own length), the ReplayGain fields of the header frame's LAME extension
// are cleared with their checksum made true again, the rest of the audio is left as it is, and a
// tag that cannot be read is left whole.

#include "mp3/mp3_replaygain.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/audio_core/text.hpp"
#include "corvantis/test_support/ape_tag.hpp"
#include "corvantis/test_support/id3v2_tag.hpp"
#include "corvantis/test_support/lame_extension.hpp"
#include "tags/id3v2_replaygain.hpp"
#include "tags/level_items.hpp"

namespace corvantis::media_io::detail {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;
using test_support::id3v2_comment;
using test_support::id3v2_frame;
using test_support::id3v2_tag;
using test_support::id3v2_text;
using test_support::id3v2_user_text;

std::string ape(const Items& items, bool header, int claimed_count = -1) {
  return test_support::ape_tag(items, header, claimed_count);
}

std::string id3v1() {
  return "TAG" + std::string(125, 'x');
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(LevelItems, NamedByReplayGainSoundCheckAndMp3gain) {
  EXPECT_TRUE(contains_replaygain("REPLAYGAIN_ALBUM_PEAK"));
  EXPECT_TRUE(contains_replaygain("x_ReplayGain"));
  EXPECT_FALSE(contains_replaygain("replay_gain"));
  EXPECT_FALSE(contains_replaygain(""));
  const std::pair<const char*, bool> cases[] = {
      {"REPLAYGAIN_TRACK_GAIN", true},
      {"replaygain_album_peak", true},
      {"iTunNORM", true},
      {"ITUNNORM", true},
      {"MP3GAIN_MINMAX", true},
      {"mp3gain_undo", true},
      {"MP3GAIN_ALBUM_MINMAX", true},
      {"iTunSMPB", false},
      {"iTunNORM2", false},
      {"MP3GAIN", false},
      {"Artist", false},
      {"", false},
  };
  for (const auto& [key, level] : cases) EXPECT_EQ(names_level_item(key), level) << key;
}

TEST(Mp3WithoutLevelItems, TagsLoseTheirLevelItemsAndTheAudioStays) {
  const std::string audio = std::string(64, '\xFF') + "frames";
  const Items mixed = {{"REPLAYGAIN_TRACK_GAIN", "+3.48 dB"},
                       {"MP3GAIN_MINMAX", "101,210"},
                       {"Artist", "Corvid"},
                       {"ReplayGain_Album_Peak", "0.9"},
                       {"MP3GAIN_UNDO", "+002,+002,N"}};
  const std::string titled =
      id3v2_tag(3, id3v2_frame(3, "TIT2", id3v2_text("Night Drive")) +
                       id3v2_frame(3, "TXXX", id3v2_user_text("REPLAYGAIN_TRACK_GAIN", "+3 dB")));
  struct Case {
    const char* name;
    std::string head;  // before the audio
    std::string tail;  // after it
    std::string expected_head;
    std::string expected_tail;
  };
  const Case cases[] = {
      // name, head, tail, expected head, expected tail
      {"no tags", "", "", "", ""},
      {"APE of ReplayGain only, before ID3v1", "",
       ape({{"REPLAYGAIN_TRACK_GAIN", "+3.48 dB"}}, true) + id3v1(), "", id3v1()},
      {"APE with a header, mixed items", "", ape(mixed, true) + id3v1(), "",
       ape({{"Artist", "Corvid"}}, true) + id3v1()},
      {"APE without a header, at the end", "", ape(mixed, false), "",
       ape({{"Artist", "Corvid"}}, false)},
      {"APE without level items stays whole", "", ape({{"Artist", "A"}}, true), "",
       ape({{"Artist", "A"}}, true)},
      {"APE claiming more items than it holds stays whole", "", ape(mixed, true, 7), "",
       ape(mixed, true, 7)},
      // The frame left out turns into padding: the tag keeps its length.
      {"ID3v2 with a ReplayGain user text frame", titled, id3v1(),
       id3v2_tag(3, id3v2_frame(3, "TIT2", id3v2_text("Night Drive")),
                 id3v2_frame(3, "TXXX", id3v2_user_text("REPLAYGAIN_TRACK_GAIN", "+3 dB")).size()),
       id3v1()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.head + audio + c.tail;
    std::vector<std::uint8_t> bytes(file.begin(), file.end());
    const Mp3Pieces pieces = mp3_pieces_without_level_items(bytes);
    EXPECT_EQ(pieces.audio_begin, c.head.size());
    EXPECT_EQ(text_of(pieces.head), c.expected_head);
    EXPECT_EQ(file.substr(pieces.audio_begin, pieces.audio_end - pieces.audio_begin) +
                  text_of(pieces.tail),
              audio + c.expected_tail);
    EXPECT_EQ(text_of(bytes), file);  // no LAME extension: nothing in the audio changes
  }
}

// A header frame of MPEG-1 Layer III at 128 kbit/s (417 bytes) with an Info tag whose LAME
// extension holds `level_fields` (peak, radio gain, audiophile gain: 8 bytes), its checksum over
// the bytes before it, or, `fixed_span`, over the frame's first 190 bytes with the checksum's
// own counted as zeros.
std::string header_frame(bool mono, const std::string& level_fields, bool fixed_span) {
  std::string frame(417, '\0');
  frame.replace(0, 4, mono ? "\xFF\xFB\x90\xC4" : "\xFF\xFB\x90\x64");
  const std::size_t tag = mono ? 21 : 36;
  frame.replace(tag, 8, std::string("Info\0\0\0\x0F", 8));
  const std::size_t lame = tag + 8 + 4 + 4 + 100 + 4;
  frame.replace(lame, 9, "LAME3.100");
  frame.replace(lame + 11, 8, level_fields);
  frame.replace(lame + 21, 3, "\x24\x04\x38");  // the encoder delay and padding
  const std::string covered = fixed_span ? frame.substr(0, 190) : frame.substr(0, lame + 34);
  const std::uint16_t crc = test_support::lame_crc16(covered);
  frame[lame + 34] = static_cast<char>(crc >> 8);
  frame[lame + 35] = static_cast<char>(crc & 0xFF);
  return frame;
}

TEST(Mp3WithoutLevelItems, TheLameExtensionsReplayGainFieldsAreClearedAndItsChecksumHolds) {
  const std::string level("\x00\x80\x00\x00\x2C\x4B\x4C\x4B", 8);
  const std::string unset(8, '\0');
  const std::string audio = "\xFF\xFB\x90\x64" + std::string(413, '\x11');
  struct Case {
    const char* name;
    std::string frame;
    std::string expected;
  };
  std::string broken = header_frame(false, level, false);
  broken[156 + 35] ^= 0x01;  // a checksum that does not hold: bytes that only look like a tag
  const Case cases[] = {
      {"stereo", header_frame(false, level, false), header_frame(false, unset, false)},
      {"mono, the checksum over 190 bytes", header_frame(true, level, true),
       header_frame(true, unset, true)},
      {"mono, the checksum over the bytes before it", header_frame(true, level, false),
       header_frame(true, unset, false)},
      {"a checksum that does not hold", broken, broken},
      {"fields not set", header_frame(false, unset, false), header_frame(false, unset, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id3 = id3v2_tag(4, id3v2_frame(4, "TIT2", id3v2_text("Night Drive")));
    const std::string file = id3 + c.frame + audio;
    std::vector<std::uint8_t> bytes(file.begin(), file.end());
    const Mp3Pieces pieces = mp3_pieces_without_level_items(bytes);
    EXPECT_TRUE(text_of(bytes) == id3 + c.expected + audio);
    EXPECT_EQ(pieces.audio_begin, id3.size());
    EXPECT_EQ(pieces.audio_end, bytes.size());
  }
  EXPECT_EQ(test_support::lame_crc16("123456789"), 0xBB3Du);
}

// The CRC-32 of ISO 3309 (the check value of "123456789" is 0xCBF43926).
std::uint32_t iso_crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
  }
  return ~crc;
}

using Frames = test_support::Id3v2Frames;

Frames mixed_frames(int major) {
  return test_support::id3v2_frames_with_level_items(major);
}

TEST(Id3v2WithoutLevelItems, OtherFramesKeptByteForByteInTheTagsOwnVersion) {
  const std::string after = "audio";
  struct Case {
    const char* name;
    std::string tag;
    std::optional<std::string> expected;  // none: left as it is
  };
  std::vector<Case> cases;
  for (int major : {3, 4}) {
    const Frames f = mixed_frames(major);
    cases.push_back({major == 3 ? "version 2.3" : "version 2.4", id3v2_tag(major, f.all, 64),
                     id3v2_tag(major, f.kept, 64 + f.all.size() - f.kept.size())});
  }
  {
    const Frames f = mixed_frames(4);
    cases.push_back(
        {"version 2.4 with a footer", id3v2_tag(4, f.all, 0, 0x10), id3v2_tag(4, f.kept, 0, 0x10)});
  }
  {
    Frames f;
    f.add(2, "TT2", id3v2_text("Night Drive"), false);
    f.add(2, "TXX", id3v2_user_text("REPLAYGAIN_TRACK_GAIN", "+3.48 dB"), true);
    f.add(2, "COM", id3v2_comment("iTunNORM", " 00000A2C"), true);
    f.add(2, "TAL", id3v2_text("Low End"), false);
    cases.push_back({"version 2.2", id3v2_tag(2, f.all, 16),
                     id3v2_tag(2, f.kept, 16 + f.all.size() - f.kept.size())});
  }
  {
    // Bytes that the unsynchronisation escapes, at a frame's end and inside a frame.
    Frames f;
    f.add(3, "APIC", std::string("\0image/jpeg\0\x03\0\xFF\xD8\xFF\xE0\xFF", 17), false);
    f.add(3, "TXXX", id3v2_user_text("REPLAYGAIN_TRACK_GAIN", "\xFF\xE0"), true);
    f.add(3, "TIT2", id3v2_text("\xFF"), false);
    const std::string all = test_support::id3v2_unsynchronised(f.all);
    const std::string kept = test_support::id3v2_unsynchronised(f.kept);
    cases.push_back({"version 2.3 unsynchronised", id3v2_tag(3, all, 32, 0x80),
                     id3v2_tag(3, kept, 32 + all.size() - kept.size(), 0x80)});
  }
  {
    // An extended header stating the padding and a checksum of the frames.
    const Frames f = mixed_frames(3);
    const auto extended = [](std::size_t padding, const std::string& frames) {
      return test_support::id3v2_big_endian(10, 4) + std::string("\x80\0", 2) +
             test_support::id3v2_big_endian(static_cast<std::uint32_t>(padding), 4) +
             test_support::id3v2_big_endian(iso_crc32(frames), 4);
    };
    const std::size_t padding = 20 + f.all.size() - f.kept.size();
    cases.push_back({"version 2.3 with a checksum",
                     id3v2_tag(3, extended(20, f.all) + f.all, 20, 0x40),
                     id3v2_tag(3, extended(padding, f.kept) + f.kept, padding, 0x40)});
  }
  {
    // Sizes of a long frame written as plain numbers, as some writers of version 2.4 did.
    Frames f;
    f.add(4, "COMM", id3v2_comment("", std::string(200, 'c')), false, 0, true);
    f.add(4, "TXXX", id3v2_user_text("REPLAYGAIN_TRACK_GAIN", "+3.48 dB"), true, 0, true);
    f.add(4, "TIT2", id3v2_text("Night Drive"), false, 0, true);
    cases.push_back({"version 2.4 sizes written plainly", id3v2_tag(4, f.all, 8),
                     id3v2_tag(4, f.kept, 8 + f.all.size() - f.kept.size())});
  }
  {
    // A compressed frame's description cannot be read: it stays.
    Frames f;
    f.add(4, "TXXX", std::string("x\x9c", 2) + "REPLAYGAIN", false, 0x0008);
    f.add(4, "TXXX", id3v2_user_text("REPLAYGAIN_TRACK_PEAK", "0.9"), true);
    cases.push_back({"version 2.4 compressed frame", id3v2_tag(4, f.all, 0),
                     id3v2_tag(4, f.kept, f.all.size() - f.kept.size())});
  }
  {
    Frames f;
    f.add(3, "TIT2", id3v2_text("Night Drive"), false);
    cases.push_back({"no level item", id3v2_tag(3, f.all, 10), std::nullopt});
    std::string cut = id3v2_tag(3, mixed_frames(3).all);
    cut[13] = '\x7F';  // the first frame's size reaches past the tag
    cases.push_back({"a frame past the tag's end", cut, std::nullopt});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = c.tag + after;
    const auto rewritten = id3v2_tag_without_level_items(std::as_bytes(std::span(body)));
    if (!c.expected) {
      EXPECT_FALSE(rewritten.has_value());
      continue;
    }
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rewritten->data()), rewritten->size()),
              *c.expected + after);
  }
  EXPECT_EQ(iso_crc32("123456789"), 0xCBF43926u);
}

}  // namespace
}  // namespace corvantis::media_io::detail

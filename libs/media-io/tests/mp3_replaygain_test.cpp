// An MP3 written without its ReplayGain items: its leading ID3v2 tag and its APE tag lose those
// items and keep the others, the bytes between them (the audio) are left as they are, and a tag
// that cannot be read is left whole.

#include "mp3/mp3_replaygain.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/audio_core/text.hpp"
#include "corvantis/test_support/ape_tag.hpp"

namespace corvantis::media_io::detail {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

void put_u32be(std::string& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string ape(const Items& items, bool header, int claimed_count = -1) {
  return test_support::ape_tag(items, header, claimed_count);
}

// An ID3v2.3 tag of text frames (`TXXX:description` for user text frames).
std::string id3v2(const Items& frames) {
  std::string body;
  for (const auto& [id, value] : frames) {
    const bool user = id.starts_with("TXXX:");
    const std::string data =
        std::string(1, '\0') + (user ? id.substr(5) + '\0' : std::string()) + value;
    body += user ? "TXXX" : id;
    put_u32be(body, static_cast<std::uint32_t>(data.size()));
    body += std::string(2, '\0') + data;
  }
  std::string tag = "ID3";
  tag += std::string{'\x03', '\0', '\0'};
  const auto size = static_cast<std::uint32_t>(body.size());
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<char>((size >> shift) & 0x7F));
  return tag + body;
}

std::string id3v1() {
  return "TAG" + std::string(125, 'x');
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(Mp3WithoutReplayGain, TagsLoseTheirReplayGainAndTheAudioStays) {
  const std::string audio = std::string(64, '\xFF') + "frames";
  const Items mixed = {{"REPLAYGAIN_TRACK_GAIN", "+3.48 dB"},
                       {"MP3GAIN_MINMAX", "101,210"},
                       {"ReplayGain_Album_Peak", "0.9"}};
  struct Case {
    const char* name;
    std::string head;  // before the audio
    std::string tail;  // after it
    std::string expected_tail;
  };
  const Case cases[] = {
      // name, head, tail, expected tail
      {"no tags", "", "", ""},
      {"APE of ReplayGain only, before ID3v1", "",
       ape({{"REPLAYGAIN_TRACK_GAIN", "+3.48 dB"}}, true) + id3v1(), id3v1()},
      {"APE with a header, mixed items", "", ape(mixed, true) + id3v1(),
       ape({{"MP3GAIN_MINMAX", "101,210"}}, true) + id3v1()},
      {"APE without a header, at the end", "", ape(mixed, false),
       ape({{"MP3GAIN_MINMAX", "101,210"}}, false)},
      {"APE without ReplayGain stays whole", "", ape({{"Artist", "A"}}, true),
       ape({{"Artist", "A"}}, true)},
      {"APE claiming more items than it holds stays whole", "", ape(mixed, true, 5),
       ape(mixed, true, 5)},
      {"ID3v2 with a ReplayGain user text frame",
       id3v2({{"TIT2", "Night Drive"}, {"TXXX:REPLAYGAIN_TRACK_GAIN", "+3.48 dB"}}), id3v1(),
       id3v1()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.head + audio + c.tail;
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    const Mp3Pieces pieces = mp3_pieces_without_replaygain(bytes);
    EXPECT_EQ(pieces.audio_begin, c.head.size());
    EXPECT_EQ(file.substr(pieces.audio_begin, pieces.audio_end - pieces.audio_begin) +
                  text_of(pieces.tail),
              audio + c.expected_tail);
    const std::string head = text_of(pieces.head);
    EXPECT_EQ(audio_core::ascii_lowercase(head).find("replaygain"), std::string::npos);
    if (!c.head.empty()) {
      EXPECT_TRUE(head.starts_with("ID3\x03"));
      EXPECT_NE(head.find("Night Drive"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvantis::media_io::detail

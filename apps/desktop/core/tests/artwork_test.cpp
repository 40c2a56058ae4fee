// Cover art as a data URL: Base64, the picture chosen, and files that must not be opened.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/artwork.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::parse_reply;

// One leftover byte gives two symbols and ==, two give three symbols and =, three give four
// symbols and no padding.
TEST(Base64Encode, PadsToWholeGroupsOfFour) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // bytes, Base64 text
  const std::vector<Case> cases{
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},  // the two symbols beyond letters and digits
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.bytes), c.text) << c.bytes;
  // Longer than one encoding chunk, ending in a partial group.
  const std::string big(3 * 1024 * 1024 + 4, '\0');
  const std::string text = base64_encode(big);
  // Ceiling division: (3145732 + 2) / 3 = 1048578 groups of four symbols.
  EXPECT_EQ(text.size(), (big.size() + 2) / 3 * 4);
  EXPECT_EQ(text.substr(text.size() - 8), "AAAAAA==");
  EXPECT_EQ(text.find_first_not_of('A'), text.size() - 2);
}

// Each test gets a fresh directory holding a 0.2 s tone and three 4x4 single-colour pictures in
// PNG, JPEG and GIF, made by running ffmpeg.
class TrackArtwork : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_TRUE(test_support::make_tone(h.dir / "t.wav", 0.2, 440.0, -12.0, 44100, 2));
    image("color=red:s=4x4", "red.png");
    image("color=blue:s=4x4", "blue.jpg");
    image("color=green:s=4x4", "green.gif");
  }

  void image(const std::string& source, const std::string& name) {
    EXPECT_TRUE(test_support::run_or_fail({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           source, "-frames:v", "1", (h.dir / name).string()}));
  }

  // An MP3 with the pictures given, each with its ID3 picture type by comment.
  fs::path mp3_with(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& pictures) {
    // Input 0 is the tone and input i + 1 is picture i; -c:v copy stores picture bytes unchanged,
    // so tests can compare them with the source file.
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-i", (h.dir / "t.wav").string()};
    for (const auto& [file, type] : pictures) {
      argv.insert(argv.end(), {"-i", (h.dir / file).string()});
    }
    argv.insert(argv.end(), {"-map", "0"});
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      argv.insert(argv.end(), {"-map", std::to_string(i + 1)});
    }
    argv.insert(argv.end(), {"-c:a", "libmp3lame", "-c:v", "copy", "-id3v2_version", "3"});
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      argv.insert(argv.end(),
                  {"-metadata:s:v:" + std::to_string(i), "comment=" + pictures[i].second});
    }
    argv.push_back((h.dir / name).string());
    EXPECT_TRUE(test_support::run_or_fail(argv));
    return h.dir / name;
  }

  testing::ReplyBox::Reply artwork(const fs::path& path) {
    return h.call_value("get_track_artwork", audio_core::JsonValue{{"path", path.string()}});
  }

  Harness h;
};

// The back cover is the first picture stream; the reply must still be a data URL of the front
// cover's JPEG bytes.
TEST_F(TrackArtwork, FrontCoverWinsOverAnEarlierPicture) {
  const auto file =
      mp3_with("two.mp3", {{"red.png", "Cover (back)"}, {"blue.jpg", "Cover (front)"}});
  const auto reply = artwork(file);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(parse_reply(reply.body),
            "data:image/jpeg;base64," + base64_encode(test_support::read_file(h.dir / "blue.jpg")));
}

// No picture, or a GIF as the only front cover, both succeed with the JSON text null.
TEST_F(TrackArtwork, NoUsablePictureIsNull) {
  for (const auto& file :
       {mp3_with("none.mp3", {}), mp3_with("gif.mp3", {{"green.gif", "Cover (front)"}})}) {
    const auto reply = artwork(file);
    ASSERT_TRUE(reply.ok) << file << ": " << reply.body;
    EXPECT_EQ(reply.body, "null") << file;
  }
}

// A FIFO without a writer blocks a blocking open for reading and /dev/zero never ends, so neither
// may be read that way.
TEST_F(TrackArtwork, UnreadableOrNonRegularFilesAreRefusedPromptly) {
  const auto fifo = testing::make_fifo(h.dir / "pipe.mp3");
  test_support::write_file(h.dir / "text.mp3", "no container here");
  for (const fs::path& path :
       {h.dir / "missing.mp3", h.dir / "text.mp3", fifo, fs::path("/dev/zero"), h.dir.path()}) {
    const auto reply = artwork(path);
    EXPECT_FALSE(reply.ok) << path;
    EXPECT_EQ(reply.body, "Unable to read embedded artwork") << path;
  }
}

}  // namespace
}  // namespace corvantis::desktop

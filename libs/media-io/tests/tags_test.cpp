/*
 * Builds tagged audio files with the ffmpeg command line and checks what read_tags and
 * read_artwork report for them. The TagFiles fixture makes an untagged tone and an 8x8 PNG in a
 * temporary folder for each test. make() then muxes that tone with the shared tags, any per-format
 * arguments and, if asked, the PNG as an attached picture. Other tests write raw ID3v2.3 and ID3v1
 * tags by hand around FLAC, bare MP3 or ADTS bytes to check which tag wins each field. The last
 * test checks that a missing file and undecodable bytes give matching Io and Parse errors from
 * both readers.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/tags.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

using test_support::make_tone;
using test_support::read_file;
using test_support::run_or_fail;
using test_support::TempDir;
using test_support::write_file;

// Puts the no-stdin, errors-only, overwrite options first and the output path last, so callers
// pass only inputs, mappings, codecs and tags.
std::vector<std::string> ffmpeg_args(const std::vector<std::string>& middle,
                                     const std::filesystem::path& output) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), middle.begin(), middle.end());
  argv.push_back(output.string());
  return argv;
}

// Common tags in ffmpeg's own names, which each muxer stores in its format's way.
const std::vector<std::string> kCommonTags{
    "-metadata", "title=Song Title", "-metadata", "artist=The Artist",
    "-metadata", "album=The Album",  "-metadata", "album_artist=Various",
    "-metadata", "genre=Deep House", "-metadata", "date=2019-03-01",
    "-metadata", "comment=Warm-up",  "-metadata", "track=7"};

class TagFiles : public testing::Test {
 protected:
  void SetUp() override {
    // Both inputs are made before any case needs them; ASSERT ends the test at once when the tone
    // writer or ffmpeg fails.
    ASSERT_TRUE(make_tone(tone_, 0.3, 440, -6, 44100, 2));
    // A lavfi colour source gives a single 8x8 red frame, which ffmpeg stores as PNG because of
    // the file extension.
    ASSERT_TRUE(run_or_fail(
        ffmpeg_args({"-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1"}, cover_)));
  }
  // The tone with the common tags, `extra` arguments and, when `with_cover`, the picture.
  std::filesystem::path make(const std::string& name, const std::vector<std::string>& extra,
                             bool with_cover) {
    std::vector<std::string> middle{"-i", tone_.string()};
    // The PNG is mapped as the second stream and copied rather than re-encoded, so its bytes in
    // the file equal cover.png and the artwork hash can be compared with that file's hash.
    if (with_cover) {
      middle.insert(middle.end(), {"-i", cover_.string(), "-map", "0:a", "-map", "1:v", "-c:v",
                                   "copy", "-disposition:v", "attached_pic"});
    }
    middle.insert(middle.end(), kCommonTags.begin(), kCommonTags.end());
    // Extra arguments follow the common tags, so a second -metadata for the same key, as with the
    // artist in ContainerTagsWinOverALeadingId3v2Tag, is the one the test expects to read back.
    middle.insert(middle.end(), extra.begin(), extra.end());
    const auto file = dir_ / name;
    // EXPECT rather than ASSERT: GoogleTest's fatal assertions can only be used in functions
    // returning void, and this one returns the path.
    EXPECT_TRUE(run_or_fail(ffmpeg_args(middle, file)));
    return file;
  }

  // Declared before tone_ and cover_, which are built from it; members are initialised in
  // declaration order, so moving it below them would join paths onto an unconstructed folder.
  TempDir dir_;
  std::filesystem::path tone_ = dir_ / "tone.wav";
  std::filesystem::path cover_ = dir_ / "cover.png";
};

TEST_F(TagFiles, ReadsTheTagsOfEachFormat) {
  const std::vector<std::string> vorbis_extra{"-metadata", "BPM=127.50",
                                              "-metadata", "INITIALKEY=8A",
                                              "-metadata", "REPLAYGAIN_TRACK_GAIN=-6.20 dB"};
  // The two flags mark which formats are expected to carry key, BPM, ReplayGain and album artist;
  // the shared fields are checked for every case.
  const struct {
    const char* name;
    std::vector<std::string> extra;
    bool cover;
    bool has_key_bpm_and_replay_gain;
    bool has_album_artist;
  } cases[] = {
      {"id3.mp3",
       {"-c:a", "libmp3lame", "-metadata", "TBPM=127.50", "-metadata", "TKEY=8A", "-metadata",
        "REPLAYGAIN_TRACK_GAIN=-6.20 dB"},
       true,
       true,
       true},
      {"vorbis.flac", vorbis_extra, true, true, true},
      {"vorbis.ogg",
       [&] {
         // Copies the Vorbis tag arguments and puts the Ogg Vorbis encoder option in front of
         // them.
         auto extra = vorbis_extra;
         extra.insert(extra.begin(), {"-c:a", "libvorbis"});
         return extra;
       }(),
       false, true, true},
      {"items.m4a", {"-c:a", "aac"}, true, false, true},
      {"info.wav", {}, false, false, false},
      {"id3.aiff", {"-write_id3v2", "1"}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes under its own name in the same folder, and SCOPED_TRACE names the format in
    // any failure.
    const auto file = make(c.name, c.extra, c.cover);
    auto summary = read_tags(file);
    ASSERT_THAT(summary, test_support::IsOk());
    EXPECT_EQ(summary->title, "Song Title");
    EXPECT_EQ(summary->artist, "The Artist");
    EXPECT_EQ(summary->album, "The Album");
    EXPECT_EQ(summary->genre, "Deep House");
    EXPECT_EQ(summary->comment, "Warm-up");
    // The date tag 2019-03-01 must come back as the year 2019 alone, and the track text 7 as the
    // number 7.
    EXPECT_EQ(summary->year, 2019);
    EXPECT_EQ(summary->track_number, 7u);
    if (c.has_album_artist) {
      EXPECT_EQ(summary->album_artist, "Various");
    }
    if (c.has_key_bpm_and_replay_gain) {
      // The tag text 127.50 must compare exactly equal to 127.5 as a double.
      EXPECT_EQ(summary->bpm, 127.5);
      EXPECT_EQ(summary->key, "8A");
      EXPECT_TRUE(summary->has_existing_replay_gain);
    } else {
      EXPECT_FALSE(summary->has_existing_replay_gain);
    }
    EXPECT_EQ(summary->has_cover_art, c.cover);
    auto artwork = read_artwork(file);
    ASSERT_THAT(artwork, test_support::IsOk());
    // With a cover, the summary hash must be the SHA-256 of the PNG bytes, and read_artwork must
    // return those same bytes typed image/png; without one, both report nothing.
    if (c.cover) {
      const std::string png = read_file(cover_);
      EXPECT_EQ(summary->artwork_hash, sha256_hex(png));
      ASSERT_TRUE(artwork->has_value());
      EXPECT_EQ((*artwork)->mime_type, "image/png");
      EXPECT_TRUE((*artwork)->data == png);
    } else {
      EXPECT_EQ(summary->artwork_hash, std::nullopt);
      EXPECT_FALSE(artwork->has_value());
    }
  }
}

TEST_F(TagFiles, UntaggedFileGivesTheEmptySummary) {
  auto summary = read_tags(tone_);
  ASSERT_THAT(summary, test_support::IsOk());
  // A tone with no tags must give a default-constructed summary field for field, and read_artwork
  // succeeds with an empty result rather than failing.
  EXPECT_EQ(*summary, audio_core::MetadataSummary{});
  auto artwork = read_artwork(tone_);
  ASSERT_TRUE(artwork);
  EXPECT_FALSE(artwork->has_value());
}

// Syncsafe size for the ID3v2 header: 7 bits per byte with the top bit clear, so at most 28 bits
// fit. For 200, since 200 = 1 * 128 + 72, the bytes are 0, 0, 1, 72.
std::string be32_syncsafe(std::size_t size) {
  return {static_cast<char>((size >> 21) & 0x7f), static_cast<char>((size >> 14) & 0x7f),
          static_cast<char>((size >> 7) & 0x7f), static_cast<char>(size & 0x7f)};
}
// Plain big-endian 32-bit size, used here for the ID3v2.3 frame sizes, which are not syncsafe.
std::string be32(std::size_t size) {
  return {static_cast<char>((size >> 24) & 0xff), static_cast<char>((size >> 16) & 0xff),
          static_cast<char>((size >> 8) & 0xff), static_cast<char>(size & 0xff)};
}

// An ID3v2.3 tag with Latin-1 text frames.
std::string id3v23_tag(const std::vector<std::pair<std::string, std::string>>& frames) {
  std::string body;
  for (const auto& [id, text] : frames) {
    // Each frame is a four-character id, a size, two zero flag bytes, a zero encoding byte for
    // Latin-1, then the text; the size counts the encoding byte, hence the + 1.
    body += id + be32(text.size() + 1) + std::string(2, '\0') + std::string(1, '\0') + text;
  }
  // The length 6 is passed because the header literal holds zero bytes, which would end a plain
  // C-string construction early.
  return std::string("ID3\x03\x00\x00", 6) + be32_syncsafe(body.size()) + body;
}

// An ID3v2 tag pasted before a FLAC file: its artist and genre must lose to the FLAC's own tags,
// while the title still comes from the container.
TEST_F(TagFiles, ContainerTagsWinOverALeadingId3v2Tag) {
  const auto flac = make("container.flac", {"-metadata", "artist=Container Artist"}, false);
  const auto file = dir_ / "both.flac";
  write_file(file, id3v23_tag({{"TPE1", "Leading Artist"}, {"TCON", "Techno"}}) + read_file(flac));
  auto summary = read_tags(file);
  ASSERT_THAT(summary, test_support::IsOk());
  EXPECT_EQ(summary->artist, "Container Artist");
  EXPECT_EQ(summary->genre, "Deep House");
  EXPECT_EQ(summary->title, "Song Title");
}

// A 128-byte ID3v1 tag: fixed-width Latin-1 fields, a track number in the comment's last
// byte (ID3v1.1) and a genre index.
std::string id3v1_tag(const std::string& title, const std::string& artist, const std::string& album,
                      const std::string& year, int track, int genre) {
  // Cuts the text to the width and pads it with zero bytes; std::min keeps width - size from
  // wrapping around when the text is longer than the field.
  const auto field = [](const std::string& text, std::size_t width) {
    return text.substr(0, width) + std::string(width - std::min(width, text.size()), '\0');
  };
  // 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1 = 128 bytes; the zero byte just before the track byte
  // marks the ID3v1.1 form.
  return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
         field("", 28) + std::string(1, '\0') + std::string(1, static_cast<char>(track)) +
         std::string(1, static_cast<char>(genre));
}

// Tags that stand before or after the audio of an MP3 or a raw AAC stream, which has no
// tags of its own.
TEST_F(TagFiles, ReadsTheTagsAroundMp3AndRawAacAudio) {
  // -map_metadata -1 drops the tone's metadata, so the only tags in each case are the ones pasted
  // around these bytes.
  const auto bare = [&](const std::string& name, const std::vector<std::string>& codec) {
    std::vector<std::string> middle{"-i", tone_.string(), "-map_metadata", "-1"};
    middle.insert(middle.end(), codec.begin(), codec.end());
    const auto file = dir_ / name;
    EXPECT_TRUE(run_or_fail(ffmpeg_args(middle, file)));
    return read_file(file);
  };
  // No ID3v2 header and no Xing frame, so the MP3 bytes begin directly with audio frames.
  const std::string mp3 =
      bare("bare.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0", "-write_xing", "0"});
  const std::string aac = bare("bare.aac", {"-c:a", "aac", "-f", "adts"});
  // Genre index 18 is expected back as Techno in the cases below.
  const std::string v1 = id3v1_tag("Old Title", "Old Artist", "Old Album", "1998", 5, 18);
  const std::string v2 = id3v23_tag({{"TIT2", "New Title"}, {"TPE1", "New Artist"}});

  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> title, artist, album, genre;
    std::optional<std::int32_t> year;
    std::optional<std::uint32_t> track;
  };
  // In both.mp3 the ID3v2 title and artist win, and the fields it lacks (album, genre, year,
  // track) fall back to the trailing ID3v1 tag.
  const Case cases[] = {
      {"only.mp3", mp3 + v1, "Old Title", "Old Artist", "Old Album", "Techno", 1998, 5u},
      {"both.mp3", v2 + mp3 + v1, "New Title", "New Artist", "Old Album", "Techno", 1998, 5u},
      {"leading.aac", v2 + aac, "New Title", "New Artist", {}, {}, {}, {}},
      {"untagged.aac", aac, {}, {}, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir_ / c.name;
    write_file(file, c.bytes);
    auto summary = read_tags(file);
    ASSERT_THAT(summary, test_support::IsOk());
    EXPECT_EQ(summary->title, c.title);
    EXPECT_EQ(summary->artist, c.artist);
    EXPECT_EQ(summary->album, c.album);
    EXPECT_EQ(summary->genre, c.genre);
    EXPECT_EQ(summary->year, c.year);
    EXPECT_EQ(summary->track_number, c.track);
    // Reading must leave the file's bytes exactly as they were written.
    EXPECT_EQ(read_file(file), c.bytes);
  }
}

TEST_F(TagFiles, RefusesWhatTheDecoderRefuses) {
  std::string junk;
  // A fixed 20000-byte pattern, the same on every run, which read_tags is expected to refuse as a
  // parse error.
  for (int i = 0; i < 20000; ++i) junk.push_back(static_cast<char>((i * 7919 + 13) % 251));
  write_file(dir_ / "junk.flac", junk);
  const struct {
    std::filesystem::path path;
    MetadataError::Kind kind;
    const char* prefix;
  } cases[] = {
      {dir_ / "missing.mp3", MetadataError::Kind::Io,
       "I/O error: No such file or directory (os error 2)"},
      {dir_ / "junk.flac", MetadataError::Kind::Parse, "Metadata parse error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    auto summary = read_tags(c.path);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().kind(), c.kind);
    // rfind with position 0 can only match at the start, so this is a prefix test; the full
    // message is printed on failure.
    EXPECT_EQ(summary.error().to_string().rfind(c.prefix, 0), 0u) << summary.error().to_string();
    auto artwork = read_artwork(c.path);
    ASSERT_FALSE(artwork);
    // Both readers must fail with the same error for the same path.
    EXPECT_EQ(artwork.error(), summary.error());
  }
}

}  // namespace
}  // namespace corvantis::media_io

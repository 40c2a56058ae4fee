// Round trips through real M4A files made by ffmpeg: the metadata copy must carry the
// source's tags, move every chunk offset by exactly the moov's growth and leave the
// decoded audio bit for bit as it was.

#include <gtest/gtest.h>

#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "mp4/mp4_meta.hpp"
#include "mp4_test_bytes.hpp"

namespace corvantis::media_io {
namespace {

namespace ts = corvantis::test_support;
namespace fs = std::filesystem;

// Every stco/co64 entry of the sample tables, in file order.
void collect_chunk_offsets(const Mp4Bytes& moov, std::uint64_t from, std::uint64_t to,
                           std::vector<std::uint64_t>& out) {
  // Walks the sibling boxes between from and to, descending only into trak, mdia, minf and stbl.
  // Offset tables anywhere else in the moov are never collected, and every other box is skipped by
  // jumping to its end.
  std::uint64_t position = from;
  while (position < to) {
    const auto header = read_mp4_box_header(moov, position, to);
    // An unreadable header stops the walk. ASSERT_TRUE returns from this void function only, so
    // the failure is recorded and the caller goes on with the offsets gathered so far.
    ASSERT_TRUE(header.has_value());
    const auto& type = header->box_type;
    if (type == mp4_type("trak") || type == mp4_type("mdia") || type == mp4_type("minf") ||
        type == mp4_type("stbl")) {
      collect_chunk_offsets(moov, header->payload_start(), header->end, out);
    } else if (type == mp4_type("stco") || type == mp4_type("co64")) {
      // Both tables start with 4 bytes of version and flags, then a 32-bit entry count at q + 4,
      // then the entries from q + 8. Entries are 8 bytes wide in co64 and 4 in stco, so the third
      // stco entry, for example, is read at q + 16.
      const bool wide = type == mp4_type("co64");
      const auto q = header->payload_start();
      const auto count = mp4_read_be32(moov, q + 4);
      for (std::uint32_t i = 0; i < count; ++i) {
        out.push_back(wide ? mp4_read_be64(moov, q + 8 + i * 8)
                           : mp4_read_be32(moov, q + 8 + i * 4));
      }
    }
    position = header->end;
  }
}

// The destination's moov as located in the file, with its chunk offsets in file order. It is taken
// before and after the copy so the two can be compared entry by entry.
struct Layout {
  MoovBox moov;
  std::vector<std::uint64_t> offsets;
};

Layout read_layout(const fs::path& file) {
  Layout layout;
  // The second argument makes the lookup treat the file as a destination. The outer check is the
  // lookup's result, and the inner one is whether a moov was found.
  auto moov = locate_moov(file, true);
  EXPECT_TRUE(moov.has_value() && moov->has_value());
  // On failure an empty layout comes back. Its empty offset list makes the callers' later
  // assertions fail.
  if (!moov || !*moov) return layout;
  layout.moov = std::move(**moov);
  // Starting at 8 skips the moov's own size and type, so the walk begins with its children.
  collect_chunk_offsets(layout.moov.bytes, 8, layout.moov.bytes.size(), layout.offsets);
  return layout;
}

std::string decode(const ts::TempDir& dir, const fs::path& file) {
  // Decodes only the audio streams to raw little-endian 32-bit float samples, so two decodes
  // compare byte for byte. The scratch file decoded.f32 stays in the directory, and an empty
  // result marks a failed decode.
  const auto raw = dir / "decoded.f32";
  if (!ts::run_or_fail({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-map", "0:a", "-f",
                        "f32le", raw.string()})) {
    return {};
  }
  return ts::read_file(raw);
}

std::string probe_tags(const fs::path& file) {
  return ts::run_command({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                          "default=noprint_wrappers=1", file.string()})
      .output;
}

class Mp4RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ts::make_tone(dir_ / "tone.wav", 1.0, 440.0, -6.0, 48000, 2));
    ASSERT_TRUE(
        ts::run_or_fail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16",
                         "-frames:v", "1", (dir_ / "cover.png").string()}));
  }

  fs::path encode(const std::string& name, const std::vector<std::string>& extra) {
    // -y lets the same output name be encoded again, which the loop relies on for out.m4a. A
    // failed encode is only recorded with EXPECT_TRUE, because this helper returns a path.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error",
                                     "-y",     "-i", (dir_ / "tone.wav").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back((dir_ / name).string());
    EXPECT_TRUE(ts::run_or_fail(argv));
    return dir_ / name;
  }

  fs::path tagged_source() {
    // The cover is mapped as a second video stream marked as an attached picture, next to three
    // format tags the test later looks for in the destination.
    return encode("source.m4a", {"-i",
                                 (dir_ / "cover.png").string(),
                                 "-map",
                                 "0:a",
                                 "-map",
                                 "1:v",
                                 "-c:a",
                                 "aac",
                                 "-b:a",
                                 "96k",
                                 "-c:v",
                                 "copy",
                                 "-disposition:v:0",
                                 "attached_pic",
                                 "-metadata",
                                 "title=Source Title",
                                 "-metadata",
                                 "artist=Source Artist",
                                 "-metadata",
                                 "album=Source Album"});
  }

  ts::TempDir dir_;
};

TEST_F(Mp4RoundTrip, CarriesTagsAndKeepsEveryChunkInPlace) {
  const auto source = tagged_source();
  const std::string source_before = ts::read_file(source);
  for (const bool faststart : {true, false}) {
    SCOPED_TRACE(faststart ? "moov first" : "moov last");
    std::vector<std::string> args = {"-c:a", "aac", "-b:a", "96k"};
    // With +faststart ffmpeg puts the moov ahead of the media data, so a larger moov pushes every
    // chunk later. Without it the moov sits after the media, and no offset should move.
    if (faststart) args.insert(args.end(), {"-movflags", "+faststart"});
    const auto destination = encode("out.m4a", args);
    const Layout before = read_layout(destination);
    const std::string pcm_before = decode(dir_, destination);
    ASSERT_FALSE(pcm_before.empty());
    ASSERT_FALSE(before.offsets.empty());
    // The fresh destination must not carry the title yet, or finding it after the copy would prove
    // nothing.
    ASSERT_EQ(probe_tags(destination).find("Source Title"), std::string::npos);

    const auto copied = copy_m4a_metadata(source, destination, true);
    ASSERT_THAT(copied, test_support::IsOk());

    const Layout after = read_layout(destination);
    ASSERT_GT(after.moov.size, before.moov.size);
    // With a moov 300 bytes larger, an offset of 5000 becomes 5300 in the moov-first layout and
    // stays 5000 in the moov-last one.
    const std::uint64_t growth = after.moov.size - before.moov.size;
    EXPECT_EQ(after.moov.start, before.moov.start);
    ASSERT_EQ(after.offsets.size(), before.offsets.size());
    for (std::size_t i = 0; i < before.offsets.size(); ++i) {
      EXPECT_EQ(after.offsets[i], before.offsets[i] + (faststart ? growth : 0)) << i;
    }
    EXPECT_EQ(decode(dir_, destination), pcm_before);
    const std::string tags = probe_tags(destination);
    EXPECT_NE(tags.find("title=Source Title"), std::string::npos) << tags;
    EXPECT_NE(tags.find("artist=Source Artist"), std::string::npos) << tags;
    EXPECT_NE(tags.find("album=Source Album"), std::string::npos) << tags;
    // The directory holds exactly the files the test itself made, so the copy left no temporary
    // file behind.
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"cover.png", "decoded.f32", "out.m4a",
                                                        "source.m4a", "tone.wav"}));
  }
  EXPECT_EQ(ts::read_file(source), source_before);
}

TEST_F(Mp4RoundTrip, CarriesQuickTimeStyleKeys) {
  const auto source =
      encode("source.m4a", {"-c:a", "aac", "-b:a", "96k", "-movflags", "use_metadata_tags",
                            "-metadata", "com.example.custom=hello"});
  const auto destination =
      encode("out.m4a", {"-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"});
  const std::string pcm_before = decode(dir_, destination);
  ASSERT_EQ(probe_tags(destination).find("com.example.custom"), std::string::npos);

  const auto copied = copy_m4a_metadata(source, destination, true);
  ASSERT_THAT(copied, test_support::IsOk());
  EXPECT_NE(probe_tags(destination).find("com.example.custom=hello"), std::string::npos)
      << probe_tags(destination);
  EXPECT_EQ(decode(dir_, destination), pcm_before);
}

}  // namespace
}  // namespace corvantis::media_io

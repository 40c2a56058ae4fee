// The display path rule, the probe of one source file and the probe command.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/probe.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::parse_reply;

TEST(StripVerbatimPrefix, RemovesOnlyTheTwoExactPrefixes) {
  struct Case {
    std::string path;
    std::string display;
  };
  // path as given, display path
  const std::vector<Case> cases{
      {R"(\\?\C:\Music\a.wav)", R"(C:\Music\a.wav)"},
      {R"(C:\Music\a.wav)", R"(C:\Music\a.wav)"},
      {R"(\\?\UNC\srv\share\a.wav)", R"(\\srv\share\a.wav)"},
      {R"(\\?\)", ""},
      {R"(\\?\UNC\)", R"(\\)"},
      {R"(\\?\unc\srv\a.wav)", R"(unc\srv\a.wav)"},
      {R"(\\.\pipe\x)", R"(\\.\pipe\x)"},
      {R"(\\?\\\?\a)", R"(\\?\a)"},  // at most one prefix goes
      {"/music/a b/../Track.WAV", "/music/a b/../Track.WAV"},
      {"/music/caf\xe9.wav", "/music/caf\xef\xbf\xbd.wav"},  // undecodable byte
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.path), c.display) << c.path;
}

TEST(ProbeSourceFile, TaggedFileCarriesItsTagsAndDisplayPath) {
  test_support::TempDir dir;
  const auto mp3 = testing::tagged_mp3(dir.path());
  auto source = probe_source_file(mp3);
  ASSERT_TRUE(source) << source.error().to_string();
  EXPECT_EQ(source->path, mp3);
  EXPECT_EQ(source->file_name, "tagged.mp3");
  EXPECT_EQ(source->container, "mp3");
  EXPECT_EQ(source->id, "file_" + source->fingerprint.substr(0, 12));
  EXPECT_EQ(source->metadata_summary.title, "Night Drive");
  EXPECT_EQ(source->metadata_summary.artist, "Corvantis Tester");
  EXPECT_EQ(source->metadata_summary.bpm, 124.0);
  EXPECT_FALSE(source->cached_analysis.has_value());
}

TEST(ProbeSourceFile, DamagedTagsGiveTheEmptySummary) {
  test_support::TempDir dir;
  const auto mp3 = testing::tagged_mp3(dir.path());
  // Garble the identifiers of the ID3v2 frames: the tag can no longer be read, the audio can.
  std::string bytes = test_support::read_file(mp3);
  ASSERT_EQ(bytes.substr(0, 3), "ID3");
  for (const char* id : {"TIT2", "TPE1", "TBPM", "TSSE"}) {
    const auto at = bytes.find(id);
    if (at != std::string::npos && at < 200) bytes.replace(at, 4, "\x01\x02\x03\x04");
  }
  test_support::write_file(mp3, bytes);
  auto source = probe_source_file(mp3);
  ASSERT_TRUE(source) << source.error().to_string();
  EXPECT_EQ(source->metadata_summary, audio_core::MetadataSummary{});
}

TEST(ProbeSourceFile, TwoPathsToOneFileGiveOneIdAndTwoPaths) {
  test_support::TempDir dir;
  const auto wav = testing::tone_wav(dir / "a.wav");
  fs::create_directory(dir / "sub");
  const fs::path other = dir.path() / "sub" / ".." / "a.wav";
  auto first = probe_source_file(wav);
  auto second = probe_source_file(other);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, second->id);
  EXPECT_EQ(first->fingerprint, second->fingerprint);
  EXPECT_EQ(first->path, wav);
  EXPECT_EQ(second->path.string(), other.string());
}

TEST(ProbeFileCommand, RepliesTheSourceFileAndAllowsItForPlayback) {
  Harness h;
  const auto wav = testing::tone_wav(h.dir / "song.wav");
  const auto reply = h.call_value("probe_file", {{"path", wav.string()}});
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto json = parse_reply(reply.body);
  EXPECT_EQ(json["path"], wav.string());
  EXPECT_EQ(json["fileName"], "song.wav");
  EXPECT_EQ(json["container"], "wav");
  EXPECT_EQ(json["sampleRate"], 48000);
  EXPECT_EQ(json["channels"], 2);
  EXPECT_TRUE(json["cachedAnalysis"].is_null());
  EXPECT_TRUE(h.media->is_allowed(wav.string()));
}

TEST(ProbeFileCommand, FailuresReplyTheMediaTextAndAllowNothing) {
  Harness h;
  const auto fifo = testing::make_fifo(h.dir / "pipe.wav");
  const auto junk = h.dir / "junk.wav";
  test_support::write_file(junk, std::string(4096, 'x'));
  struct Case {
    std::string path;
    std::string error_start;
  };
  // path, start of the error text
  const std::vector<Case> cases{
      {fifo.string(), "I/O error: Not a regular file: " + fifo.string()},
      {"/dev/zero", "I/O error: Not a regular file: /dev/zero"},
      {h.dir.path().string(), "I/O error: Not a regular file: " + h.dir.path().string()},
      {(h.dir / "missing.wav").string(), "I/O error: "},
      {junk.string(), "Unsupported format or codec: "},
  };
  for (const auto& c : cases) {
    const auto reply = h.call_value("probe_file", {{"path", c.path}});
    EXPECT_FALSE(reply.ok) << c.path;
    EXPECT_EQ(reply.body.substr(0, c.error_start.size()), c.error_start) << reply.body;
    EXPECT_FALSE(h.media->is_allowed(c.path)) << c.path;
  }
}

}  // namespace
}  // namespace corvantis::desktop

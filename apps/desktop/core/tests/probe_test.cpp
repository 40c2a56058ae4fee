// The display path rule, the probe of one source file and the probe command.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "corvantis/desktop/analysis.hpp"
#include "corvantis/desktop/error_kinds.hpp"
#include "corvantis/desktop/probe.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::parse_reply;

// Checks three layers of source probing: the rule that turns a path into its display form,
// probe_source_file on tagged, damaged and aliased files, and the probe_file command with its
// error text and kind. Fixture files are written into a temporary folder per test. The command
// tests go through a Harness whose media allow-list records which paths playback may open. The
// bad-file test also runs the analysis job on each path, so the probe and the analysis are held to
// the same error kind. It changes folder permissions for that test and gives them back at its end.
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
  // Streaming c.path after the check names the failing case in the output, since several expected
  // display paths look alike.
  for (const auto& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.path), c.display) << c.path;
}

TEST(ProbeSourceFile, TaggedFileCarriesItsTagsAndDisplayPath) {
  test_support::TempDir dir;
  const auto mp3 = testing::tagged_mp3(dir.path());
  auto source = probe_source_file(mp3);
  // ASSERT stops the test here on failure, before the dereferences below, and prints the error's
  // text.
  ASSERT_TRUE(source) << source.error().to_string();
  EXPECT_EQ(source->path, mp3);
  EXPECT_EQ(source->file_name, "tagged.mp3");
  EXPECT_EQ(source->container, "mp3");
  // The id is "file_" plus the first 12 characters of the content fingerprint, so a fingerprint
  // starting "abcdef0123456789" gives "file_abcdef012345".
  EXPECT_EQ(source->id, "file_" + source->fingerprint.substr(0, 12));
  EXPECT_EQ(source->metadata_summary.title, "Night Drive");
  EXPECT_EQ(source->metadata_summary.artist, "Corvantis Tester");
  EXPECT_EQ(source->metadata_summary.bpm, 124.0);
  // A file that has only been probed has no analysis attached yet.
  EXPECT_FALSE(source->cached_analysis.has_value());
}

TEST(ProbeSourceFile, DamagedTagsGiveTheEmptySummary) {
  test_support::TempDir dir;
  const auto mp3 = testing::tagged_mp3(dir.path());
  // Garble the identifiers of the ID3v2 frames: the tag can no longer be read, the audio can.
  std::string bytes = test_support::read_file(mp3);
  // The fixture must start with an ID3v2 header, or the garbling below would test nothing.
  ASSERT_EQ(bytes.substr(0, 3), "ID3");
  for (const char* id : {"TIT2", "TPE1", "TBPM", "TSSE"}) {
    const auto at = bytes.find(id);
    // Only matches in the first 200 bytes are replaced, which keeps the edit inside the tag at the
    // file's start and leaves any matching bytes in the audio alone. A frame id that is not found
    // is skipped.
    if (at != std::string::npos && at < 200) bytes.replace(at, 4, "\x01\x02\x03\x04");
  }
  test_support::write_file(mp3, bytes);
  auto source = probe_source_file(mp3);
  ASSERT_TRUE(source) << source.error().to_string();
  // A tag that cannot be read is not an error: the probe succeeds with a default-constructed
  // summary.
  EXPECT_EQ(source->metadata_summary, audio_core::MetadataSummary{});
}

TEST(ProbeSourceFile, TwoPathsToOneFileGiveOneIdAndTwoPaths) {
  test_support::TempDir dir;
  const auto wav = testing::tone_wav(dir / "a.wav");
  fs::create_directory(dir / "sub");
  // The same file reached through sub/.., a path that differs as text but not on disk.
  const fs::path other = dir.path() / "sub" / ".." / "a.wav";
  auto first = probe_source_file(wav);
  auto second = probe_source_file(other);
  ASSERT_TRUE(first && second);
  // The id and fingerprint follow the file's content, so both probes agree, while each result
  // keeps its path exactly as passed, with the .. left in.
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
  // A successful probe also adds the path to the media allow-list, which the failing cases below
  // check is not done.
  EXPECT_TRUE(h.media->is_allowed(wav.string()));
}

// Each thing a source's path can hold that is not a readable audio file: the text the page
// shows, and the kind it decides by, from the probe and from the analysis alike.
TEST(ProbeFileCommand, EachBadFileShowsWhatIsWrongWithItAndItsKind) {
  Harness h;
  const fs::path bad = h.dir / "bad";
  fs::create_directories(bad / "shut");
  // Others may pass through these folders but not list them, so the ordinary user reaches each
  // file by name and is then held to that file's own rights.
  fs::permissions(h.dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(bad, fs::perms::owner_all | fs::perms::others_exec);
  test_support::write_file(bad / "empty.mp3", "");
  test_support::write_file(bad / "notes.mp3", "Set list for Friday:\n1. Night Drive\n");
  test_support::write_file(bad / "locked.wav",
                           test_support::read_file(testing::tone_wav(bad / "x.wav")));
  // Only the owner may write and nobody may read, so an ordinary user's open fails with Permission
  // denied.
  fs::permissions(bad / "locked.wav", fs::perms::owner_write);
  test_support::write_file(bad / "shut" / "a.wav", test_support::read_file(bad / "x.wav"));
  // With no rights on shut, an ordinary user is stopped on the way to shut/a.wav even though that
  // file's own rights allow reading.
  fs::permissions(bad / "shut", fs::perms::none);
  // plain is a file, so plain/a.wav fails with Not a directory and counts as missing, like
  // missing.wav.
  test_support::write_file(bad / "plain", "a file where a folder was");
  fs::create_directory(bad / "folder.wav");
  const auto fifo = testing::make_fifo(bad / "pipe.wav");
  // Every expected message ends with the full path built from this prefix, except the two os-error
  // cases, which carry only the system's text.
  const std::string in = bad.string() + "/";
  using Kind = ErrorKind;
  struct Case {
    std::string name;
    std::string text;  // what the page shows for the probe
    Kind kind;         // what the probe and the analysis stand for
  };
  // file | the probe's text | the kind
  const std::vector<Case> cases{
      {"empty.mp3", "I/O error: The file is empty (0 bytes): " + in + "empty.mp3",
       Kind::AnalysisFailed},
      {"notes.mp3",
       "Unsupported format or codec: Not an audio file, or one too damaged to read: " + in +
           "notes.mp3",
       Kind::AnalysisFailed},
      {"locked.wav", "I/O error: The file cannot be read (Permission denied): " + in + "locked.wav",
       Kind::SourceUnreadable},
      {"shut/a.wav", "I/O error: The file cannot be read (Permission denied): " + in + "shut/a.wav",
       Kind::SourceUnreadable},
      {"folder.wav", "I/O error: Is a folder, not a file: " + in + "folder.wav",
       Kind::SourceUnreadable},
      {"pipe.wav", "I/O error: Not a regular file: " + in + "pipe.wav", Kind::SourceUnreadable},
      {"missing.wav", "I/O error: No such file or directory (os error 2)", Kind::SourceMissing},
      {"plain/a.wav", "I/O error: Not a directory (os error 20)", Kind::SourceMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = in + c.name;
    // As the command's worker runs it, with an ordinary user's rights to files.
    const auto probed =
        testing::as_ordinary_user([&] { return commands::probe_file_body(path, h.media.get()); });
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error(), Failure(c.text, c.kind));
    const auto analysed = testing::as_ordinary_user(
        [&] { return run_analysis_job(path, CancelFlag(), h.app().cache); });
    ASSERT_FALSE(analysed);
    EXPECT_EQ(analysed.error().kind, c.kind) << analysed.error().text;
    // No failing path, probed or analysed, is allowed for playback.
    EXPECT_FALSE(h.media->is_allowed(path));
    if (c.kind == Kind::SourceUnreadable && c.name != "folder.wav" && c.name != "pipe.wav") {
      continue;  // the command's own worker runs with this process's rights
    }
    // Through the dispatcher, the reply carries the same text as its body and the same kind.
    const auto reply = h.call_value("probe_file", {{"path", path}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, c.text);
    EXPECT_EQ(reply.kind, c.kind);
  }
  // Gives the owner back the shut folder so the temporary directory can be removed.
  fs::permissions(bad / "shut", fs::perms::owner_all);
}

}  // namespace
}  // namespace corvantis::desktop

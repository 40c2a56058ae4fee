/*
 * Checks the JSON text that several response payloads are written as: discovery results, encoder
 * capabilities, import progress and path looks. Each test compares the writer's output with exact
 * expected text, so key order, key spelling, null for absent values and string escaping are all
 * fixed here. Invalid UTF-8 is handled in two ways. It is refused when it sits in a found file's
 * path. It is replaced when it sits in failure paths, an ffmpeg path or a path look.
 */
#include <gtest/gtest.h>

#include "corvantis/audio_core/response_payloads.hpp"

namespace corvantis::audio_core {
namespace {

// A found file that differs only in its path; every other field is the same for all callers, so
// the succeeded entries differ only where a test changes the path.
SourceFile found_file(const std::string& path) {
  SourceFile s;
  s.fingerprint = std::string(64, 'd');
  s.id = source_file_id(s.fingerprint);
  s.path = path;
  s.file_name = "a.wav";
  s.container = "wav";
  s.codec = "pcm_s16le";
  s.duration_seconds = 1.0;
  s.sample_rate = 48000;
  s.channels = 2;
  return s;
}

TEST(DiscoveryResultJson, SucceededThenFailures) {
  // An empty result still writes both keys, with succeeded first and failures second.
  EXPECT_EQ(*discovery_result_to_json({}), "{\"succeeded\":[],\"failures\":[]}");

  DiscoveryResult result;
  result.succeeded = {found_file("/m/a.wav"), found_file("/m/b.wav")};
  // Each failure is path, file name, error text and kind, and is written under the keys path,
  // fileName, error and kind in that order.
  result.failures = {{"/", "unknown", "Unsupported format", ErrorKind::AnalysisFailed},
                     {"/m/x\xff.txt", "x\xff.txt", "No such file", ErrorKind::SourceMissing}};
  std::string a;
  std::string b;
  ASSERT_TRUE(serialize_source_file(a, result.succeeded[0]));
  ASSERT_TRUE(serialize_source_file(b, result.succeeded[1]));
  // The succeeded entries are written exactly as serialize_source_file writes them. In failures,
  // the invalid byte 0xFF becomes the three bytes EF BF BD, the UTF-8 replacement character, and
  // the write still succeeds.
  EXPECT_EQ(*discovery_result_to_json(result),
            "{\"succeeded\":[" + a + "," + b +
                "],\"failures\":[{\"path\":\"/\",\"fileName\":\"unknown\",\"error\":"
                "\"Unsupported format\",\"kind\":\"AnalysisFailed\"},{\"path\":\"/m/"
                "x\xef\xbf\xbd.txt\",\"fileName\":\"x\xef\xbf\xbd.txt\",\"error\":\"No such "
                "file\",\"kind\":\"SourceMissing\"}]}");

  // A bad byte in a succeeded file's path is not replaced as it is in failures: the whole result
  // fails with this message.
  result.succeeded.push_back(found_file("/m/\xfe.wav"));
  auto failed = discovery_result_to_json(result);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "path contains invalid UTF-8 characters");
}

TEST(EncoderCapabilitiesJson, FixedListsWithOrWithoutFfmpeg) {
  // Without an ffmpeg path, ffmpegAvailable is false and ffmpegPath is null. Both format lists are
  // fixed text whether or not ffmpeg is found.
  EXPECT_EQ(encoder_capabilities_to_json(make_encoder_capabilities(std::nullopt)),
            "{\"ffmpegAvailable\":false,\"ffmpegPath\":null,"
            "\"nativeFormats\":[\"wav\",\"mp3 (PreserveDynamics FrameGain)\"],"
            "\"ffmpegFormats\":[\"flac\",\"aiff\",\"m4a\",\"aac\",\"mp3 (MatchTarget limiter)\"]}");
  // An invalid byte in the ffmpeg path is replaced rather than refused.
  const auto found = encoder_capabilities_to_json(make_encoder_capabilities("/opt/ff\xff/ffmpeg"));
  EXPECT_TRUE(found.starts_with(
      "{\"ffmpegAvailable\":true,\"ffmpegPath\":\"/opt/ff\xef\xbf\xbd/ffmpeg\",\"nativeFormats\""))
      << found;
}

TEST(ImportProgressJson, EveryKeyWithLowerCasePhase) {
  const struct {
    ImportProgress progress;
    const char* text;
  } cases[] = {
      {{"req-1", ImportPhase::Scanning, 0, std::nullopt, std::nullopt},
       "{\"requestId\":\"req-1\",\"phase\":\"scanning\",\"completed\":0,\"total\":null,"
       "\"currentFile\":null}"},
      {{"req-1", ImportPhase::Reading, 3, 18446744073709551615ull, "C:\\Music\\a \"b\".flac"},
       "{\"requestId\":\"req-1\",\"phase\":\"reading\",\"completed\":3,"
       "\"total\":18446744073709551615,\"currentFile\":\"C:\\\\Music\\\\a \\\"b\\\".flac\"}"},
  };
  for (const auto& c : cases) {
    std::string out;
    serialize_import_progress(out, c.progress);
    EXPECT_EQ(out, c.text);
  }
}

// Kinds are written in camelCase (NotAnswering becomes notAnswering), and absent size, time, error
// and kind are written as null.
TEST(PathLooksJson, EveryKeyInOrderWithCamelCaseKinds) {
  PathLook file{"/m/a.wav", PathKind::File, 1234, 1700000000, std::nullopt, std::nullopt};
  PathLook gone{"/m/b\xff.wav", PathKind::Missing,        std::nullopt,
                std::nullopt,   "File not found on disk", ErrorKind::SourceMissing};
  PathLook silent{"/net/c.wav", PathKind::NotAnswering, std::nullopt,
                  std::nullopt, "does not answer",      ErrorKind::SourceUnreadable};
  // An empty list is written as an empty array.
  EXPECT_EQ(path_looks_to_json({}), "[]");
  EXPECT_EQ(path_looks_to_json({file, gone, silent}),
            "[{\"path\":\"/m/a.wav\",\"kind\":\"file\",\"sizeBytes\":1234,"
            "\"modifiedTimestampUtc\":1700000000,\"error\":null,\"errorKind\":null},"
            "{\"path\":\"/m/b\xef\xbf\xbd.wav\",\"kind\":\"missing\",\"sizeBytes\":null,"
            "\"modifiedTimestampUtc\":null,\"error\":\"File not found on disk\","
            "\"errorKind\":\"SourceMissing\"},"
            "{\"path\":\"/net/c.wav\",\"kind\":\"notAnswering\",\"sizeBytes\":null,"
            "\"modifiedTimestampUtc\":null,\"error\":\"does not answer\","
            "\"errorKind\":\"SourceUnreadable\"}]");
  // The kinds that the JSON case above does not use are checked through to_string alone.
  const std::pair<PathKind, const char*> names[] = {{PathKind::Folder, "folder"},
                                                    {PathKind::Other, "other"},
                                                    {PathKind::Unreadable, "unreadable"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(to_string(kind), name);
}

}  // namespace
}  // namespace corvantis::audio_core

/*
 * Tests the JSON form of three records and the path text helpers they rely on. A metadata summary
 * nests inside a source file, which may in turn hold an analysis result. Each record is written in
 * a fixed key order and read back from an object or from an array of the same values in that
 * order. Bad input is rejected with an exact message. The path cases cover how a path's last
 * component, extension, display name and container are derived, and how invalid UTF-8 is replaced.
 */
#include <gtest/gtest.h>

#include "corvantis/audio_core/metadata_summary.hpp"
#include "corvantis/audio_core/paths.hpp"
#include "corvantis/audio_core/source_file.hpp"

namespace corvantis::audio_core {
namespace {

JsonValue parse(const std::string& text) {
  return JsonValue::parse(text);
}

// Every optional key is written as null and both flags as false, so this is the text of a default
// summary.
constexpr const char* kEmptySummaryJson =
    R"({"title":null,"artist":null,"album":null,"albumArtist":null,"genre":null,"year":null,)"
    R"("trackNumber":null,"totalTracks":null,"discNumber":null,"comment":null,"key":null,)"
    R"("bpm":null,"hasCoverArt":false,"artworkHash":null,"hasExistingReplayGain":false})";

std::string summary_json(const MetadataSummary& s) {
  std::string out;
  // The summary is written into a fresh string, so the returned text holds the summary alone.
  serialize_metadata_summary(out, s);
  return out;
}

TEST(MetadataSummaryJson, FullRecordRoundTripsInKeyOrder) {
  MetadataSummary s;
  // An empty title is kept as a present value, distinct from null.
  s.title = "";
  s.artist = "Ärtist \"A\"";
  s.album = "Album";
  s.album_artist = "Various";
  s.genre = "House";
  // A negative year and the largest 32-bit unsigned track number exercise the range of each
  // field's type.
  s.year = -50;
  s.track_number = 4294967295u;
  s.total_tracks = 12;
  s.disc_number = 1;
  s.comment = "c";
  s.key = "8A";
  s.bpm = 128.0;
  s.has_cover_art = true;
  // Two 64-character hashes joined by a semicolon are stored as one string.
  s.artwork_hash = std::string(64, 'a') + ";" + std::string(64, 'b');
  s.has_existing_replay_gain = true;
  const std::string text = summary_json(s);
  EXPECT_EQ(text, R"({"title":"","artist":"Ärtist \"A\"","album":"Album","albumArtist":"Various",)"
                  R"("genre":"House","year":-50,"trackNumber":4294967295,"totalTracks":12,)"
                  R"("discNumber":1,"comment":"c","key":"8A","bpm":128.0,"hasCoverArt":true,)"
                  R"("artworkHash":")" +
                      *s.artwork_hash + R"(","hasExistingReplayGain":true})");
  EXPECT_EQ(metadata_summary_from_value(parse(text)), s);

  // The array form of the same values reads the same summary.
  JsonValue array = JsonValue::array();
  // The keys in writer order, used to build the array form from the parsed object.
  for (const char* key : {"title", "artist", "album", "albumArtist", "genre", "year", "trackNumber",
                          "totalTracks", "discNumber", "comment", "key", "bpm", "hasCoverArt",
                          "artworkHash", "hasExistingReplayGain"}) {
    array.push_back(parse(text)[key]);
  }
  EXPECT_EQ(metadata_summary_from_array(array), s);
}

TEST(MetadataSummaryJson, EmptySummaryAndNonFiniteBpm) {
  EXPECT_EQ(summary_json(MetadataSummary{}), kEmptySummaryJson);
  MetadataSummary nan_bpm;
  nan_bpm.bpm = std::numeric_limits<double>::quiet_NaN();
  // A NaN bpm is written as null, so the output equals the empty summary's text.
  EXPECT_EQ(summary_json(nan_bpm), kEmptySummaryJson);
}

TEST(MetadataSummaryJson, ReaderTable) {
  const struct {
    std::string json;
    std::optional<MetadataSummary> expected;  // none: fails with `error`
    // Only hasCoverArt and hasExistingReplayGain are required, and with both missing only
    // hasCoverArt is reported. 2147483648 is one past the largest i32, so it fails as a value,
    // while 3.0 fails as a type even though it is whole. A key differing only in case, Title, is
    // skipped as unknown. A 16-element array has one element too many.
    std::string error;
  } cases[] = {
      {R"({"hasCoverArt":false,"hasExistingReplayGain":false})", MetadataSummary{}, ""},
      {kEmptySummaryJson, MetadataSummary{}, ""},
      {R"({})", std::nullopt, "missing field `hasCoverArt`"},
      {R"({"hasCoverArt":true})", std::nullopt, "missing field `hasExistingReplayGain`"},
      {R"({"hasCoverArt":null,"hasExistingReplayGain":false})", std::nullopt,
       "invalid type: null, expected a boolean"},
      {R"({"hasCoverArt":false,"hasExistingReplayGain":false,"year":2147483648})", std::nullopt,
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"hasCoverArt":false,"hasExistingReplayGain":false,"trackNumber":-1})", std::nullopt,
       "invalid value: integer `-1`, expected u32"},
      {R"({"hasCoverArt":false,"hasExistingReplayGain":false,"trackNumber":3.0})", std::nullopt,
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"hasCoverArt":false,"hasExistingReplayGain":false,"bpm":"128"})", std::nullopt,
       "invalid type: string \"128\", expected f64"},
      {R"({"hasCoverArt":false,"hasExistingReplayGain":false,"Title":"x"})", MetadataSummary{}, ""},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,false,null,false])",
       MetadataSummary{}, ""},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,false,null])", std::nullopt,
       "invalid length 14, expected struct MetadataSummary with 15 elements"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,false])", std::nullopt,
       "invalid length 14, expected struct MetadataSummary with 15 elements"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null])", std::nullopt,
       "invalid length 12, expected struct MetadataSummary with 15 elements"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,false,null,false,1])",
       std::nullopt, "invalid length 16, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = read_metadata_summary(parse(c.json));
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.error);
    }
  }
  // A present bpm keeps its value; a whole one is written with its fraction.
  auto bpm = read_metadata_summary(
      parse(R"({"hasCoverArt":false,"hasExistingReplayGain":false,"bpm":128})"));
  ASSERT_TRUE(bpm.has_value());
  EXPECT_EQ(bpm->bpm, 128.0);
  // An integer bpm reads as 128.0 and is written back as 128.0.
  EXPECT_NE(summary_json(*bpm).find(R"("bpm":128.0)"), std::string::npos);
}

SourceFile sample_source() {
  SourceFile f;
  f.id = "file_0123456789ab";
  f.path = "/music/Track \"1\".MP3";
  f.file_name = "Track \"1\".MP3";
  // The largest unsigned 64-bit value checks that file sizes are written and read without loss.
  f.file_size_bytes = 18446744073709551615ULL;
  f.modified_timestamp_utc = 1700000000;
  // The id is file_ plus this fingerprint's first 12 characters, which matches what source_file_id
  // produces.
  f.fingerprint = "0123456789abcdef";
  f.container = "mp3";
  f.codec = "mp3";
  f.duration_seconds = 180.0;
  f.sample_rate = 44100;
  f.channels = 2;
  return f;
}

// Holds the twelve required keys, with the summary as an object carrying only its two required
// flags. extra is spliced in before the final closing brace, so it must begin with a comma.
std::string required_keys_json(const std::string& extra = "") {
  return R"({"id":"file_0123456789ab","path":"/music/Track \"1\".MP3",)"
         R"("fileName":"Track \"1\".MP3","fileSizeBytes":18446744073709551615,)"
         R"("modifiedTimestampUtc":1700000000,"fingerprint":"0123456789abcdef",)"
         R"("container":"mp3","codec":"mp3","durationSeconds":180,"sampleRate":44100,)"
         R"("channels":2,"metadataSummary":{"hasCoverArt":false,"hasExistingReplayGain":false})" +
         extra + "}";
}

TEST(SourceFileJson, WritesEveryKeyAndReadsBack) {
  const SourceFile f = sample_source();
  const auto text = source_file_to_json(f);
  ASSERT_TRUE(text.has_value());
  // The three optional keys are written as null, and the whole duration as 180.0.
  EXPECT_EQ(*text, R"({"id":"file_0123456789ab","path":"/music/Track \"1\".MP3",)"
                   R"("fileName":"Track \"1\".MP3","fileSizeBytes":18446744073709551615,)"
                   R"("modifiedTimestampUtc":1700000000,"fingerprint":"0123456789abcdef",)"
                   R"("container":"mp3","codec":"mp3","durationSeconds":180.0,)"
                   R"("sampleRate":44100,"channels":2,"bitDepth":null,"bitrateBps":null,)"
                   R"("metadataSummary":)" +
                       std::string(kEmptySummaryJson) + R"(,"cachedAnalysis":null})");
  EXPECT_EQ(source_file_from_value(parse(*text)), f);

  SourceFile full = f;
  full.bit_depth = 65535;
  full.bitrate_bps = 320000;
  full.metadata_summary.title = "T";
  // AnalysisResult is built positionally, and its round trip is checked only as part of the source
  // file.
  full.cached_analysis =
      AnalysisResult{"1.0.0",      "a",  "fp", 1,     -9.5,  std::nullopt, std::nullopt,
                     std::nullopt, -1.0, -0.5, false, {"W"}, "1.4.1",      std::nullopt};
  const auto full_text = source_file_to_json(full);
  ASSERT_TRUE(full_text.has_value());
  EXPECT_EQ(read_source_file(parse(*full_text)), full);

  // Array form: every element in declaration order, nested records as arrays too.
  JsonValue array = JsonValue::array();
  const JsonValue object = parse(*full_text);
  for (const char* key : {"id", "path", "fileName", "fileSizeBytes", "modifiedTimestampUtc",
                          "fingerprint", "container", "codec", "durationSeconds", "sampleRate",
                          "channels", "bitDepth", "bitrateBps", "metadataSummary"}) {
    array.push_back(object[key]);
  }
  SourceFile without_analysis = full;
  without_analysis.cached_analysis.reset();
  // Only cachedAnalysis may be left off the end of the array. A 13-element array fails in
  // ReaderTable, so bitDepth and bitrateBps must be present even when null.
  EXPECT_EQ(source_file_from_array(array), without_analysis);  // 14 elements
  array.push_back(object["cachedAnalysis"]);
  EXPECT_EQ(source_file_from_array(array), full);
}

TEST(SourceFileJson, NonFiniteDurationIsWrittenAsNullAndDoesNotReadBack) {
  SourceFile f = sample_source();
  f.duration_seconds = std::numeric_limits<double>::infinity();
  const auto text = source_file_to_json(f);
  ASSERT_TRUE(text.has_value());
  // Infinity is written as null, and a required f64 refuses null on read, so such a file cannot
  // round trip.
  EXPECT_NE(text->find(R"("durationSeconds":null,)"), std::string::npos);
  const auto read = read_source_file(parse(*text));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "invalid type: null, expected f64");
}

TEST(SourceFileJson, InvalidUtf8PathFailsTheWrite) {
  SourceFile f = sample_source();
  f.path = "/music/\xff.mp3";
  const auto text = source_file_to_json(f);
  ASSERT_FALSE(text.has_value());
  // The write fails as a whole rather than replacing the bad byte.
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

TEST(SourceFileJson, ReaderTable) {
  const std::string twelve = required_keys_json();
  std::string no_fingerprint_or_codec = twelve;
  // Each erased string carries its trailing comma, so the rest stays valid JSON. With both keys
  // gone, only fingerprint is reported.
  for (const std::string key : {R"("fingerprint":"0123456789abcdef",)", R"("codec":"mp3",)"}) {
    no_fingerprint_or_codec.erase(no_fingerprint_or_codec.find(key), key.size());
  }
  std::string case_variant = twelve;
  // The new name is also 8 characters and differs only in case. Matching is case-sensitive, so
  // fileName counts as missing.
  case_variant.replace(case_variant.find("fileName"), 8, "filename");
  const auto with = [&](const std::string& key, const std::string& value) {
    std::string text = twelve;
    const auto at = text.find("\"" + key + "\":");
    // A key outside the required set is appended through required_keys_json instead.
    if (at == std::string::npos) return required_keys_json(",\"" + key + "\":" + value);
    // The value starts after the opening quote, the key, the closing quote and the colon. For
    // channels found at index i, the value begins at i + 8 + 3.
    const auto value_at = at + key.size() + 3;
    // metadataSummary is the last key and its value contains commas, so it runs to just before the
    // final brace. Other values end at the next comma or brace.
    const auto value_end =
        key == "metadataSummary" ? text.size() - 1 : text.find_first_of(",}", value_at);
    text.replace(value_at, value_end - value_at, value);
    return text;
  };
  // 65535 fits u16 channels and 65536 does not, and 4294967296 is one past the largest u32 sample
  // rate. The nested summary may also be given in array form.
  const struct {
    std::string json;
    std::string error;  // empty: reads
  } cases[] = {
      {twelve, ""},
      {required_keys_json(R"(,"bitDepth":null,"bitrateBps":null,"cachedAnalysis":null)"), ""},
      {no_fingerprint_or_codec, "missing field `fingerprint`"},
      {case_variant, "missing field `fileName`"},
      {with("fileSizeBytes", "12.0"), "invalid type: floating point `12.0`, expected u64"},
      {with("fileSizeBytes", "-1"), "invalid value: integer `-1`, expected u64"},
      {with("channels", "65535"), ""},
      {with("channels", "65536"), "invalid value: integer `65536`, expected u16"},
      {with("sampleRate", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {with("durationSeconds", "null"), "invalid type: null, expected f64"},
      {with("metadataSummary", "null"), "invalid type: null, expected struct MetadataSummary"},
      {with("metadataSummary",
            "[null,null,null,null,null,null,null,null,null,null,null,null,"
            "false,null,false]"),
       ""},
      {with("metadataSummary", "{}"), "missing field `hasCoverArt`"},
      {with("path", "5"), "invalid type: integer `5`, expected path string"},
      {"null", "invalid type: null, expected struct SourceFile"},
      {R"(["a","/p","n",0,0,"f","c","x",1.5,0,0,null,null])",
       "invalid length 13, expected struct SourceFile with 15 elements"},
      {R"(["a","/p","n",0,0,"f","c","x",1.5,0,0,null,null,{"hasCoverArt":false,)"
       R"("hasExistingReplayGain":false},null,1])",
       "invalid length 16, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = read_source_file(parse(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error().message;
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.error);
    }
  }
  // A whole duration reads as a float and is written back with its fraction; the three
  // optional keys, missing or null, read as absent and are written as null.
  const auto read = read_source_file(parse(twelve));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->duration_seconds, 180.0);
  EXPECT_FALSE(read->bit_depth || read->bitrate_bps || read->cached_analysis);
  // Reading the integer 180 and writing it again gives the same text as the sample's 180.0.
  EXPECT_EQ(source_file_to_json(*read), source_file_to_json(sample_source()));
}

TEST(SourceFileId, IsPrefixAndFirstTwelveCharacters) {
  // Only the first 12 characters follow the prefix; a shorter input is used whole.
  EXPECT_EQ(source_file_id("0123456789abcdef0123"), "file_0123456789ab");
  EXPECT_EQ(source_file_id("abc"), "file_abc");
}

TEST(Paths, LastComponentAndExtension) {
  const struct {
    const char* path;
    std::optional<std::string> last;
    std::optional<std::string> extension;
    const char* file_name;
    // Trailing slashes and . components are skipped, and .. or an empty or root path gives no last
    // component. A lone leading or trailing dot gives no extension. path_extension keeps case,
    // container_text lowers it, and the text helpers return unknown when nothing is found. .. is
    // not resolved, so /a/../b.wav gives b.wav. An extension that is not valid UTF-8 gives
    // container unknown, while file_name_text replaces the bad byte.
    const char* container;
  } cases[] = {
      {"/music/Track.MP3", "Track.MP3", "MP3", "Track.MP3", "mp3"},
      {"Track.tar.flac", "Track.tar.flac", "flac", "Track.tar.flac", "flac"},
      {"/music/noext", "noext", std::nullopt, "noext", "unknown"},
      {"/music/track.", "track.", std::nullopt, "track.", "unknown"},
      {"/music/.hidden", ".hidden", std::nullopt, ".hidden", "unknown"},
      {"/music/.hidden.m4a", ".hidden.m4a", "m4a", ".hidden.m4a", "m4a"},
      {"/music/album.d/", "album.d", "d", "album.d", "d"},
      {"/music/album.d//.", "album.d", "d", "album.d", "d"},
      {"/music/..", std::nullopt, std::nullopt, "unknown", "unknown"},
      {"..", std::nullopt, std::nullopt, "unknown", "unknown"},
      {"/", std::nullopt, std::nullopt, "unknown", "unknown"},
      {"", std::nullopt, std::nullopt, "unknown", "unknown"},
      {"/a/../b.wav", "b.wav", "wav", "b.wav", "wav"},
      {"/music/caf\xc3\xa9.\xff", "caf\xc3\xa9.\xff", "\xff", "caf\xc3\xa9.\xef\xbf\xbd",
       "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_last_component(c.path), c.last);
    EXPECT_EQ(path_extension(std::string(c.path)), c.extension);
    EXPECT_EQ(file_name_text(c.path), c.file_name);
    EXPECT_EQ(container_text(c.path), c.container);
  }
  // path_extension also accepts a filesystem path, and path_extension_lower lowers the same
  // result.
  EXPECT_EQ(path_extension(std::filesystem::path("/x/a.M4A")), std::optional<std::string>("M4A"));
  EXPECT_EQ(path_extension_lower("/x/a.M4A"), std::optional<std::string>("m4a"));
}

TEST(Paths, Utf8LossyReplacesEachMaximalBadSequence) {
  const struct {
    std::string in;
    // A truncated sequence is replaced once, even when an ASCII byte cuts it, and that ASCII byte
    // is kept. In the surrogate, overlong and out-of-range cases, each byte that cannot continue a
    // valid sequence is replaced on its own.
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xf0\x9f\x8e\xb5"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},  // truncated 3-byte sequence
      {"\xe2\x82"
       "A",
       "\xef\xbf\xbd"
       "A"},                                                     // cut by an ASCII byte
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
  // Only ASCII letters are lowered; the bytes of a multi-byte sequence are left as they are.
  EXPECT_EQ(ascii_lowercase("MP3 \xc3\x89X"), "mp3 \xc3\x89x");
}

}  // namespace
}  // namespace corvantis::audio_core

/*
 * Tests the rules that turn stored tag values into a `MetadataSummary`. Values are first cleaned
 * of NULs and blanks at their ends, then parsed as a year, an unsigned number or a decimal.
 * `apply_tags_to_summary` folds one tag revision at a time into the summary, so fields set by a
 * later revision override earlier ones and the pictures are hashed in order. `pick_cover_image`
 * keeps one chosen cover across calls. `compare_tags` ranks what an output summary lost against
 * its source, and the error types produce fixed display texts.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/tags.hpp"
#include "tags/tag_rules.hpp"

namespace corvantis::media_io {
namespace {

using audio_core::MetadataSummary;

TEST(TagValueRules, CleaningStripsNulsThenUnicodeWhiteSpace) {
  const struct {
    std::string stored;
    std::string cleaned;
  } cases[] = {
      {std::string("  Song Title \0", 14), "Song Title"},
      {std::string("\0\0Title\0\0", 9), "Title"},
      {"\t\n\v\f\r Mixed\xc2\xa0", "Mixed"},  // ASCII blanks, no-break space
      {"\xe3\x80\x80"
       "Wide\xe2\x80\x83\xe2\x80\xa8",
       "Wide"},  // ideographic, em space, LS
      {"\xc2\x85"
       "Next line",
       "Next line"},
      {"Inner  spaces kept", "Inner  spaces kept"},
      {"\xe2\x80\x8bZero width\xe2\x80\x8b", "\xe2\x80\x8bZero width\xe2\x80\x8b"},  // not blank
      {std::string(" \0 x \0 ", 7), std::string("\0 x \0", 5)},  // NULs only at the very ends
      {"   ", ""},
      {"\xff"
       " bad byte ",
       "\xff"
       " bad byte"},
  };
  // The NULs are stripped before the blanks, and only once. For example, " \0 x \0 " has spaces at
  // both ends, so no NUL is removed; the blank pass then drops the outer spaces and leaves "\0 x
  // \0". A zero-width space does not count as blank, and an invalid byte such as \xff is kept.
  for (const auto& c : cases) {
    EXPECT_EQ(clean_tag_value(c.stored), c.cleaned) << c.stored;
  }
}

TEST(TagValueRules, YearTakesTheFirstFourCharacters) {
  // Only the first four characters are parsed, and all of them must form a signed integer. So
  // "+2019" reads "+201" and gives 201, "19" is used whole, and "20x9", "'98", "0x10" and
  // full-width digits give nothing.
  const struct {
    const char* text;
    std::optional<std::int32_t> year;
  } cases[] = {
      {"2019-03-01", 2019},
      {"'98", std::nullopt},
      {"19", 19},
      {"2019", 2019},
      {"-123", -123},
      {"+2019", 201},
      {"20x9", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1999 (remaster)", 1999},
      {"\xef\xbc\x92\xef\xbc\x90", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_tag_year(c.text), c.year) << c.text;
  }
}

TEST(TagValueRules, UnsignedAcceptsOnlyDigitsWithAnOptionalPlus) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"3/12", std::nullopt},
      {"+7", 7},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {" 7", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1.0", std::nullopt},
  };
  // The value must fit 32 bits: 4294967295 is accepted and one more is refused. A leading space, a
  // minus sign, a fraction, hex, a lone "+" and the "3/12" form are all refused.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_tag_unsigned(c.text), c.value) << c.text;
  }
}

TEST(TagValueRules, DecimalIsTheUsualNotation) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"127.50", 127.5},
      {"fast", std::nullopt},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"-0.25", -0.25},
      {"+128", 128.0},
      {"1E-2", 0.01},
      {"inf", inf},
      {"Infinity", inf},
      {"-INF", -inf},
      {"0x1A", std::nullopt},
      {" 128", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {"e5", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"1e400", inf},
      {"128 bpm", std::nullopt},
      {"infinit", std::nullopt},
  };
  // The whole text must parse. An exponent, a bare leading or trailing dot, a sign and any-case
  // "inf" or "infinity" are accepted. "1e400" overflows to infinity rather than failing, while
  // "infinit" and trailing text are refused.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_tag_decimal(c.text), c.value) << c.text;
  }
  // NaN never compares equal to itself, so these cases are checked with `isnan` rather than
  // through the table.
  for (const char* text : {"nan", "NaN", "-nan"}) {
    const auto value = parse_tag_decimal(text);
    ASSERT_TRUE(value) << text;
    EXPECT_TRUE(std::isnan(*value)) << text;
  }
}

// A TagItem is built as raw key, value, standard key. `raw` leaves the standard key empty, so only
// the raw-key rules can apply to it.
TagItem standard(StandardTagKey key, std::string value, std::string raw = "RAW") {
  return {std::move(raw), std::move(value), key};
}
TagItem raw(std::string key, std::string value) {
  return {std::move(key), std::move(value), {}};
}

TEST(ApplyTagsToSummary, FillsFieldsByStandardAndRawKeys) {
  TagRevision revision;
  revision.items = {
      standard(StandardTagKey::TrackTitle, std::string("  Song Title \0", 14)),
      standard(StandardTagKey::Artist, "First"),
      standard(StandardTagKey::Artist, "Second"),
      standard(StandardTagKey::Album, "Album"),
      standard(StandardTagKey::AlbumArtist, "Various"),
      standard(StandardTagKey::Genre, "House"),
      standard(StandardTagKey::Comment, "Nice"),
      standard(StandardTagKey::Date, "2019-03-01"),
      standard(StandardTagKey::ReleaseDate, "'98"),   // does not parse: the year stays
      standard(StandardTagKey::TrackNumber, "3/12"),  // does not parse: stays absent
      standard(StandardTagKey::TrackTotal, "12"),
      standard(StandardTagKey::DiscNumber, "+2"),
      standard(StandardTagKey::Bpm, "127.50"),
      standard(StandardTagKey::Bpm, "fast"),
      standard(StandardTagKey::Other, "ignored", "KEY"),  // a standard key is never the key
      raw("INITIALKEY", "8A"),
      raw("TXXX:MOOD", "happy"),
      raw("TXXX:REPLAYGAIN_ALBUM_GAIN", ""),  // empty: sets nothing
  };
  MetadataSummary summary;
  // The title is cleaned and, for a repeated Artist, the last one wins. "'98" fails the year rule
  // and leaves 2019 from Date, and "3/12" fails the unsigned rule, so the track number stays
  // absent. "+2" gives disc 2, and "fast" fails the decimal rule, keeping 127.5.
  apply_tags_to_summary(summary, revision);
  EXPECT_EQ(summary.title, "Song Title");
  EXPECT_EQ(summary.artist, "Second");
  EXPECT_EQ(summary.album, "Album");
  EXPECT_EQ(summary.album_artist, "Various");
  EXPECT_EQ(summary.genre, "House");
  EXPECT_EQ(summary.comment, "Nice");
  EXPECT_EQ(summary.year, 2019);
  EXPECT_EQ(summary.track_number, std::nullopt);
  EXPECT_EQ(summary.total_tracks, 12u);
  EXPECT_EQ(summary.disc_number, 2u);
  EXPECT_EQ(summary.bpm, 127.5);
  EXPECT_EQ(summary.key, "8A");
  EXPECT_FALSE(summary.has_existing_replay_gain);
  EXPECT_FALSE(summary.has_cover_art);
  EXPECT_EQ(summary.artwork_hash, std::nullopt);
}

TEST(ApplyTagsToSummary, ReplayGainIsSeenInEveryTagFormat) {
  const struct {
    const char* name;
    TagItem item;
    bool flag;
  } cases[] = {
      {"id3 user text", raw("TXXX:REPLAYGAIN_TRACK_GAIN", "-6.2 dB"), true},
      {"freeform item", raw("replaygain_album_peak", "0.98"), true},
      {"vorbis comment",
       standard(StandardTagKey::ReplayGainTrackGain, "-6.2 dB", "REPLAYGAIN_TRACK_GAIN"), true},
      {"classified peak", standard(StandardTagKey::ReplayGainAlbumPeak, "1.0"), true},
      {"empty value", raw("REPLAYGAIN_TRACK_GAIN", " \0"), false},
      {"other key", raw("MY_GAIN", "-3"), false},
  };
  // Replay gain is found by raw key in either case, with or without the "TXXX:" prefix, and by
  // standard key. A value that cleans to empty, like " \0", sets nothing.
  for (const auto& c : cases) {
    MetadataSummary summary;
    apply_tags_to_summary(summary, TagRevision{{c.item}, {}});
    EXPECT_EQ(summary.has_existing_replay_gain, c.flag) << c.name;
  }
}

TEST(ApplyTagsToSummary, LaterRevisionWinsAndPicturesAreHashedInOrder) {
  MetadataSummary summary;
  TagRevision leading{
      {standard(StandardTagKey::Artist, "Leading Artist"),
       standard(StandardTagKey::Genre, "Techno"), raw("REPLAYGAIN_TRACK_GAIN", "-1 dB")},
      {{"one", true}}};
  TagRevision container{{standard(StandardTagKey::Artist, "Container Artist")},
                        {{"first", false}, {"second", true}}};
  apply_tags_to_summary(summary, leading);
  EXPECT_EQ(summary.artwork_hash, sha256_hex("one"));
  // Container sets only the artist, so the genre and the replay-gain flag from leading survive.
  // Its pictures replace the earlier hash, and every picture, front or not, is hashed and joined
  // with ";" in order.
  apply_tags_to_summary(summary, container);
  EXPECT_EQ(summary.artist, "Container Artist");
  EXPECT_EQ(summary.genre, "Techno");
  EXPECT_TRUE(summary.has_existing_replay_gain);
  EXPECT_TRUE(summary.has_cover_art);
  EXPECT_EQ(summary.artwork_hash, sha256_hex("first") + ";" + sha256_hex("second"));

  // A revision without pictures keeps the earlier ones.
  apply_tags_to_summary(summary, TagRevision{});
  EXPECT_EQ(summary.artwork_hash, sha256_hex("first") + ";" + sha256_hex("second"));
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
const std::string kJpeg = "\xff\xd8\xff\xe0 jpeg body";
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

// A front cover is preferred, and the first front in a known format wins. Without one, the first
// picture in any known format is taken. A bitmap is not a known format, a signature shorter than
// required is refused, and images over 8 MiB are skipped: 3 + (8 << 20) − 3 bytes is exactly the
// limit and is kept.
TEST(PickCoverImage, PrefersTheFirstFrontCoverAmongKnownFormats) {
  const std::string big_front = std::string("\xff\xd8\xff", 3) + std::string(9 << 20, 'x');
  const std::string at_limit = std::string("\xff\xd8\xff", 3) + std::string((8 << 20) - 3, 'y');
  const struct {
    const char* name;
    std::vector<TagPicture> pictures;
    std::optional<CoverImage> cover;
  } cases[] = {
      {"front png wins over back jpeg",
       {{kJpeg, false}, {kPng, true}, {kJpeg + "2", true}},
       CoverImage{"image/png", kPng}},
      {"no front cover: the first acceptable",
       {{"BM bitmap", true}, {kWebp, false}, {kJpeg, false}},
       CoverImage{"image/webp", kWebp}},
      {"9 MiB front cover skipped",
       {{kJpeg, false}, {big_front, true}},
       CoverImage{"image/jpeg", kJpeg}},
      {"8 MiB exactly is kept", {{at_limit, true}}, CoverImage{"image/jpeg", at_limit}},
      {"bitmap only", {{"BM bitmap", true}}, std::nullopt},
      {"short signatures",
       {{"\x89PNG", true}, {"\xff\xd8", true}, {"RIFF1234WEB", true}},
       std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<CoverSelection> selection;
    pick_cover_image(selection, c.pictures);
    if (!c.cover) {
      EXPECT_FALSE(selection) << c.name;
    } else {
      ASSERT_TRUE(selection) << c.name;
      EXPECT_EQ(selection->image.mime_type, c.cover->mime_type) << c.name;
      // EXPECT_TRUE on `==` reports a mismatch without printing the image data, which can be
      // megabytes.
      EXPECT_TRUE(selection->image.data == c.cover->data) << c.name;
    }
  }
}

// The selection carries across calls. An earlier non-front pick is replaced by a later front
// cover, but a front cover already chosen is not replaced by a later one.
TEST(PickCoverImage, FrontCoverOfALaterRevisionReplacesAnEarlierOther) {
  std::optional<CoverSelection> selection;
  pick_cover_image(selection, {{kJpeg, false}});
  pick_cover_image(selection, {{kPng, true}, {kWebp, true}});
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->image.mime_type, "image/png");
  pick_cover_image(selection, {{kJpeg, true}});
  EXPECT_EQ(selection->image.mime_type, "image/png");
}

// A differing or lost title or album is critical, and title matching is case-sensitive. The genre,
// year, bpm, replay gain and cover count as omissions. Critical outranks an omission when both
// occur. The bpm may differ by up to 0.01 (128.005 passes, 128.02 does not), and the artwork hash
// is compared whole, so "aa" differs from "aa;bb". Fields absent from the source never count, and
// with `neutralize` set a lost replay gain is excused.
TEST(CompareTags, RanksWhatTheOutputLost) {
  MetadataSummary full;
  full.title = "T";
  full.artist = "A";
  full.album = "L";
  full.genre = "House";
  full.year = 2020;
  full.bpm = 128.0;
  full.has_cover_art = true;
  full.artwork_hash = "aa;bb";
  full.has_existing_replay_gain = true;

  auto changed = [&](auto change) {
    MetadataSummary copy = full;
    change(copy);
    return copy;
  };
  const struct {
    const char* name;
    MetadataSummary source;
    MetadataSummary output;
    bool neutralize;
    TagComparison expected;
  } cases[] = {
      {"same", full, full, false, TagComparison::Preserved},
      {"genre differs", full, changed([](auto& s) { s.genre = "Techno"; }), false,
       TagComparison::NonCriticalOmissions},
      {"album differs", full, changed([](auto& s) { s.album = "Other"; }), false,
       TagComparison::CriticalLoss},
      {"album and genre differ", full, changed([](auto& s) {
         s.album = "Other";
         s.genre.reset();
       }),
       false, TagComparison::CriticalLoss},
      {"title lost", full, changed([](auto& s) { s.title.reset(); }), false,
       TagComparison::CriticalLoss},
      {"title case differs", full, changed([](auto& s) { s.title = "t"; }), false,
       TagComparison::CriticalLoss},
      {"bpm within 0.01", full, changed([](auto& s) { s.bpm = 128.005; }), false,
       TagComparison::Preserved},
      {"bpm off by 0.02", full, changed([](auto& s) { s.bpm = 128.02; }), false,
       TagComparison::NonCriticalOmissions},
      {"bpm lost", full, changed([](auto& s) { s.bpm.reset(); }), false,
       TagComparison::NonCriticalOmissions},
      {"year differs", full, changed([](auto& s) { s.year = 2021; }), false,
       TagComparison::NonCriticalOmissions},
      {"replay gain removed on purpose", full,
       changed([](auto& s) { s.has_existing_replay_gain = false; }), true,
       TagComparison::Preserved},
      {"replay gain lost", full, changed([](auto& s) { s.has_existing_replay_gain = false; }),
       false, TagComparison::NonCriticalOmissions},
      {"cover lost", full, changed([](auto& s) { s.has_cover_art = false; }), false,
       TagComparison::NonCriticalOmissions},
      {"cover hash missing", full, changed([](auto& s) { s.artwork_hash.reset(); }), false,
       TagComparison::NonCriticalOmissions},
      {"cover hash differs", full, changed([](auto& s) { s.artwork_hash = "aa;cc"; }), false,
       TagComparison::NonCriticalOmissions},
      {"one cover fewer", full, changed([](auto& s) { s.artwork_hash = "aa"; }), false,
       TagComparison::NonCriticalOmissions},
      {"empty source", MetadataSummary{}, MetadataSummary{}, false, TagComparison::Preserved},
      {"empty source, tagged output", MetadataSummary{}, full, false, TagComparison::Preserved},
      {"output has more", changed([](auto& s) { s.genre.reset(); }), full, false,
       TagComparison::Preserved},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_tags(c.source, c.output, c.neutralize), c.expected) << c.name;
  }
}

TEST(MetadataError, DisplayTexts) {
  EXPECT_EQ(MetadataError::parse("Invalid data").to_string(), "Metadata parse error: Invalid data");
  // The expected text ends with the error's numeric code, which is 2 for no such file or directory
  // on POSIX systems.
  EXPECT_EQ(
      MetadataError::io(std::make_error_code(std::errc::no_such_file_or_directory)).to_string(),
      "I/O error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvantis::media_io

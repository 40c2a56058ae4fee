/*
 * Checks how metadata moves between two MP4 moov boxes: merge_ilst_metadata appends the source's
 * ilst items to the destination's udta, meta and ilst, creating any level that is missing,
 * skipping keys the destination already has and, with neutralize, dropping ReplayGain items on
 * both sides. It also covers the readers of freeform mean and name keys and of a meta's handler,
 * and build_mdta_meta_box, which carries an mdta meta with its keys and indexed items. Expected
 * results are whole byte buffers built with the same helpers.
 */
#include "mp4/mp4_merge.hpp"

#include <gtest/gtest.h>

#include "corvantis/test_support/matchers.hpp"
#include "mp4_test_bytes.hpp"

namespace corvantis::media_io {
namespace {

using namespace mp4_testing;

// Both titles share the ©nam type, so the source title is not added where the destination already
// has one.
const Mp4Bytes kTitle = item("\xA9nam", "Dest title");
const Mp4Bytes kSourceTitle = item("\xA9nam", "Source title");
const Mp4Bytes kArtist = item(
    "\xA9"
    "ART",
    "Artist");
// A cover item; the first case shows it is not carried over from the source.
const Mp4Bytes kCover = box("covr", box("data", cat({be32(13), be32(0), Mp4Bytes(20, 0xFF)})));
const Mp4Bytes kTool = item("\xA9too", "Source encoder");
// A freeform ReplayGain item: removed from the destination only when neutralizing, kept otherwise.
const Mp4Bytes kReplayGain = freeform("com.apple.iTunes", "REPLAYGAIN_TRACK_GAIN", "-6.0 dB");
const Mp4Bytes kTrak = box("trak", box("tkhd", Mp4Bytes(16, 0)));

// A source moov whose items sit under udta, itunes_meta and ilst, after an mvhd and a trak.
Mp4Bytes source_with(std::initializer_list<Mp4Bytes> items) {
  return moov({mvhd(), kTrak, box("udta", itunes_meta(ilst(items)))});
}

// One merge: both moov buffers, whether level items are removed, and the exact moov expected back.
struct MergeCase {
  const char* name;
  Mp4Bytes source;
  Mp4Bytes destination;
  bool neutralize;
  Mp4Bytes expected;
};

TEST(Mp4MergeIlst, BuildsTheExpectedMoov) {
  // Here the ReplayGain word is in the mean, not the name; the source item is still skipped when
  // neutralizing.
  const Mp4Bytes rg_in_mean = freeform("org.ReplayGain", "gain", "x");
  const Mp4Bytes mood = freeform("com.apple.iTunes", "MOOD", "calm");
  // Differs from `mood` only in ASCII case, in both mean and name, so it counts as the same key
  // and is not added.
  const Mp4Bytes mood_lower = freeform("com.apple.itunes", "mood", "upbeat");
  const Mp4Bytes umlaut_upper = freeform("com.apple.iTunes", "\xC3\x84RA", "a");  // "ÄRA"
  // Ä and ä differ outside ASCII, so this key counts as new and is added.
  const Mp4Bytes umlaut_lower = freeform("com.apple.iTunes", "\xC3\xA4RA", "b");  // "äRA"
  const Mp4Bytes gapless = freeform("com.apple.iTunes", "iTunSMPB", "00000000 00000840 ...");
  // Its uppercase mean still matches, and the item is not carried even without neutralize.
  const Mp4Bytes norm = freeform("COM.APPLE.ITUNES", "iTunNORM", "000001F4 ...");
  const Mp4Bytes genre_a = item("\xA9gen", "House");
  const Mp4Bytes genre_b = item("\xA9gen", "Techno");
  // A destination udta child that is not a meta; a new meta must land after it.
  const Mp4Bytes dest_udta_payload = box("free", Mp4Bytes(4, 0));

  // Source items go after the destination's own items, in source order; other children keep their
  // place, and a missing udta, meta or ilst is appended as the last child of its parent.
  const std::vector<MergeCase> cases = {
      {"replaygain dropped, artist added, cover skipped",
       source_with({kSourceTitle, kArtist, kCover}),
       moov({mvhd(), kTrak, box("udta", itunes_meta(ilst({kTitle, kReplayGain})))}), true,
       moov({mvhd(), kTrak, box("udta", itunes_meta(ilst({kTitle, kArtist})))})},
      {"replaygain kept without neutralize", source_with({kSourceTitle, kArtist, kCover}),
       moov({mvhd(), kTrak, box("udta", itunes_meta(ilst({kTitle, kReplayGain})))}), false,
       moov({mvhd(), kTrak, box("udta", itunes_meta(ilst({kTitle, kReplayGain, kArtist})))})},
      {"source replaygain, encoding tool and mean-side replaygain skipped",
       source_with({kReplayGain, kTool, rg_in_mean, kArtist}),
       moov({mvhd(), box("udta", itunes_meta(ilst({kTitle})))}), true,
       moov({mvhd(), box("udta", itunes_meta(ilst({kTitle, kArtist})))})},
      {"freeform keys ignore ASCII case only", source_with({mood_lower, umlaut_lower}),
       moov({mvhd(), box("udta", itunes_meta(ilst({mood, umlaut_upper})))}), false,
       moov({mvhd(), box("udta", itunes_meta(ilst({mood, umlaut_upper, umlaut_lower})))})},
      {"two source items of one type both added in order", source_with({genre_a, genre_b}),
       moov({mvhd(), box("udta", itunes_meta(ilst({kTitle})))}), false,
       moov({mvhd(), box("udta", itunes_meta(ilst({kTitle, genre_a, genre_b})))})},
      {"gapless and normalisation items of the source are not carried",
       source_with({gapless, norm, kArtist}), moov({mvhd()}), false,
       moov({mvhd(), box("udta", itunes_meta(ilst({kArtist})))})},
      {"no udta: a new udta is the last child", source_with({kArtist}), moov({mvhd(), kTrak}),
       false, moov({mvhd(), kTrak, box("udta", itunes_meta(ilst({kArtist})))})},
      {"udta without meta: meta after the udta's children", source_with({kArtist}),
       moov({mvhd(), box("udta", dest_udta_payload), kTrak}), false,
       moov({mvhd(), box("udta", cat({dest_udta_payload, itunes_meta(ilst({kArtist}))})), kTrak})},
      {"meta without ilst: ilst after the meta's children", source_with({kArtist}),
       moov({mvhd(), box("udta", full_box("meta", hdlr("mdir"))), kTrak}), false,
       moov({mvhd(), box("udta", full_box("meta", cat({hdlr("mdir"), ilst({kArtist})}))), kTrak})},
      {"complete: other children of meta and udta keep their place", source_with({kArtist}),
       moov({box("udta", cat({box("name", bytes_of("x")),
                              full_box("meta", cat({hdlr("mdir"), ilst({kTitle}), box("free")}))})),
             kTrak}),
       false,
       moov({box("udta", cat({box("name", bytes_of("x")),
                              full_box("meta", cat({hdlr("mdir"), ilst({kTitle, kArtist}),
                                                    box("free")}))})),
             kTrak})},
      {"source udta/meta with mdta handler contributes nothing",
       moov({box("udta", full_box("meta", cat({hdlr("mdta"), ilst({kArtist})})))}), moov({mvhd()}),
       false, moov({mvhd()})},
      {"source without udta", moov({mvhd()}), moov({mvhd(), kTrak}), true, moov({mvhd(), kTrak})},
      {"nothing to add or drop", source_with({kSourceTitle}),
       moov({box("udta", itunes_meta(ilst({kTitle})))}), true,
       moov({box("udta", itunes_meta(ilst({kTitle})))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = merge_ilst_metadata(c.source, c.destination, c.neutralize);
    ASSERT_THAT(merged, test_support::IsOk());
    // The result is compared byte for byte, so the size of every enclosing box must be rewritten
    // too.
    EXPECT_EQ(*merged, c.expected);
  }
}

TEST(Mp4MergeIlst, NewUdtaGrowsTheMoovByItsParts) {
  const Mp4Bytes destination = moov({mvhd()});
  const auto merged = merge_ilst_metadata(source_with({kArtist}), destination, false);
  ASSERT_TRUE(merged.has_value());
  const std::size_t ilst_length = 8 + kArtist.size();
  // A new udta adds 8 (udta header) + 8 + 4 (meta header, version and flags) + 33 (the mdir hdlr)
  // + the ilst, and the moov's size at offset 0 must match the new total.
  EXPECT_EQ(merged->size(), destination.size() + 8 + 8 + 4 + 33 + ilst_length);
  EXPECT_EQ(mp4_read_be32(*merged, 0), merged->size());
}

struct ErrorCase {
  const char* name;
  Mp4Bytes source;
  Mp4Bytes destination;
  std::string error;
};

// A udta, meta or ilst with a 64-bit or open-ended size cannot be grown in place, so the merge
// fails rather than patch it; header errors met on either side come back unchanged, and a
// truncated meta fullbox names the destination where it occurs there.
TEST(Mp4MergeIlst, RefusesWhatItCannotPatchAndPassesHeaderErrors) {
  // A 64-bit udta whose largesize of 16 covers only its own header.
  const Mp4Bytes udta64_empty = cat({be32(1), bytes_of("udta"), be64(16)});
  // A size of 0 makes this udta open-ended, so its length cannot be rewritten.
  const Mp4Bytes open_udta_with_meta =
      cat({be32(0), bytes_of("udta"), full_box("meta", hdlr("mdir"))});
  // An item header claiming 4 bytes, an invalid size.
  const Mp4Bytes broken_item = box("ilst", raw_box(4, "\xA9nam"));
  const std::vector<ErrorCase> cases = {
      {"64-bit udta without meta", source_with({kArtist}), moov({mvhd(), udta64_empty}),
       "Unsupported 64-bit or open-ended MP4 udta box"},
      {"open-ended udta with a meta but no ilst", source_with({kArtist}),
       moov({mvhd(), open_udta_with_meta}), "Unsupported 64-bit or open-ended MP4 udta/meta box"},
      {"open-ended ilst", source_with({kArtist}),
       moov({box("udta", full_box("meta", cat({hdlr("mdir"), raw_box(0, "ilst", kTitle)})))}),
       "Unsupported 64-bit or open-ended MP4 metadata parent box"},
      {"destination meta without version and flags", source_with({kArtist}),
       moov({box("udta", box("meta", Mp4Bytes(2, 0)))}),
       "Truncated destination MP4 udta/meta fullbox"},
      {"malformed destination item", source_with({kArtist}),
       moov({box("udta", full_box("meta", cat({hdlr("mdir"), broken_item})))}),
       "Invalid MP4 box size (2..8)"},
      {"malformed source item",
       moov({box("udta", full_box("meta", cat({hdlr("mdir"), broken_item})))}), moov({mvhd()}),
       "Invalid MP4 box size (2..8)"},
      {"source meta without version and flags", moov({box("udta", box("meta", Mp4Bytes(3, 0)))}),
       moov({mvhd()}), "Truncated MP4 meta fullbox"},
      {"source child past its parent",
       moov({box("udta", cat({be32(400), bytes_of("meta"), Mp4Bytes(8, 0)}))}), moov({mvhd()}),
       "MP4 box extends beyond parent bounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = merge_ilst_metadata(c.source, c.destination, true);
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error(), MediaIoError::unsupported(c.error));
  }
  // With nothing to add, the 64-bit udta is never patched and the merge succeeds.
  const Mp4Bytes destination = moov({mvhd(), udta64_empty});
  EXPECT_EQ(merge_ilst_metadata(moov({mvhd()}), destination, true), destination);
}

// read_freeform_key starts after the item's 8-byte header and reads the texts of the mean and name
// children, each found past 4 bytes of version and flags.
TEST(Mp4FreeformKey, ReadsMeanAndNameAndTheirTexts) {
  const Mp4Bytes item_box = freeform("com.apple.iTunes", "MOOD", "v");
  const auto key = read_freeform_key(item_box, 8);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, (FreeformKey{"com.apple.iTunes", "MOOD"}));

  // Missing name, a mean without room for version and flags, invalid UTF-8.
  const Mp4Bytes odd =
      box("----", cat({box("mean", Mp4Bytes(2, 0)), full_box("mean", bytes_of("a\xFF"))}));
  const auto odd_key = read_freeform_key(odd, 8);
  ASSERT_TRUE(odd_key.has_value());
  EXPECT_EQ(*odd_key, (FreeformKey{"a\xEF\xBF\xBD", ""}));

  // A name box too short for version and flags has no text, while one holding only those 4 bytes
  // has an empty text.
  EXPECT_EQ(read_freeform_text(box("name", Mp4Bytes(3, 0)), 8), std::nullopt);
  EXPECT_EQ(read_freeform_text(full_box("name"), 8), std::optional<std::string>(""));
}

// read_meta_handler gives the type of the first hdlr in the meta, so mdir wins over a later mdta;
// a hdlr with a 7-byte payload or no hdlr gives an empty result, and only a meta lacking its own
// version and flags is an error.
TEST(Mp4MetaHandler, ReadsTheFirstHdlr) {
  const struct {
    const char* name;
    Mp4Bytes meta;
    std::optional<Mp4BoxType> expected;
    std::string error;
  } cases[] = {
      {"mdir", full_box("meta", cat({hdlr("mdir"), hdlr("mdta")})), mp4_type("mdir"), ""},
      {"short hdlr", full_box("meta", full_box("hdlr", Mp4Bytes(7, 0))), std::nullopt, ""},
      {"no hdlr", full_box("meta", ilst({})), std::nullopt, ""},
      {"no version and flags", box("meta", Mp4Bytes(3, 0)), std::nullopt,
       "Truncated MP4 meta fullbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = read_mp4_box_header(c.meta, 0, c.meta.size());
    ASSERT_TRUE(header.has_value());
    const auto handler = read_meta_handler(c.meta, *header);
    if (c.error.empty()) {
      ASSERT_TRUE(handler.has_value());
      EXPECT_EQ(*handler, c.expected);
    } else {
      ASSERT_FALSE(handler.has_value());
      EXPECT_EQ(handler.error().message(), c.error);
    }
  }
  // The writer's hdlr is 33 bytes and matches the helper's mdir hdlr exactly.
  const Mp4Bytes hdlr_box = build_mdir_hdlr_box();
  ASSERT_EQ(hdlr_box.size(), 33u);
  EXPECT_EQ(hdlr_box, hdlr("mdir"));
}

// A meta fullbox holding an mdta hdlr, then keys and ilst.
Mp4Bytes mdta_meta(std::initializer_list<Mp4Bytes> key_entries,
                   std::initializer_list<Mp4Bytes> items) {
  return full_box("meta", cat({hdlr("mdta"), keys(key_entries), ilst(items)}));
}

// build_mdta_meta_box takes the meta directly under moov, or a udta meta with an mdta handler when
// the direct one is mdir; it yields nullopt when no meta, no keys box or nothing worth carrying is
// found.
TEST(Mp4MdtaMeta, CarriesUsefulKeysAndDropsReplayGain) {
  const Mp4Bytes three = mdta_meta(
      {key_entry("com.apple.quicktime.title"), key_entry("com.example.replaygain_track_gain"),
       key_entry("com.apple.quicktime.artist")},
      {indexed_item(1, "T"), indexed_item(2, "-3 dB"), indexed_item(3, "A")});
  // Dropping the second key drops its item and shifts the third down: index 3 becomes 2.
  const Mp4Bytes rebuilt = full_box(
      "meta",
      cat({hdlr("mdta"),
           keys({key_entry("com.apple.quicktime.title"), key_entry("com.apple.quicktime.artist")}),
           ilst({indexed_item(1, "T"), indexed_item(2, "A")})}));
  // A meta whose only key is an encoder key yields nothing, as does one left with just an encoder
  // key once ReplayGain is dropped.
  const Mp4Bytes encoder_only = mdta_meta({key_entry("com.apple.quicktime.encoder")}, {});
  const Mp4Bytes direct_no_hdlr = full_box("meta", cat({keys({key_entry("k")}), ilst({})}));
  const struct {
    const char* name;
    Mp4Bytes source;
    bool neutralize;
    std::optional<Mp4Bytes> expected;
  } cases[] = {
      {"replaygain key removed and items renumbered", moov({mvhd(), three}), true, rebuilt},
      {"copied byte for byte without neutralize", moov({mvhd(), three}), false, three},
      {"only an encoder key", moov({encoder_only}), false, std::nullopt},
      {"encoder key plus replaygain only",
       moov({mdta_meta({key_entry("encoder"), key_entry("replaygain")}, {})}), true, std::nullopt},
      {"direct meta without hdlr is used", moov({direct_no_hdlr}), false, direct_no_hdlr},
      {"udta/meta with mdta used when direct meta is mdir",
       moov({itunes_meta(ilst({})), box("udta", three)}), false, three},
      {"udta/meta with mdir is not used", moov({box("udta", itunes_meta(ilst({kArtist})))}), false,
       std::nullopt},
      {"no keys box", moov({full_box("meta", hdlr("mdta"))}), false, std::nullopt},
      {"no meta at all", moov({mvhd()}), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = build_mdta_meta_box(c.source, c.neutralize);
    ASSERT_THAT(built, test_support::IsOk());
    EXPECT_EQ(*built, c.expected);
  }
}

// Each flaw in a keys box is an unsupported error rather than a partial copy.
TEST(Mp4MdtaMeta, RejectsMalformedKeys) {
  const auto meta_with_keys = [](const Mp4Bytes& keys_payload) {
    // Wraps a keys payload, placed after its version and flags, in an mdta meta under moov.
    return moov({full_box("meta", cat({hdlr("mdta"), full_box("keys", keys_payload)}))});
  };
  // A key size of 4 is smaller than its own size and namespace; 40 reaches past the box; a count
  // of 2 with one entry, or a second entry with only 4 bytes, runs out; 6 payload bytes leave no
  // room for the count after version and flags.
  const struct {
    const char* name;
    Mp4Bytes source;
    std::string error;
  } cases[] = {
      {"key_size 4", meta_with_keys(cat({be32(1), be32(4), bytes_of("mdta")})),
       "Malformed MP4 mdta key entry size"},
      {"key past the box",
       meta_with_keys(cat({be32(1), be32(40), bytes_of("mdta"), bytes_of("abcd")})),
       "Malformed MP4 mdta key entry size"},
      {"count too large", meta_with_keys(cat({be32(2), key_entry("a")})),
       "Malformed MP4 mdta keys entry count exceeds box bounds"},
      {"second entry head cut",
       meta_with_keys(cat({be32(2), key_entry("abcdefgh"), Mp4Bytes(4, 0)})),
       "Malformed MP4 mdta key entry truncated"},
      {"keys without count",
       moov({full_box("meta", cat({hdlr("mdta"), box("keys", Mp4Bytes(6, 0))}))}),
       "Truncated MP4 mdta keys box"},
      {"meta without version and flags", moov({box("meta", Mp4Bytes(3, 0))}),
       "Truncated MP4 meta fullbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = build_mdta_meta_box(c.source, true);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), MediaIoError::unsupported(c.error));
  }
}

}  // namespace
}  // namespace corvantis::media_io

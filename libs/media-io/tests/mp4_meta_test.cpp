/*
 * Unit tests for the M4A metadata copy and its parts. Each builds MP4 byte images in memory with
 * the mp4_testing helpers, writes them to a temporary directory, runs copy_m4a_metadata,
 * locate_moov, shift_chunk_offsets or copy_stream_bytes, and compares the result with an exact
 * image or an exact error. The shared constants describe one standard change: a destination
 * without udta that takes kArtist from the source gains kAddedUdta, so its moov grows by kGrowth.
 * Copies are also checked for leftover temporary files, an unchanged source and, through inode
 * numbers, whether the destination was replaced.
 */
#include "mp4/mp4_meta.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "mp4/mp4_merge.hpp"
#include "mp4/mp4_meta_internal.hpp"
#include "mp4_test_bytes.hpp"

namespace corvantis::media_io {
namespace {

using namespace mp4_testing;
namespace ts = corvantis::test_support;
namespace fs = std::filesystem;

const Mp4Bytes kFtyp = box("ftyp", cat({bytes_of("M4A "), be32(512), bytes_of("M4A isom")}));
// The escape and the letters are split into two literals because \xA9ART would be read as one hex
// escape that takes the A as a digit. "\xA9nam" needs no split, since n is not a hex digit.
const Mp4Bytes kArtist = item(
    "\xA9"
    "ART",
    "Source Artist");
const Mp4Bytes kTitle = item("\xA9nam", "Source Title");

// The payload is the entry count followed by 32-bit entries, and full_box puts the version and
// flags ahead of it.
Mp4Bytes stco(std::initializer_list<std::uint32_t> entries) {
  Mp4Bytes payload = be32(static_cast<std::uint32_t>(entries.size()));
  for (auto e : entries) payload = cat({payload, be32(e)});
  return full_box("stco", payload);
}

Mp4Bytes co64(std::initializer_list<std::uint64_t> entries) {
  Mp4Bytes payload = be32(static_cast<std::uint32_t>(entries.size()));
  for (auto e : entries) payload = cat({payload, be64(e)});
  return full_box("co64", payload);
}

// Nests the offset table on the trak, mdia, minf, stbl path that the offset walk descends, behind
// an empty stsd sibling.
Mp4Bytes trak_with(const Mp4Bytes& offsets) {
  return box("trak", box("mdia", box("minf", box("stbl", cat({box("stsd"), offsets})))));
}

Mp4Bytes source_file_bytes(std::initializer_list<Mp4Bytes> items) {
  return cat(
      {kFtyp, moov({mvhd(), box("udta", itunes_meta(ilst(items)))}), box("mdat", Mp4Bytes(16, 7))});
}

const Mp4Bytes kAddedUdta = box("udta", itunes_meta(ilst({kArtist})));
// Expected moov growth when kArtist is added to a destination that has no udta.
const std::uint32_t kGrowth = static_cast<std::uint32_t>(kAddedUdta.size());

// A destination with its moov ahead of the media data, chunk offsets pointing into it.
Mp4Bytes moov_first(std::uint32_t shift, const Mp4Bytes& extra_children = {}) {
  // old_end is where this file's mdat starts. A moov of the same layout has the same size whatever
  // its entries hold, so stco({0, 0}) measures it. The entries then point 8 and 58 bytes past the
  // mdat's start. Called with kGrowth and kAddedUdta, this gives the expected destination after
  // the copy: the new udta follows the trak, and both entries move by its size.
  const Mp4Bytes mdat = box("mdat", Mp4Bytes(100, 9));
  const auto old_end =
      static_cast<std::uint32_t>(kFtyp.size() + moov({mvhd(), trak_with(stco({0, 0}))}).size());
  return cat(
      {kFtyp,
       moov({mvhd(), trak_with(stco({old_end + 8 + shift, old_end + 58 + shift})), extra_children}),
       mdat});
}

std::vector<std::string> leftovers(const ts::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& name : dir.entries()) {
    // Temporary files of the copy carry this prefix, and every test expects none to be left.
    if (name.starts_with(".mp4meta.tmp.")) names.push_back(name);
  }
  return names;
}

ino_t inode_of(const fs::path& path) {
  // Equal inode numbers before and after show that the destination was left in place rather than
  // replaced by another file.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_ino;
}

struct CopyCase {
  const char* name;
  Mp4Bytes source;
  Mp4Bytes destination;
  std::optional<Mp4Bytes> expected;  // none: the copy fails with `error`, destination unchanged
  std::string error;
};

TEST(Mp4CopyMetadata, RewritesOrLeavesTheDestination) {
  const Mp4Bytes mdat = box("mdat", Mp4Bytes(100, 9));
  // moov behind the media data: offsets point before the moov and stay.
  const Mp4Bytes last_old = cat({kFtyp, mdat, moov({mvhd(), trak_with(stco({36, 86}))})});
  const Mp4Bytes last_new =
      cat({kFtyp, mdat, moov({mvhd(), trak_with(stco({36, 86})), kAddedUdta})});
  // 64-bit offsets move the same way.
  const auto co64_file = [&](std::uint64_t shift, const Mp4Bytes& extra) {
    // Uses the same measuring trick as moov_first, with a single 64-bit entry 8 bytes past the
    // mdat's start.
    const auto old_end = kFtyp.size() + moov({mvhd(), trak_with(co64({0}))}).size();
    return cat({kFtyp, moov({mvhd(), trak_with(co64({old_end + 8 + shift})), extra}), mdat});
  };
  // Five bytes that form no box, placed after the last box.
  const Mp4Bytes stray = Mp4Bytes{1, 2, 3, 4, 5};
  // Keys-based metadata: an hdlr of type mdta, a keys table and an ilst item that refers to key 1.
  const Mp4Bytes mdta =
      full_box("meta", cat({hdlr("mdta"), keys({key_entry("com.apple.quicktime.title")}),
                            ilst({indexed_item(1, "T")})}));
  // 4294967000 is 295 below the largest 32-bit value, and this moov precedes the mdat. Any growth
  // above 295 bytes therefore pushes the entry past 32 bits, and the 400-character comment item in
  // the matching row makes the growth larger than that.
  const Mp4Bytes near_limit =
      cat({kFtyp, moov({mvhd(), trak_with(stco({4294967000u}))}), box("mdat", Mp4Bytes(8, 0))});
  // A moov header with size field 1 and a 64-bit size of 24: 16 header bytes and 8 payload bytes.
  const Mp4Bytes moov64 = cat({kFtyp, be32(1), bytes_of("moov"), be64(16 + 8), Mp4Bytes(8, 0)});

  // Source faults do not fail the copy. A source that is not MP4, has no moov or breaks after its
  // moov ends in success with the destination untouched. Only an unsupported source moov size,
  // malformed items, a faulty destination or an offset overflow fail it.
  const std::vector<CopyCase> cases = {
      {"moov first: offsets move by the growth", source_file_bytes({kArtist}), moov_first(0),
       moov_first(kGrowth, kAddedUdta), ""},
      {"moov last: offsets stay", source_file_bytes({kArtist}), last_old, last_new, ""},
      {"co64 offsets move", source_file_bytes({kArtist}), co64_file(0, {}),
       co64_file(kGrowth, kAddedUdta), ""},
      {"stray trailing bytes are copied through", source_file_bytes({kArtist}),
       cat({last_old, stray}), cat({last_new, stray}), ""},
      {"QuickTime-style metadata appended to the moov", cat({kFtyp, moov({mvhd(), mdta})}),
       last_old, cat({kFtyp, mdat, moov({mvhd(), trak_with(stco({36, 86})), mdta})}), ""},
      {"nothing to merge", source_file_bytes({}), last_old, last_old, ""},
      {"source is not MP4", cat({bytes_of("fLaC"), Mp4Bytes(60, 0)}), last_old, last_old, ""},
      {"source whose top level breaks after its moov",
       cat({source_file_bytes({kArtist}), raw_box(4000, "free")}), last_old, last_old, ""},
      {"source without moov", cat({kFtyp, box("mdat")}), last_old, last_old, ""},
      {"destination of 7 bytes", source_file_bytes({kArtist}), Mp4Bytes(7, 1), Mp4Bytes(7, 1), ""},
      {"source moov with a 64-bit size", moov64, last_old, std::nullopt,
       "Unsupported 64-bit or open-ended MP4 moov box"},
      {"source moov open-ended", cat({kFtyp, raw_box(0, "moov", mvhd())}), last_old, std::nullopt,
       "Unsupported 64-bit or open-ended MP4 moov box"},
      {"malformed source items",
       cat({kFtyp, moov({box("udta", itunes_meta(box("ilst", raw_box(3, "\xA9nam"))))})}), last_old,
       std::nullopt, "Invalid MP4 box size (2..8)"},
      {"destination without moov", source_file_bytes({kArtist}), cat({kFtyp, mdat}), std::nullopt,
       "Destination M4A missing top-level moov box"},
      {"destination box past its end", source_file_bytes({kArtist}),
       cat({kFtyp, raw_box(500, "mdat")}), std::nullopt, "MP4 box extends past EOF"},
      {"destination box size 4", source_file_bytes({kArtist}), cat({kFtyp, raw_box(4, "free")}),
       std::nullopt, "Invalid MP4 box size (< 8)"},
      {"destination 64-bit header cut", source_file_bytes({kArtist}),
       cat({kFtyp, raw_box(1, "mdat"), be32(0)}), std::nullopt,
       "Truncated 64-bit top-level MP4 box header"},
      {"destination largesize 8", source_file_bytes({kArtist}),
       cat({kFtyp, raw_box(1, "mdat"), be64(8)}), std::nullopt,
       "Invalid 64-bit MP4 box size (< 16)"},
      {"stco entry would pass 4 GiB",
       source_file_bytes({item("\xA9"
                               "cmt",
                               std::string(400, 'c'))}),
       near_limit, std::nullopt, "MP4 stco chunk offset overflow (> 4 GiB) after metadata update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case keeps the leftover and inode checks free of other cases' files.
    ts::TempDir dir;
    const auto source = dir / "source.m4a";
    const auto destination = dir / "out.m4a";
    ts::write_file(source, to_string(c.source));
    ts::write_file(destination, to_string(c.destination));
    const ino_t before = inode_of(destination);

    const auto copied = copy_m4a_metadata(source, destination, true);
    // The destination is read back in both outcomes, because a failed copy must leave it exactly
    // as written.
    const Mp4Bytes after = from_string(ts::read_file(destination));
    if (c.expected) {
      ASSERT_THAT(copied, test_support::IsOk());
      EXPECT_EQ(after, *c.expected);
      // A destination whose moov does not change is never rewritten.
      if (*c.expected == c.destination) {
        EXPECT_EQ(inode_of(destination), before);
      }
    } else {
      ASSERT_FALSE(copied.has_value());
      EXPECT_EQ(copied.error(), MediaIoError::unsupported(c.error));
      EXPECT_EQ(after, c.destination);
    }
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    EXPECT_EQ(from_string(ts::read_file(source)), c.source);
  }
}

// A "meta" box comes in two forms: the ISO full box (version and flags ahead of its
// children) and the QuickTime form (children right after the header). Either form, in the
// source's udta or moov or in the destination's udta, is read and copied.
TEST(Mp4CopyMetadata, MetaBoxInEitherFormIsCopied) {
  const Mp4Bytes mdat = box("mdat", Mp4Bytes(100, 9));
  const Mp4Bytes plain = cat({kFtyp, mdat, moov({mvhd(), trak_with(stco({36, 86}))})});
  const auto with = [&](const Mp4Bytes& extra) {
    return cat({kFtyp, mdat, moov({mvhd(), trak_with(stco({36, 86})), extra})});
  };
  const auto quicktime_meta = [](const Mp4Bytes& children) { return box("meta", children); };
  const Mp4Bytes mdta_children = cat(
      {hdlr("mdta"), keys({key_entry("com.apple.quicktime.title")}), ilst({indexed_item(1, "T")})});
  const Mp4Bytes title_udta = box("udta", itunes_meta(ilst({kTitle})));
  const Mp4Bytes title_udta_quicktime =
      box("udta", quicktime_meta(cat({hdlr("mdir"), ilst({kTitle})})));
  const Mp4Bytes both_udta_quicktime =
      box("udta", quicktime_meta(cat({hdlr("mdir"), ilst({kTitle, kArtist})})));

  struct Case {
    const char* name;
    Mp4Bytes source_moov_children;
    Mp4Bytes destination;
    Mp4Bytes expected;
  };
  // Source udta metadata in either form arrives as the same full-box iTunes meta, kAddedUdta.
  // Moov-level keys metadata is appended in the form the source used. An existing destination udta
  // keeps its form and gets the artist added after its title in the same ilst.
  const Case cases[] = {
      {"source udta meta, full box", box("udta", itunes_meta(ilst({kArtist}))), plain,
       with(kAddedUdta)},
      {"source udta meta, QuickTime form",
       box("udta", quicktime_meta(cat({hdlr("mdir"), ilst({kArtist})}))), plain, with(kAddedUdta)},
      {"source udta meta, QuickTime form without a handler",
       box("udta", quicktime_meta(ilst({kArtist}))), plain, with(kAddedUdta)},
      {"source moov meta, full box", full_box("meta", mdta_children), plain,
       with(full_box("meta", mdta_children))},
      {"source moov meta, QuickTime form", quicktime_meta(mdta_children), plain,
       with(quicktime_meta(mdta_children))},
      {"destination udta meta, QuickTime form", box("udta", itunes_meta(ilst({kArtist}))),
       with(title_udta_quicktime), with(both_udta_quicktime)},
      {"destination udta meta, full box", box("udta", itunes_meta(ilst({kArtist}))),
       with(title_udta), with(box("udta", itunes_meta(ilst({kTitle, kArtist}))))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::TempDir dir;
    // Only the source's moov children vary, and its mdat follows the moov.
    const Mp4Bytes source_bytes = cat({kFtyp, moov({mvhd(), c.source_moov_children}), mdat});
    const auto source = dir / "source.m4a";
    const auto destination = dir / "out.m4a";
    ts::write_file(source, to_string(source_bytes));
    ts::write_file(destination, to_string(c.destination));

    const auto copied = copy_m4a_metadata(source, destination, true);
    ASSERT_THAT(copied, test_support::IsOk());
    EXPECT_EQ(from_string(ts::read_file(destination)), c.expected);
    EXPECT_EQ(from_string(ts::read_file(source)), source_bytes);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  }
}

TEST(Mp4CopyMetadata, LeavesAloneWhatItNeedNotTouch) {
  ts::TempDir dir;
  const auto file = dir / "out.m4a";
  const Mp4Bytes original = source_file_bytes({kArtist});
  ts::write_file(file, to_string(original));
  // The same file given twice, with a different spelling of the same path.
  EXPECT_TRUE(copy_m4a_metadata(file, file, true).has_value());
  // A source that has gone.
  EXPECT_TRUE(copy_m4a_metadata(dir / "gone.m4a", file, true).has_value());
  // A raised cancel flag.
  std::atomic<bool> cancel{true};
  // With cancel already raised, the copy fails even for a source whose absence otherwise ends in
  // success.
  const auto cancelled = copy_m4a_metadata(dir / "gone.m4a", file, true, &cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_THAT(cancelled, test_support::FailsWithText("Operation cancelled"));
  EXPECT_EQ(from_string(ts::read_file(file)), original);
  // None of the three calls leaves a temporary file beside the destination.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.m4a"});
}

TEST(Mp4CopyMetadata, ResultHasTheModeOfANewFile) {
  ts::TempDir dir;
  const auto source = dir / "source.m4a";
  const auto destination = dir / "out.m4a";
  ts::write_file(source, to_string(source_file_bytes({kArtist})));
  ts::write_file(destination, to_string(moov_first(0)));
  // 0640 is 0666 with the 027 bits cleared, the mode a newly created file gets under this umask.
  const mode_t mask = ::umask(027);
  ASSERT_TRUE(copy_m4a_metadata(source, destination, false).has_value());
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(destination.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(Mp4CopyMetadata, FailureDuringTheStreamCopyRemovesTheTemporaryFile) {
  const Mp4Bytes destination_bytes = moov_first(0);
  // The end of the destination's moov, which lies ahead of its mdat.
  const std::uint64_t old_end = kFtyp.size() + moov({mvhd(), trak_with(stco({0, 0}))}).size();
  struct StageCase {
    const char* name;
    mp4_detail::CopyStage stage;
    std::uint64_t shrink_to;  // 0: raise the cancel flag instead
    MediaIoError error;
  };
  // Cutting the file inside its moov once the temporary file exists shows up as a moov beyond the
  // file's length. Cutting it after its length was taken makes the streaming copy run out of
  // bytes. A cancel at that stage fails as cancelled.
  const std::vector<StageCase> cases = {
      {"destination cut inside its moov", mp4_detail::CopyStage::TemporaryCreated, old_end - 4,
       MediaIoError::unsupported("MP4 moov box ends beyond file length")},
      {"destination cut once its length is known", mp4_detail::CopyStage::DestinationOpened,
       old_end + 20, MediaIoError::io_message("Unexpected EOF while streaming MP4 file")},
      {"cancel raised", mp4_detail::CopyStage::DestinationOpened, 0, MediaIoError::cancelled()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ts::TempDir dir;
    const auto source = dir / "source.m4a";
    const auto destination = dir / "out.m4a";
    ts::write_file(source, to_string(source_file_bytes({kArtist})));
    ts::write_file(destination, to_string(destination_bytes));
    std::atomic<bool> cancel{false};
    bool reached = false;
    const auto copied = mp4_detail::copy_m4a_metadata_impl(
        source, destination, false, &cancel, [&](mp4_detail::CopyStage stage) {
          if (stage != c.stage) return;
          reached = true;
          EXPECT_EQ(leftovers(dir).size(), 1u);
          if (c.shrink_to == 0) {
            cancel = true;
          } else {
            fs::resize_file(destination, c.shrink_to);
          }
        });
    EXPECT_TRUE(reached);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), c.error);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    // A cut destination stays cut, so the expected bytes are the original truncated to shrink_to.
    // A cancelled copy leaves the original whole.
    const Mp4Bytes expected =
        c.shrink_to == 0
            ? destination_bytes
            : Mp4Bytes(destination_bytes.begin(),
                       destination_bytes.begin() + static_cast<std::ptrdiff_t>(c.shrink_to));
    EXPECT_EQ(from_string(ts::read_file(destination)), expected);
  }
}

TEST(Mp4LocateMoov, SizeLimitIsSixtyFourMebibytes) {
  ts::TempDir dir;
  // The limit itself is accepted and one byte more is refused; the 67108865 in the message is that
  // second size.
  for (const std::uint64_t size : {kMaxMoovBytes, kMaxMoovBytes + 1}) {
    SCOPED_TRACE(size);
    const auto file = dir / "big.m4a";
    // A sparse file: ftyp, then a moov header of the given size whose payload is zeros.
    ts::write_file(
        file, to_string(cat({kFtyp, be32(static_cast<std::uint32_t>(size)), bytes_of("moov")})));
    fs::resize_file(file, kFtyp.size() + size);
    const auto moov = locate_moov(file, true);
    if (size == kMaxMoovBytes) {
      ASSERT_THAT(moov, test_support::IsOk());
      ASSERT_TRUE(moov->has_value());
      EXPECT_EQ((*moov)->start, kFtyp.size());
      EXPECT_EQ((*moov)->size, size);
      EXPECT_EQ((*moov)->bytes.size(), size);
    } else {
      ASSERT_FALSE(moov.has_value());
      EXPECT_EQ(moov.error(), MediaIoError::unsupported(
                                  "MP4 moov box (67108865 bytes) exceeds 64 MiB safety limit"));
    }
    // The source refuses an oversized moov as well.
    EXPECT_EQ(locate_moov(file, false).has_value(), size == kMaxMoovBytes);
  }
}

TEST(Mp4LocateMoov, SourceAndDestinationTreatFaultsDifferently) {
  ts::TempDir dir;
  const auto file = dir / "f.m4a";
  const Mp4Bytes the_moov = moov({mvhd()});
  struct Case {
    const char* name;
    Mp4Bytes bytes;
    bool source_finds;              // the source gets the moov (else none)
    std::string destination_error;  // empty: the destination gets the moov
  };
  // In these cases the source lookup reports faults as no moov and finds one only after an ftyp
  // with a clean top level. The destination lookup accepts an unknown first box but turns a fault
  // after the moov, or a missing moov, into an error.
  const std::vector<Case> cases = {
      {"moov after ftyp", cat({kFtyp, the_moov}), true, ""},
      {"first box unknown", cat({box("junk"), the_moov}), false, ""},
      {"fault after the moov", cat({kFtyp, the_moov, raw_box(2, "free")}), false,
       "Invalid MP4 box size (< 8)"},
      {"no moov", cat({kFtyp, box("mdat")}), false, "Destination M4A missing top-level moov box"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ts::write_file(file, to_string(c.bytes));
    const auto as_source = locate_moov(file, false);
    ASSERT_TRUE(as_source.has_value());
    EXPECT_EQ(as_source->has_value(), c.source_finds);
    const auto as_destination = locate_moov(file, true);
    if (c.destination_error.empty()) {
      ASSERT_TRUE(as_destination.has_value());
      ASSERT_TRUE(as_destination->has_value());
      EXPECT_EQ((*as_destination)->bytes, the_moov);
    } else {
      ASSERT_FALSE(as_destination.has_value());
      EXPECT_EQ(as_destination.error(), MediaIoError::unsupported(c.destination_error));
    }
  }
  // A file that cannot be opened is an I/O error even for the source, unlike the faults above.
  const auto missing = locate_moov(dir / "missing.m4a", false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), MediaIoError::Kind::Io);
}

TEST(Mp4ShiftChunkOffsets, MovesEntriesAtOrAboveTheThreshold) {
  // An empty expected means the shift must fail with error, and the buffer is then not compared.
  struct Case {
    const char* name;
    Mp4Bytes moov;
    std::uint64_t threshold;
    std::int64_t delta;
    std::optional<Mp4Bytes> expected;
    std::string error;
  };
  // Entries at or above the threshold move: 99 stays, 100 becomes 1100 and 5000 becomes 6000. An
  // offset table directly under the moov is shifted, one inside udta is not. Underflow is per
  // entry: 150 - 130 is fine, but 120 - 130 fails. The truncated rows are plain boxes too short
  // for version, flags and count. The count rows declare more entries than the payload holds.
  const std::vector<Case> cases = {
      {"threshold splits the entries", moov({trak_with(stco({99, 100, 5000}))}), 100, 1000,
       moov({trak_with(stco({99, 1100, 6000}))}), ""},
      {"negative delta", moov({trak_with(co64({100, 1ULL << 40}))}), 100, -40,
       moov({trak_with(co64({60, (1ULL << 40) - 40}))}), ""},
      {"every track", moov({trak_with(stco({200})), trak_with(co64({300}))}), 0, 8,
       moov({trak_with(stco({208})), trak_with(co64({308}))}), ""},
      {"only the sample-table path is entered", moov({box("udta", stco({500})), stco({500})}), 0, 8,
       moov({box("udta", stco({500})), stco({508})}), ""},
      {"stco overflow", moov({trak_with(stco({4294967000u}))}), 0, 1000, std::nullopt,
       "MP4 stco chunk offset overflow (> 4 GiB) after metadata update"},
      {"co64 overflow", moov({trak_with(co64({~0ULL - 10}))}), 0, 11, std::nullopt,
       "MP4 chunk offset overflow after metadata update"},
      {"underflow", moov({trak_with(stco({150, 120}))}), 100, -130, std::nullopt,
       "MP4 chunk offset underflow after metadata update"},
      {"truncated stco", moov({trak_with(box("stco", Mp4Bytes(6, 0)))}), 0, 8, std::nullopt,
       "Truncated MP4 stco box"},
      {"truncated co64", moov({trak_with(box("co64", Mp4Bytes(7, 0)))}), 0, 8, std::nullopt,
       "Truncated MP4 co64 box"},
      {"stco count too large",
       moov({trak_with(full_box("stco", cat({be32(3), be32(1), be32(2)})))}), 0, 8, std::nullopt,
       "Malformed MP4 stco entry_count exceeds box bounds"},
      {"co64 count too large",
       moov({trak_with(full_box("co64", cat({be32(2), be64(1), be32(0)})))}), 0, 8, std::nullopt,
       "Malformed MP4 co64 entry_count exceeds box bounds"},
      {"bad child header", moov({box("trak", raw_box(3, "mdia"))}), 0, 8, std::nullopt,
       "Invalid MP4 box size (2..8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mp4Bytes buffer = c.moov;
    // Starts at 8 to skip the moov's own header, and ends at the end of the buffer.
    const auto shifted = shift_chunk_offsets(buffer, 8, buffer.size(), c.threshold, c.delta);
    if (c.expected) {
      ASSERT_THAT(shifted, test_support::IsOk());
      EXPECT_EQ(buffer, *c.expected);
    } else {
      ASSERT_FALSE(shifted.has_value());
      EXPECT_EQ(shifted.error(), MediaIoError::unsupported(c.error));
    }
  }
}

TEST(Mp4ShiftChunkOffsets, DeeplyNestedTracksDoNotExhaustTheStack) {
  // Each level is a trak holding only the next one, 2^18 levels deep. A walk that recursed once
  // per level would need 2^18 nested calls, and the test requires the shift to finish.
  constexpr std::uint32_t kDepth = 1 << 18;  // 2 MiB of nested "trak" headers
  Mp4Bytes buffer(std::size_t{kDepth} * 8 + 8);
  mp4_write_be32(buffer, 0, static_cast<std::uint32_t>(buffer.size()));
  std::copy_n("moov", 4, buffer.begin() + 4);
  for (std::uint32_t i = 1; i <= kDepth; ++i) {
    // Level i starts at i * 8 and runs to the end of the buffer, so its size is the buffer size
    // minus i * 8, and the innermost trak is an empty 8-byte box.
    mp4_write_be32(buffer, std::size_t{i} * 8, static_cast<std::uint32_t>(buffer.size() - i * 8));
    std::copy_n("trak", 4, buffer.begin() + std::ptrdiff_t{i} * 8 + 4);
  }
  EXPECT_TRUE(shift_chunk_offsets(buffer, 8, buffer.size(), 0, 8).has_value());
}

TEST(Mp4CopyStreamBytes, CopiesExactlyOrReportsTheEnd) {
  ts::TempDir dir;
  const std::string content(200000, 'x');
  ts::write_file(dir / "in", content);
  // Each run reopens the input at its start and truncates the output, so every check sees only
  // that run's bytes.
  const auto run = [&](std::uint64_t count, const std::atomic<bool>* cancel) {
    const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto result = copy_stream_bytes(in, out, count, cancel);
    ::close(in);
    ::close(out);
    return result;
  };
  ASSERT_TRUE(run(150000, nullptr).has_value());
  EXPECT_EQ(ts::read_file(dir / "out"), content.substr(0, 150000));
  ASSERT_TRUE(run(0, nullptr).has_value());
  EXPECT_EQ(ts::read_file(dir / "out"), "");

  // Asking for one byte more than the input holds fails with the EOF error.
  const auto past_end = run(200001, nullptr);
  ASSERT_FALSE(past_end.has_value());
  EXPECT_THAT(past_end,
              test_support::FailsWithText("I/O error: Unexpected EOF while streaming MP4 file"));
  std::atomic<bool> cancel{true};
  // A flag raised beforehand fails even a 10-byte copy, with the Cancelled kind.
  const auto cancelled = run(10, &cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind(), MediaIoError::Kind::Cancelled);
}

}  // namespace
}  // namespace corvantis::media_io

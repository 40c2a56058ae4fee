/*
 * Checks the MP4 box primitives against byte buffers built by the test helpers: reading a box
 * header in its 32-bit, open-ended and 64-bit size forms along with each rejection, the sibling
 * walk that finds a child box, the writers of a box, of an ilst and of a patched size, and the sum
 * of top-level mdat payloads read from a file. Each failure is compared as an unsupported error
 * with its exact message.
 */
#include "mp4/mp4_boxes.hpp"

#include <gtest/gtest.h>

#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "mp4/mp4_meta.hpp"
#include "mp4_test_bytes.hpp"

namespace corvantis::media_io {
namespace {

using namespace mp4_testing;
namespace ts = corvantis::test_support;

// One header read: the buffer, the offset of the header and the end of the enclosing parent;
// `expected` lists start, header length, end, type and the open-ended flag, and `error` is the
// message wanted when it is empty.
struct HeaderCase {
  const char* name;
  Mp4Bytes buffer;
  std::uint64_t position;
  std::uint64_t parent_end;
  std::optional<Mp4BoxHeader> expected;  // none: fails with `error`
  std::string error;
};

// A size of 0 makes the box open-ended, running to `parent_end` (0..20 for the mdat); 1 means an
// 8-byte largesize follows, so the header grows to 16; sizes such as 2 and 5 are refused; an end
// past `parent_end` fails even where the buffer holds more, and a position or largesize that would
// overflow is reported as truncated or out of bounds rather than wrapping.
TEST(Mp4BoxHeader, ReadsOrRejectsEachSizeForm) {
  const Mp4Bytes padding(32, 0xEE);
  const std::vector<HeaderCase> cases = {
      {"plain box", cat({raw_box(12, "abcd"), be32(7)}), 0, 12,
       Mp4BoxHeader{0, 8, 12, mp4_type("abcd"), false}, ""},
      {"empty payload", raw_box(8, "free"), 0, 8, Mp4BoxHeader{0, 8, 8, mp4_type("free"), false},
       ""},
      {"at an offset", cat({Mp4Bytes(4, 0), raw_box(8, "skip")}), 4, 12,
       Mp4BoxHeader{4, 8, 12, mp4_type("skip"), false}, ""},
      {"open-ended ends at parent", cat({raw_box(0, "mdat"), padding}), 0, 20,
       Mp4BoxHeader{0, 8, 20, mp4_type("mdat"), true}, ""},
      {"64-bit size", cat({raw_box(1, "mdat"), be64(20), be32(0)}), 0, 20,
       Mp4BoxHeader{0, 16, 20, mp4_type("mdat"), false}, ""},
      {"6 bytes before parent end", Mp4Bytes(16, 0), 10, 16, std::nullopt,
       "Truncated MP4 box header"},
      {"parent end past the buffer", Mp4Bytes(6, 0), 0, 100, std::nullopt,
       "Truncated MP4 box header"},
      {"position overflows", Mp4Bytes(8, 0), ~0ULL - 3, ~0ULL, std::nullopt,
       "Truncated MP4 box header"},
      {"size 5", raw_box(5, "abcd"), 0, 8, std::nullopt, "Invalid MP4 box size (2..8)"},
      {"size 2", raw_box(2, "abcd"), 0, 8, std::nullopt, "Invalid MP4 box size (2..8)"},
      {"past parent", raw_box(9, "abcd"), 0, 8, std::nullopt,
       "MP4 box extends beyond parent bounds"},
      {"parent shorter than buffer", cat({raw_box(12, "abcd"), be32(0)}), 0, 10, std::nullopt,
       "MP4 box extends beyond parent bounds"},
      {"64-bit header cut", cat({raw_box(1, "mdat"), be32(0)}), 0, 12, std::nullopt,
       "Truncated 64-bit MP4 box header"},
      {"largesize 12", cat({raw_box(1, "mdat"), be64(12)}), 0, 16, std::nullopt,
       "Invalid 64-bit MP4 box size (< 16)"},
      {"largesize past parent", cat({raw_box(1, "mdat"), be64(17)}), 0, 16, std::nullopt,
       "64-bit MP4 box extends beyond parent bounds"},
      {"largesize overflows", cat({Mp4Bytes(8, 0), raw_box(1, "mdat"), be64(~0ULL)}), 8, 24,
       std::nullopt, "64-bit MP4 box extends beyond parent bounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = read_mp4_box_header(c.buffer, c.position, c.parent_end);
    if (c.expected) {
      ASSERT_THAT(header, test_support::IsOk());
      EXPECT_EQ(*header, *c.expected);
    } else {
      ASSERT_FALSE(header.has_value());
      // A failure carries the unsupported kind with exactly the message in the table.
      EXPECT_EQ(header.error(), MediaIoError::unsupported(c.error));
    }
  }
}

// find_child_box scans sibling boxes from start to end and yields the first of the wanted type:
// free is 8 bytes and the 12-byte udta holding be32(1) follows, so it spans 8..20; an empty inner
// optional means no match, an error means a bad header.
TEST(Mp4FindChildBox, WalksSiblingsInOrder) {
  const Mp4Bytes buffer = cat({box("free"), box("udta", be32(1)), box("udta"), box("trak")});
  const auto second = find_child_box(buffer, 0, buffer.size(), mp4_type("udta"));
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->start, 8u);  // the first of two boxes of that type
  EXPECT_EQ((*second)->end, 20u);

  const auto missing = find_child_box(buffer, 0, buffer.size(), mp4_type("moov"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // An empty range (4..4) is not an error; it simply finds nothing.
  const auto empty = find_child_box(buffer, 4, 4, mp4_type("free"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
}

// An open-ended box takes the rest of the range, so the walk ends there, and a bad header met
// before any match comes back as an error instead of being skipped.
TEST(Mp4FindChildBox, StopsAfterOpenEndedBoxAndReturnsHeaderErrors) {
  // The box after the open-ended one is only reachable by misreading the open-ended box.
  const Mp4Bytes open_ended = cat({raw_box(0, "free"), box("udta")});
  const auto after = find_child_box(open_ended, 0, open_ended.size(), mp4_type("udta"));
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());

  const Mp4Bytes broken = cat({box("free"), raw_box(3, "udta")});
  const auto error = find_child_box(broken, 0, broken.size(), mp4_type("udta"));
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().message(), "Invalid MP4 box size (2..8)");
}

TEST(Mp4BoxWriters, BuildExactBytes) {
  // The 8-byte header counts itself in the size: 3 payload bytes give 11.
  EXPECT_EQ(*build_mp4_box(mp4_type("free"), {}), raw_box(8, "free"));
  EXPECT_EQ(*build_mp4_box(mp4_type("abcd"), bytes_of("xyz")),
            raw_box(11, "abcd", bytes_of("xyz")));
  EXPECT_EQ(*build_ilst_box({}), raw_box(8, "ilst"));
  const std::vector<Mp4Bytes> items = {box("\xA9nam", bytes_of("a")), box("aART")};
  // 25 = 8 for the ilst header + 9 for ©nam holding one byte + 8 for the empty aART, the items
  // kept in their order.
  EXPECT_EQ(*build_ilst_box(items), cat({raw_box(25, "ilst"), items[0], items[1]}));
}

TEST(Mp4BoxWriters, SetBoxSizePatchesOrRefuses) {
  Mp4Bytes buffer = cat({box("moov", box("udta")), Mp4Bytes(3, 0)});
  // Offset 8 is the inner udta's size field; the value is written big-endian without being checked
  // against the box's real length.
  ASSERT_TRUE(set_box_size(buffer, 8, 0xFFFFFFFFULL).has_value());
  EXPECT_EQ(Mp4Bytes(buffer.begin() + 8, buffer.begin() + 12), be32(0xFFFFFFFF));

  const Mp4Bytes before = buffer;
  const auto too_big = set_box_size(buffer, 0, 0x100000000ULL);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(),
            MediaIoError::unsupported("Updated MP4 container box exceeds u32 size limit"));
  // Only 3 bytes remain at this offset, too few for a 4-byte size.
  EXPECT_FALSE(set_box_size(buffer, buffer.size() - 3, 8).has_value());
  // Neither refusal wrote any byte.
  EXPECT_EQ(buffer, before);
}

// sum_mdat_payload walks the file's top-level boxes and adds each mdat's payload without its
// header (1000 + 500 = 1500); no mdat, a zero total, a missing file or one shorter than a header
// gives nullopt.
TEST(Mp4SumMdatPayload, AddsTopLevelMediaData) {
  ts::TempDir dir;
  struct Case {
    const char* name;
    Mp4Bytes file;
    std::optional<std::uint64_t> expected;
  };
  // An open-ended mdat runs to the file's end, a 56-byte 64-bit mdat has 40 payload bytes, a
  // claimed 1000 with 92 present counts 92, and a bad size of 4 ends the walk keeping the 10
  // already counted.
  const std::vector<Case> cases = {
      {"two mdat boxes",
       cat({box("ftyp", Mp4Bytes(8, 0)), box("mdat", Mp4Bytes(1000, 1)), box("moov"),
            box("mdat", Mp4Bytes(500, 2))}),
       1500},
      {"no mdat", cat({box("ftyp", Mp4Bytes(8, 0)), box("moov")}), std::nullopt},
      {"open-ended last mdat", cat({box("ftyp"), raw_box(0, "mdat", Mp4Bytes(300, 0))}), 300},
      {"64-bit mdat", cat({raw_box(1, "mdat", cat({be64(16 + 40), Mp4Bytes(40, 0)})), box("moov")}),
       40},
      {"mdat cut short counts what is there",
       cat({box("ftyp"), raw_box(1000, "mdat", Mp4Bytes(92, 0))}), 92},
      {"walk ends at a bad size",
       cat({box("mdat", Mp4Bytes(10, 0)), raw_box(4, "free"), box("mdat", Mp4Bytes(10, 0))}), 10},
      {"empty mdat only", cat({box("mdat")}), std::nullopt},
      {"shorter than a header", Mp4Bytes(7, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "f.m4a";
    // Each case overwrites the same file in the temporary directory.
    ts::write_file(file, to_string(c.file));
    EXPECT_EQ(sum_mdat_payload(file), c.expected);
  }
  EXPECT_EQ(sum_mdat_payload(dir / "missing.m4a"), std::nullopt);
}

}  // namespace
}  // namespace corvantis::media_io

// Long texts in pieces: cuts never fall inside a UTF-8 sequence and the pieces join to the
// text; held replies and partial requests belong to one page load and are bounded.

#include "../src/message_pieces.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvantis::shell {
namespace {

// Turns the end offsets from utf8_piece_ends into the substrings between them. For example, ends
// {3, 6, 8} over "abcdefgh" give "abc", "def" and "gh".
std::vector<std::string> pieces_of(const std::string& text, std::size_t piece_bytes) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (const std::size_t end : utf8_piece_ends(text, piece_bytes)) {
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

// A piece must not begin with a UTF-8 continuation byte, one whose top two bits are 10 (masked
// with 0xC0 it equals 0x80). An empty piece also fails.
bool starts_a_sequence(const std::string& piece) {
  return !piece.empty() && (static_cast<unsigned char>(piece[0]) & 0xC0u) != 0x80u;
}

TEST(MessagePieces, CutsNeverSplitAUtf8Sequence) {
  const std::string omega = "\xCE\xA9";          // 2 bytes
  const std::string note = "\xE2\x99\xAA";       // 3 bytes
  const std::string music = "\xF0\x9F\x8E\xB5";  // 4 bytes
  struct Case {
    std::string text;
    std::size_t piece_bytes;
    std::size_t longest_piece;  // longest a piece may be
  };
  // longest_piece equals piece_bytes except where a character is longer than the bound. With
  // 4-byte characters and 2-byte pieces, each piece still holds one whole character, so 4. Empty
  // text gives no pieces at all.
  const Case cases[] = {
      {"abcdefgh", 3, 3},
      {"ab" + omega + "cd", 3, 3},        // cut at the second byte of Ω
      {"a" + music + music + "b", 4, 4},  // cuts fall inside each 🎵
      {music + note + omega + "x" + music, 5, 5},
      {music + music, 2, 4},  // a piece shorter than a character
      {std::string(1000, 'a') + music + std::string(999, 'b') + note, 1001, 1001},
      {"", 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.piece_bytes));
    const auto pieces = pieces_of(c.text, c.piece_bytes);
    std::string joined;
    for (const auto& piece : pieces) {
      EXPECT_TRUE(starts_a_sequence(piece)) << piece;
      EXPECT_LE(piece.size(), c.longest_piece);
      joined += piece;
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST(MessagePieces, AHeldReplyIsTakenPieceByPieceThenDropped) {
  MessagePieces store;
  // This is 17 bytes: ten digits, a 4-byte character at offsets 10 to 13, then "xyz". With 4-byte
  // pieces the cut at 12 would fall inside the character, so it moves back to 10. That gives
  // "0123", "4567", "89", the character and "xyz": five pieces.
  const std::string text = "0123456789\xF0\x9F\x8E\xB5xyz";
  const auto held = store.hold_reply(1, text, 4);
  ASSERT_EQ(held.pieces, 5u);
  // The first argument is the page load's generation; a different one finds nothing.
  EXPECT_FALSE(store.take_piece(2, held.id, 0));  // another load of the page gets nothing
  std::string joined;
  for (std::size_t i = 0; i < held.pieces; ++i) {
    const auto piece = store.take_piece(1, held.id, i);
    ASSERT_TRUE(piece) << i;
    joined += *piece;
  }
  EXPECT_EQ(joined, text);
  EXPECT_FALSE(store.take_piece(1, held.id, 0));  // gone once the last piece was taken
}

TEST(MessagePieces, AReplyBeingCollectedIsKeptWhileOthersComeAndGo) {
  MessagePieces store;
  // "first reply" in 6-byte pieces is "first " and "reply"; taking the first piece marks the reply
  // as begun.
  const auto collected = store.hold_reply(1, "first reply", 6);
  ASSERT_EQ(store.take_piece(1, collected.id, 0), "first ");
  std::vector<MessagePieces::Held> later;
  for (int i = 0; i < 8; ++i) later.push_back(store.hold_reply(1, "reply " + std::to_string(i), 4));
  // The begun reply survives eight later replies, and each later one is also still held.
  EXPECT_EQ(store.take_piece(1, collected.id, 1), "reply");
  for (const auto& held : later) EXPECT_EQ(store.take_piece(1, held.id, 0), "repl");
}

TEST(MessagePieces, HeldRepliesAreBoundedByTheirBytesAndDroppedByANewLoad) {
  // Held in turn under a bound of 20 bytes: "a" and then "b" begun (one piece of 4 taken)
  // when `collect` says so.
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    std::vector<bool> collect;
    std::vector<bool> still_held;  // after the last was held
  };
  // With a 20-byte bound, three 8-byte replies make 24 bytes, so one must go. Normally it is "a",
  // the oldest; when "a" is begun, "b" goes instead. Three begun 12-byte replies stay at 36 bytes.
  // A 30-byte reply alone pushes out "aaaa" but is itself kept.
  const Case cases[] = {
      {"under the bound", {"aaaa", "bbbb", "cccc", "dddd", "eeee"}, {}, {1, 1, 1, 1, 1}},
      {"the oldest makes room", {"aaaaaaaa", "bbbbbbbb", "cccccccc"}, {}, {0, 1, 1}},
      {"the oldest not begun makes room", {"aaaaaaaa", "bbbbbbbb", "cccccccc"}, {true}, {1, 0, 1}},
      {"begun replies are kept over the bound",
       {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"},
       {true, true},
       {1, 1, 1}},
      {"a reply larger than the bound is kept", {"aaaa", std::string(30, 'b')}, {}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessagePieces store(20);
    std::vector<MessagePieces::Held> held;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      held.push_back(store.hold_reply(1, c.texts[i], 4));
      if (i < c.collect.size() && c.collect[i]) {
        ASSERT_TRUE(store.take_piece(1, held[i].id, 0));
      }
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
      // A begun reply already gave up piece 0, so piece 1 is asked for; getting it shows the reply
      // was still held.
      const std::size_t piece = i < c.collect.size() && c.collect[i] ? 1 : 0;
      EXPECT_EQ(store.take_piece(1, held[i].id, piece).has_value(), c.still_held[i]) << i;
    }
  }
  MessagePieces store;
  const auto before_reload = store.hold_reply(1, "kept", 2);
  ASSERT_TRUE(store.take_piece(1, before_reload.id, 0));
  // drop_all removes held replies even when they are begun, as on a new page load.
  store.drop_all();
  EXPECT_FALSE(store.take_piece(1, before_reload.id, 1));
}

// Pieces are kept per generation and call id (7 and 8 here), so two calls may interleave. whole is
// set only when the last of count pieces arrives, joined in index order.
TEST(MessagePieces, RequestPiecesAreJoinedInOrder) {
  MessagePieces store;
  EXPECT_FALSE(store.add_request_piece(1, 7, 0, 3, "{\"a\":").whole);
  EXPECT_FALSE(store.add_request_piece(1, 8, 0, 2, "x").whole);  // another call between
  EXPECT_FALSE(store.add_request_piece(1, 7, 1, 3, "\"\xCE\xA9").whole);
  const auto joined = store.add_request_piece(1, 7, 2, 3, "\"}");
  EXPECT_FALSE(joined.refused);
  EXPECT_EQ(joined.whole, "{\"a\":\"\xCE\xA9\"}");
  EXPECT_EQ(store.add_request_piece(1, 8, 1, 2, "y").whole, "xy");
}

TEST(MessagePieces, RequestPiecesOutOfTurnAreRefused) {
  struct Step {
    std::uint64_t generation;
    std::size_t index;
    std::size_t count;
    bool refused;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A piece is refused when it is not the next index, when its count differs from the first
  // piece's, when its generation differs, or when the count is zero. In "a piece skipped", after
  // the skip is refused, index 1, which would have been next, is refused too. whole is never set
  // in these cases.
  const Case cases[] = {
      {"no first piece", {{1, 1, 2, true}}},
      {"a piece skipped", {{1, 0, 3, false}, {1, 2, 3, true}, {1, 1, 3, true}}},
      {"the count changed", {{1, 0, 3, false}, {1, 1, 4, true}}},
      {"the page loaded again", {{1, 0, 2, false}, {2, 1, 2, true}}},
      {"no pieces at all", {{1, 0, 0, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessagePieces store;
    for (const auto& step : c.steps) {
      const auto joined = store.add_request_piece(step.generation, 1, step.index, step.count, "p");
      EXPECT_EQ(joined.refused, step.refused);
      EXPECT_FALSE(joined.whole);
    }
  }
}

TEST(MessagePieces, PartialRequestsAreBounded) {
  MessagePieces store;
  // Starts one more two-piece call than kMaxPartialRequests allows, giving each only its first
  // piece.
  for (std::uint64_t call = 1; call <= MessagePieces::kMaxPartialRequests + 1; ++call) {
    store.add_request_piece(1, call, 0, 2, "a");
  }
  // Call 1 was the oldest, so its partial request was dropped and its second piece is refused. The
  // newest call still completes.
  EXPECT_TRUE(store.add_request_piece(1, 1, 1, 2, "b").refused);  // the oldest made room
  EXPECT_EQ(store.add_request_piece(1, MessagePieces::kMaxPartialRequests + 1, 1, 2, "b").whole,
            "ab");
}

}  // namespace
}  // namespace corvantis::shell

#pragma once

// Large texts between a page and the shell travel in pieces, so that no single hand-over
// holds up the page's frames. A reply longer than a piece is kept here, and the page takes
// it a piece at a time; a long request comes in pieces that are joined here before the
// message is read. Both belong to one load of the page: a new load drops them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantis::shell {

// The longest reply handed to the page in one piece, in bytes of UTF-8.
inline constexpr std::size_t kReplyPieceBytes = 512 * 1024;

// Where the pieces of `text` end: each piece at most `piece_bytes` long (at least one
// byte), and no cut inside a UTF-8 sequence. Invalid UTF-8 is cut at the size.
std::vector<std::size_t> utf8_piece_ends(std::string_view text, std::size_t piece_bytes);

class MessagePieces {
 public:
  // The bytes of the replies kept for the page, at most: a new reply makes room by dropping
  // the oldest that the page has not begun to collect, so a page that never collects cannot
  // grow them without bound. A reply the page is collecting is never dropped (only a new
  // load drops it), and the new reply is kept even when it alone is larger.
  static constexpr std::size_t kMaxHeldReplyBytes = 256 * 1024 * 1024;
  // Requests being joined, at most, per page; the oldest goes first.
  static constexpr std::size_t kMaxPartialRequests = 4;

  explicit MessagePieces(std::size_t max_held_reply_bytes = kMaxHeldReplyBytes)
      : max_held_reply_bytes_(max_held_reply_bytes) {}

  struct Held {
    std::uint64_t id = 0;
    std::size_t pieces = 0;
  };
  // Keeps `text` for the page load `generation`, cut into pieces of `piece_bytes`.
  Held hold_reply(std::uint64_t generation, std::string text,
                  std::size_t piece_bytes = kReplyPieceBytes);
  // Piece `index` of a held reply; nothing when there is no such reply for this load. The
  // reply is dropped once its last piece was taken.
  std::optional<std::string> take_piece(std::uint64_t generation, std::uint64_t id,
                                        std::size_t index);

  struct Joined {
    bool refused = false;              // a piece out of order, or of a request not known
    std::optional<std::string> whole;  // set once the last piece came
  };
  // Adds piece `index` of `count` of the request `call`; pieces come in order.
  Joined add_request_piece(std::uint64_t generation, std::uint64_t call, std::size_t index,
                           std::size_t count, std::string_view piece);

  // A new load of the page: what the last one left is dropped.
  void drop_all();

 private:
  struct HeldReply {
    std::uint64_t generation = 0;
    std::uint64_t id = 0;
    std::string text;
    std::vector<std::size_t> ends;
    bool collecting = false;  // a piece of it was taken
  };
  struct PartialRequest {
    std::uint64_t generation = 0;
    std::uint64_t call = 0;
    std::size_t count = 0;
    std::size_t received = 0;
    std::string text;
  };

  // Drops the replies of other loads, then the oldest not being collected while the held
  // texts and `incoming_bytes` together exceed the bound.
  void make_room_for_reply(std::uint64_t generation, std::size_t incoming_bytes);

  const std::size_t max_held_reply_bytes_;
  std::mutex mutex_;
  std::deque<HeldReply> held_;          // guarded by `mutex_`, oldest first
  std::deque<PartialRequest> partial_;  // guarded by `mutex_`, oldest first
  std::uint64_t next_id_ = 1;           // guarded by `mutex_`
};

}  // namespace corvantis::shell

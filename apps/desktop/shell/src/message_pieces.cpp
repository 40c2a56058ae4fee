/*
 * Cuts long texts at UTF-8 sequence boundaries and keeps, under one mutex, the replies a page
 * collects piece by piece and the requests it sends piece by piece, each tagged with its page-load
 * generation. Held replies are cut once and served from stored offsets; partial requests grow
 * until their count is reached, then come back whole and are forgotten.
 */
#include "message_pieces.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace corvantis::shell {
namespace {

bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

// Drops the entries of other page loads, then the oldest while more than `limit - 1` are left.
template <typename Entries>
void make_room(Entries& entries, std::uint64_t generation, std::size_t limit) {
  // With limit 4 and five entries of this load, two go and three stay, leaving room for the one
  // about to be added.
  std::erase_if(entries,
                [generation](const auto& entry) { return entry.generation != generation; });
  while (!entries.empty() && entries.size() >= limit) entries.pop_front();
}

}  // namespace

std::vector<std::size_t> utf8_piece_ends(std::string_view text, std::size_t piece_bytes) {
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  std::vector<std::size_t> ends;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(start + piece_bytes, text.size());
    // Back to the first byte of the sequence the cut falls in (a sequence is at most four).
    std::size_t back = end;
    // For "aé" (bytes 61 C3 A9) in pieces of 2, the cut at 2 lands on A9, steps back to C3 at 1
    // and ends there, giving ends 1 and 3.
    while (back > start && back < text.size() && end - back < 4 &&
           is_continuation_byte(text[back])) {
      --back;
    }
    // When four steps back find only continuation bytes, neither branch applies and the cut stays
    // at the size.
    if (back > start && back < text.size() && !is_continuation_byte(text[back])) {
      end = back;
    } else if (back == start) {  // a piece shorter than the sequence takes all of it
      // With pieces of 1 and text C3 A9, the cut walks forward over A9 and the piece ends at 2.
      while (end < text.size() && end - start < piece_bytes + 3 &&
             is_continuation_byte(text[end])) {
        ++end;
      }
    }
    ends.push_back(end);
    start = end;
  }
  return ends;
}

MessagePieces::Held MessagePieces::hold_reply(std::uint64_t generation, std::string text,
                                              std::size_t piece_bytes) {
  HeldReply reply{generation, 0, std::move(text), {}};
  // Cut before taking the lock, so a long text does not hold up other threads.
  reply.ends = utf8_piece_ends(reply.text, piece_bytes);
  const std::lock_guard lock(mutex_);
  make_room_for_reply(generation, reply.text.size());
  reply.id = next_id_++;
  const Held held{reply.id, reply.ends.size()};
  held_.push_back(std::move(reply));
  return held;
}

void MessagePieces::make_room_for_reply(std::uint64_t generation, std::size_t incoming_bytes) {
  std::erase_if(held_,
                [generation](const HeldReply& reply) { return reply.generation != generation; });
  std::size_t held_bytes = incoming_bytes;
  for (const HeldReply& reply : held_) held_bytes += reply.text.size();
  // With a bound of 10, held replies of 6 (collecting) and 3, and 4 incoming: 13 is over, the 6 is
  // passed, the 3 goes, and 10 ends the loop.
  for (auto it = held_.begin(); it != held_.end() && held_bytes > max_held_reply_bytes_;) {
    if (it->collecting) {
      ++it;
      continue;
    }
    held_bytes -= it->text.size();
    it = held_.erase(it);
  }
}

std::optional<std::string> MessagePieces::take_piece(std::uint64_t generation, std::uint64_t id,
                                                     std::size_t index) {
  const std::lock_guard lock(mutex_);
  const auto it = std::find_if(held_.begin(), held_.end(), [&](const HeldReply& reply) {
    return reply.id == id && reply.generation == generation;
  });
  if (it == held_.end() || index >= it->ends.size()) return std::nullopt;
  const std::size_t start = index == 0 ? 0 : it->ends[index - 1];
  std::string piece = it->text.substr(start, it->ends[index] - start);
  it->collecting = true;
  // Taking the last index drops the reply, whichever pieces were taken before.
  if (index + 1 == it->ends.size()) held_.erase(it);
  return piece;
}

MessagePieces::Joined MessagePieces::add_request_piece(std::uint64_t generation, std::uint64_t call,
                                                       std::size_t index, std::size_t count,
                                                       std::string_view piece) {
  const std::lock_guard lock(mutex_);
  auto it = std::find_if(partial_.begin(), partial_.end(), [&](const PartialRequest& request) {
    return request.call == call && request.generation == generation;
  });
  if (it == partial_.end()) {
    // An unknown request starts only with its first piece and a nonzero count.
    if (index != 0 || count == 0) return {true, std::nullopt};
    make_room(partial_, generation, kMaxPartialRequests);
    partial_.push_back(PartialRequest{generation, call, count, 0, {}});
    it = std::prev(partial_.end());
  } else if (index != it->received || count != it->count) {
    partial_.erase(it);
    return {true, std::nullopt};
  }
  it->text.append(piece);
  if (++it->received < it->count) return {false, std::nullopt};
  Joined joined{false, std::move(it->text)};
  partial_.erase(it);
  return joined;
}

void MessagePieces::drop_all() {
  const std::lock_guard lock(mutex_);
  held_.clear();
  partial_.clear();
}

}  // namespace corvantis::shell

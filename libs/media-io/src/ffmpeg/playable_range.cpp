#include "ffmpeg/playable_range.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "mp3/mp3_frames.hpp"
#include "mp4/mp4_meta.hpp"
#include "posix_fd.hpp"

namespace corvantis::media_io::detail {
namespace {

// The Layer III decoder's own delay: the LAME header's delay counts the encoder's only.
constexpr std::uint64_t kMp3DecoderDelayFrames = 529;
// The header frame, behind ID3v2 tags with pictures, is looked for this far into the file.
constexpr std::size_t kMostMp3HeadBytes = std::size_t{64} << 20;
constexpr std::size_t kFirstMp3HeadBytes = std::size_t{64} << 10;

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t offset, const char* text) {
  const std::size_t length = std::strlen(text);
  return offset + length <= bytes.size() && std::memcmp(bytes.data() + offset, text, length) == 0;
}

// Where the Xing or Info tag of a header frame starts: behind the frame header and the
// side information, whose size follows the MPEG version and the channel mode.
std::size_t xing_offset(std::span<const std::uint8_t> frame) {
  const bool mpeg1 = ((frame[1] >> 3) & 0x3) == 0x3;
  const bool mono = ((frame[3] >> 6) & 0x3) == 0x3;
  const std::size_t side_info = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  return 4 + side_info;
}

}  // namespace

std::optional<PlayableRange> mp3_header_frame_range(std::span<const std::uint8_t> frame) {
  if (frame.size() < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return std::nullopt;
  const std::size_t tag = xing_offset(frame);
  if (!starts_with(frame, tag, "Xing") && !starts_with(frame, tag, "Info")) return std::nullopt;
  if (tag + 8 > frame.size()) return std::nullopt;
  const std::uint32_t flags = mp4_read_be32(frame, tag + 4);
  std::size_t at = tag + 8;
  std::optional<std::uint64_t> frames;
  if ((flags & 0x1) != 0) {
    if (at + 4 > frame.size()) return std::nullopt;
    frames = mp4_read_be32(frame, at);
    at += 4;
  }
  at +=
      ((flags & 0x2) != 0 ? 4 : 0) + ((flags & 0x4) != 0 ? 100 : 0) + ((flags & 0x8) != 0 ? 4 : 0);
  // The LAME extension: a 9-byte encoder name, 12 bytes of other fields, then the delay and
  // the padding in 12 bits each. Decoders trust them from these encoders only.
  constexpr std::size_t kDelayField = 21;
  if (at + kDelayField + 3 > frame.size()) return std::nullopt;
  if (!starts_with(frame, at, "LAME") && !starts_with(frame, at, "Lavf") &&
      !starts_with(frame, at, "Lavc")) {
    return std::nullopt;
  }
  const std::uint32_t field = (std::uint32_t{frame[at + kDelayField]} << 16) |
                              (std::uint32_t{frame[at + kDelayField + 1]} << 8) |
                              frame[at + kDelayField + 2];
  const std::uint64_t delay = field >> 12;
  const std::uint64_t padding = field & 0xFFF;
  PlayableRange range{delay + kMp3DecoderDelayFrames, std::nullopt};
  if (frames) {
    const bool mpeg1 = ((frame[1] >> 3) & 0x3) == 0x3;
    const std::uint64_t decoded = *frames * (mpeg1 ? 1152 : 576);
    // The padding is counted from the end of the encoder's stream, which the decoder's
    // delay moves later: a padding shorter than that delay drops nothing.
    const std::uint64_t end = padding >= kMp3DecoderDelayFrames
                                  ? decoded - std::min(decoded, padding - kMp3DecoderDelayFrames)
                                  : decoded;
    if (end <= range.first_frame) return std::nullopt;
    range.end_frame = end;
  }
  return range;
}

namespace {

std::optional<Mp4BoxHeader> child(Mp4ByteView moov, const Mp4BoxHeader& parent, Mp4BoxType type) {
  auto found = find_child_box(moov, parent.payload_start(), parent.end, type);
  if (!found || !*found) return std::nullopt;
  return **found;
}

// The timescale of an "mvhd" or "mdhd" full box: after the creation and modification times,
// 32-bit in version 0 and 64-bit in version 1.
std::optional<std::uint32_t> header_timescale(Mp4ByteView moov, const Mp4BoxHeader& box) {
  const std::uint64_t at = box.payload_start();
  if (at + 4 > box.end) return std::nullopt;
  const std::uint64_t offset = at + (moov[at] == 1 ? 20 : 12);
  if (offset + 4 > box.end) return std::nullopt;
  const std::uint32_t timescale = mp4_read_be32(moov, offset);
  if (timescale == 0) return std::nullopt;
  return timescale;
}

bool is_sound_track(Mp4ByteView moov, const Mp4BoxHeader& mdia) {
  const auto hdlr = child(moov, mdia, mp4_type("hdlr"));
  if (!hdlr || hdlr->payload_start() + 12 > hdlr->end) return false;
  return std::memcmp(moov.data() + hdlr->payload_start() + 8, "soun", 4) == 0;
}

// `value` in units of 1/`from` s as a count of 1/`to` s, rounded; saturating.
std::uint64_t rescale(std::uint64_t value, std::uint64_t to, std::uint64_t from) {
  const long double scaled = static_cast<long double>(value) * to / from;
  constexpr auto kMost = static_cast<long double>(std::uint64_t{1} << 62);
  if (scaled >= kMost) return std::uint64_t{1} << 62;
  return static_cast<std::uint64_t>(std::llround(scaled));
}

// The duration (movie timescale) and media time (media timescale) of the one edit of the
// media in the edit list `elst`, behind any empty edits (a media time of -1: a pause before
// the media, which decoders pass over when they play a file through); none unless exactly one
// such edit follows them, with a duration.
std::optional<std::pair<std::uint64_t, std::int64_t>> only_media_edit(Mp4ByteView moov,
                                                                      const Mp4BoxHeader& elst) {
  const std::uint64_t body = elst.payload_start();
  if (body + 8 > elst.end) return std::nullopt;
  const bool wide = moov[body] == 1;
  const std::uint64_t entry_bytes = wide ? 20 : 12;
  const std::uint64_t count = mp4_read_be32(moov, body + 4);
  if (count > (elst.end - body - 8) / entry_bytes) return std::nullopt;
  std::optional<std::pair<std::uint64_t, std::int64_t>> found;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = body + 8 + i * entry_bytes;
    const std::uint64_t duration = wide ? mp4_read_be64(moov, entry) : mp4_read_be32(moov, entry);
    const std::int64_t media_time = wide
                                        ? static_cast<std::int64_t>(mp4_read_be64(moov, entry + 8))
                                        : static_cast<std::int32_t>(mp4_read_be32(moov, entry + 4));
    if (media_time == -1 && !found) continue;
    if (found || media_time < 0 || duration == 0) return std::nullopt;
    found.emplace(duration, media_time);
  }
  return found;
}

}  // namespace

std::optional<PlayableRange> mp4_edit_list_range(Mp4ByteView moov, std::uint32_t sample_rate) {
  auto top = read_mp4_box_header(moov, 0, moov.size());
  if (!top || sample_rate == 0) return std::nullopt;
  const auto mvhd = child(moov, *top, mp4_type("mvhd"));
  const auto movie_timescale = mvhd ? header_timescale(moov, *mvhd) : std::nullopt;
  if (!movie_timescale) return std::nullopt;
  for (std::uint64_t at = top->payload_start(); at + 8 <= top->end;) {
    auto trak = read_mp4_box_header(moov, at, top->end);
    if (!trak || trak->end <= at) return std::nullopt;
    at = trak->end;
    if (trak->box_type != mp4_type("trak")) continue;
    const auto mdia = child(moov, *trak, mp4_type("mdia"));
    if (!mdia || !is_sound_track(moov, *mdia)) continue;
    const auto mdhd = child(moov, *mdia, mp4_type("mdhd"));
    const auto media_timescale = mdhd ? header_timescale(moov, *mdhd) : std::nullopt;
    const auto edts = child(moov, *trak, mp4_type("edts"));
    const auto elst = edts ? child(moov, *edts, mp4_type("elst")) : std::nullopt;
    if (!media_timescale || !elst) return std::nullopt;
    const auto edit = only_media_edit(moov, *elst);
    if (!edit) return std::nullopt;
    const auto [duration, media_time] = *edit;
    const std::uint64_t first =
        rescale(static_cast<std::uint64_t>(media_time), sample_rate, *media_timescale);
    return PlayableRange{first, first + rescale(duration, sample_rate, *movie_timescale)};
  }
  return std::nullopt;
}

namespace {

std::optional<PlayableRange> mp3_file_range(const std::filesystem::path& source) {
  UniqueFd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  std::vector<std::uint8_t> head;
  for (std::size_t want = kFirstMp3HeadBytes;; want *= 2) {
    const std::size_t had = head.size();
    head.resize(want);
    std::size_t filled = had;
    while (filled < want) {
      const ssize_t n =
          ::pread(file.get(), head.data() + filled, want - filled, static_cast<off_t>(filled));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    head.resize(filled);
    const FirstFrame frame = find_first_mp3_frame(head);
    if (frame.state == FirstFrame::State::Found && frame.end <= head.size()) {
      return mp3_header_frame_range(std::span(head).subspan(frame.start, frame.end - frame.start));
    }
    if (frame.state == FirstFrame::State::Absent || filled < want || want >= kMostMp3HeadBytes) {
      return std::nullopt;
    }
  }
}

}  // namespace

std::uint64_t frames_kept(const PlayableRange& range, std::uint64_t decoded_frames) {
  const std::uint64_t end = std::min(decoded_frames, range.end_frame.value_or(decoded_frames));
  if (end <= range.first_frame) return 0;
  const std::uint64_t gap_begin = std::clamp(range.gap_begin, range.first_frame, end);
  const std::uint64_t gap_end = std::clamp(range.gap_end, gap_begin, end);
  return end - range.first_frame - (gap_end - gap_begin);
}

std::size_t adts_encoder_delay_frames(std::string_view encoder) {
  return encoder == "aac" ? 1024 : 0;
}

std::optional<PlayableRange> source_playable_range(const std::filesystem::path& source, bool mp3,
                                                   std::uint32_t sample_rate) {
  if (mp3) return mp3_file_range(source);
  auto moov = locate_moov(source, false);
  if (!moov || !*moov) return std::nullopt;
  return mp4_edit_list_range((*moov)->bytes, sample_rate);
}

}  // namespace corvantis::media_io::detail

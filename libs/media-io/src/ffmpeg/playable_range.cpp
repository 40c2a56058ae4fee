#include "ffmpeg/playable_range.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "ffmpeg/mp3_trim.hpp"
#include "mp3/mp3_frames.hpp"
#include "mp4/mp4_meta.hpp"
#include "posix_fd.hpp"

namespace corvantis::media_io::detail {
namespace {

// The Layer III decoder's own delay: the LAME header's delay counts the encoder's only.
constexpr std::int64_t kMp3DecoderDelayFrames = 529;
// The header frame, behind ID3v2 tags with pictures, is looked for this far into the file.
constexpr std::size_t kMostMp3HeadBytes = std::size_t{64} << 20;
constexpr std::size_t kFirstMp3HeadBytes = std::size_t{64} << 10;

// The Xing or Info tag of a header frame, read field by field as ffmpeg's MP3 reader reads it:
// bytes past those given read as zeros, as its reads past the end of the file do.
class TagReader {
 public:
  TagReader(std::span<const std::uint8_t> bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  std::uint32_t read(std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i, ++at_) {
      value = (value << 8) | (at_ < bytes_.size() ? bytes_[at_] : 0u);
    }
    return value;
  }
  void skip(std::size_t count) { at_ += count; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
};

// Four characters as one big-endian number, as the tag's texts are compared.
constexpr std::uint32_t text_code(const char (&text)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(text[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(text[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(text[2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(text[3])};
}

constexpr std::uint32_t kXingFrames = 0x1;
constexpr std::uint32_t kXingBytes = 0x2;
constexpr std::uint32_t kXingToc = 0x4;
constexpr std::uint32_t kXingQuality = 0x8;

// The most bytes of a header frame that its tag's fields reach.
constexpr std::size_t kMp3HeaderTagBytes = 180;

// The frame count a Xing or Info tag states, as the reader takes it: none when the file holds
// more than a sixteenth beyond the bytes the tag states, audio appended to the stream it counts.
std::uint32_t stated_frame_count(TagReader& tag, std::uint32_t flags,
                                 std::uint64_t file_bytes_from_frame) {
  // The reader compares the bytes from behind the frame header.
  const std::uint64_t stream_bytes =
      file_bytes_from_frame - std::min<std::uint64_t>(file_bytes_from_frame, 4);
  const std::uint32_t frames = (flags & kXingFrames) != 0 ? tag.read(4) : 0;
  const std::uint64_t stated_bytes = (flags & kXingBytes) != 0 ? tag.read(4) : 0;
  if (stream_bytes != 0 && stated_bytes != 0 && stream_bytes > stated_bytes &&
      stream_bytes - stated_bytes > stated_bytes >> 4) {
    return 0;
  }
  return frames;
}

// How many frames each packet of the stream decodes to, and where the header frame's tag
// starts: behind the frame header and the side information, whose size follows the MPEG
// version and the channel mode. None for 4 bytes the reader takes for no Layer III header.
struct HeaderFrameLayout {
  std::uint64_t frames_per_packet = 1152;
  std::size_t tag_offset = 0;
};
std::optional<HeaderFrameLayout> header_frame_layout(std::span<const std::uint8_t> frame) {
  if (frame.size() < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version = (frame[1] >> 3) & 0x3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const bool layer3 = ((frame[1] >> 1) & 0x3) == 0x1;
  if (version == 1 || !layer3 || (frame[2] >> 4) == 0xF || ((frame[2] >> 2) & 0x3) == 0x3) {
    return std::nullopt;
  }
  const bool mpeg1 = version == 3;
  const bool mono = ((frame[3] >> 6) & 0x3) == 0x3;
  return HeaderFrameLayout{mpeg1 ? 1152u : 576u,
                           4 + std::size_t{mpeg1 ? (mono ? 17u : 32u) : (mono ? 9u : 17u)}};
}

}  // namespace

std::optional<PlayableRange> mp3_header_frame_range(std::span<const std::uint8_t> from_frame,
                                                    std::uint64_t file_bytes_from_frame) {
  const auto layout = header_frame_layout(from_frame);
  if (!layout) return std::nullopt;
  TagReader tag(from_frame, layout->tag_offset);
  const std::uint32_t name = tag.read(4);
  if (name != text_code("Xing") && name != text_code("Info")) return std::nullopt;
  const std::uint32_t flags = tag.read(4);
  const std::uint32_t frames = stated_frame_count(tag, flags, file_bytes_from_frame);
  tag.skip(((flags & kXingToc) != 0 ? 100 : 0) + ((flags & kXingQuality) != 0 ? 4 : 0));
  // The LAME extension: a 9-byte encoder name, 12 bytes of other fields, then the delay and
  // the padding in 12 bits each. The reader trusts them from these encoders only.
  const std::uint32_t encoder = tag.read(4);
  if (encoder != text_code("LAME") && encoder != text_code("Lavf") &&
      encoder != text_code("Lavc")) {
    return std::nullopt;
  }
  tag.skip(5 + 12);
  const std::uint32_t field = tag.read(3);
  const std::int64_t delay = field >> 12;
  const std::int64_t padding = field & 0xFFF;
  Mp3Trim trim;
  trim.frames_per_packet = layout->frames_per_packet;
  trim.start_skip_frames = static_cast<std::uint64_t>(delay + kMp3DecoderDelayFrames);
  // The padding is counted from the end of the encoder's stream, which the decoder's delay
  // moves later. A window said to start at frame 0 is taken for none.
  const auto stated_end = static_cast<std::int64_t>(frames * layout->frames_per_packet);
  if (frames != 0 && stated_end - padding + kMp3DecoderDelayFrames != 0) {
    trim.first_discard = stated_end - padding + kMp3DecoderDelayFrames;
    trim.last_discard = static_cast<std::uint64_t>(stated_end);
  }
  return mp3_played_range(trim);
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
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) return std::nullopt;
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
    const bool whole_file = filled < want;
    const FirstFrame frame = find_first_mp3_frame(head);
    if (frame.state == FirstFrame::State::Found &&
        (whole_file || head.size() - frame.start >= kMp3HeaderTagBytes)) {
      const auto file_bytes =
          std::max<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), head.size());
      return mp3_header_frame_range(std::span(head).subspan(frame.start), file_bytes - frame.start);
    }
    if (frame.state == FirstFrame::State::Absent || whole_file || want >= kMostMp3HeadBytes) {
      return std::nullopt;
    }
  }
}

}  // namespace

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

#include "ffmpeg/playable_range.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg/mp3_trim.hpp"
#include "mp3/mp3_frames.hpp"
#include "mp3/mpeg_audio_frame.hpp"
#include "mp4/movie_timing.hpp"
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
  std::uint32_t frames_per_packet = 1152;
  std::size_t tag_offset = 0;
};
std::optional<HeaderFrameLayout> header_frame_layout(std::span<const std::uint8_t> frame) {
  if (frame.size() < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return std::nullopt;
  const auto version = mpeg_version_of_header(frame[1]);
  const bool layer3 = ((frame[1] >> 1) & 0x3) == 0x1;
  if (!version || !layer3 || (frame[2] >> 4) == 0xF || ((frame[2] >> 2) & 0x3) == 0x3) {
    return std::nullopt;
  }
  const bool mpeg1 = *version == MpegVersion::Mpeg1;
  const bool mono = ((frame[3] >> 6) & 0x3) == 0x3;
  return HeaderFrameLayout{mpeg_audio_frames_per_packet(3, *version),
                           4 + std::size_t{mpeg1 ? (mono ? 17u : 32u) : (mono ? 9u : 17u)}};
}

// The range the tag of a header frame laid out as `layout` states.
std::optional<PlayableRange> tag_range(std::span<const std::uint8_t> from_frame,
                                       std::uint64_t file_bytes_from_frame,
                                       const HeaderFrameLayout& layout) {
  TagReader tag(from_frame, layout.tag_offset);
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
  trim.frames_per_packet = layout.frames_per_packet;
  trim.start_skip_frames = static_cast<std::uint64_t>(delay + kMp3DecoderDelayFrames);
  // The padding is counted from the end of the encoder's stream, which the decoder's delay
  // moves later. A window said to start at frame 0 is taken for none.
  const auto stated_end =
      static_cast<std::int64_t>(std::uint64_t{frames} * layout.frames_per_packet);
  if (frames != 0 && stated_end - padding + kMp3DecoderDelayFrames != 0) {
    trim.first_discard = stated_end - padding + kMp3DecoderDelayFrames;
    trim.last_discard = static_cast<std::uint64_t>(stated_end);
  }
  return mp3_played_range(trim);
}

}  // namespace

std::optional<PlayableRange> mp3_header_frame_range(std::span<const std::uint8_t> from_frame,
                                                    std::uint64_t file_bytes_from_frame) {
  const auto layout = header_frame_layout(from_frame);
  if (!layout) return std::nullopt;
  return tag_range(from_frame, file_bytes_from_frame, *layout);
}

namespace {

tl::unexpected<MediaIoError> edits_not_honoured(std::string_view why) {
  return tl::make_unexpected(MediaIoError::unsupported(
      "The M4A's edit list cannot be honoured: " + std::string(why) + "; nothing is written"));
}

// Adds the pieces of `track`'s edits (see mp4_edit_list_range) to `range`; false when an edit
// of the media lasts no time, which leaves the whole stream to play.
Result<bool> add_edit_pieces(Mp4ByteView moov, const Mp4TrackTiming& track,
                             std::uint64_t movie_timescale, std::uint32_t sample_rate,
                             PlayableRange& range) {
  bool media_seen = false;
  std::uint64_t media_end = 0;
  std::size_t last_media = 0;  // the piece of the edit of the media before
  // An edit's length in the movie's ticks, coarser than frames, may reach past where the next
  // edit starts by up to a tick: such edits touch.
  const std::uint64_t tick_frames = (sample_rate + movie_timescale - 1) / movie_timescale;
  for (const Mp4Edit& edit : track.edits) {
    const std::uint64_t duration = edit.duration.read(moov);
    const std::int64_t media_time = edit.media_time.read_signed(moov);
    if (media_time == kMp4EmptyEdit) {
      // A pause before the media is passed over; one after it is heard.
      const std::uint64_t frames = rescaled_time(duration, sample_rate, movie_timescale);
      if (media_seen && frames > 0) range.pieces.push_back({0, std::nullopt, frames});
      continue;
    }
    if (media_time < 0) return edits_not_honoured("an edit starts before its media");
    if (edit.rate != kMp4NormalRate) {
      return edits_not_honoured("an edit plays its media at another speed");
    }
    if (duration == 0) return false;
    const std::uint64_t first =
        rescaled_time(static_cast<std::uint64_t>(media_time), sample_rate, track.media_timescale);
    if (media_seen && first < media_end) {
      PlayedPiece& before = range.pieces[last_media];
      if (media_end - first > tick_frames || first < before.begin) {
        return edits_not_honoured("an edit goes back to media an earlier edit played");
      }
      before.end = first;  // they touch: the earlier edit ends where this one starts
    }
    media_end = first + rescaled_time(duration, sample_rate, movie_timescale);
    media_seen = true;
    last_media = range.pieces.size();
    range.pieces.push_back({first, media_end, 0});
  }
  return media_seen;
}

}  // namespace

Result<std::optional<PlayableRange>> mp4_edit_list_range(Mp4ByteView moov,
                                                         std::uint32_t sample_rate) {
  const auto movie = read_mp4_movie_timing(moov);
  if (!movie || sample_rate == 0) return std::nullopt;
  const std::uint64_t movie_timescale = movie->timescale.read(moov);
  const Mp4TrackTiming* sound = movie->sound_track();
  if (movie_timescale == 0 || sound == nullptr || sound->media_timescale == 0 ||
      !sound->has_edit_list) {
    return std::nullopt;
  }
  PlayableRange range;
  auto added = add_edit_pieces(moov, *sound, movie_timescale, sample_rate, range);
  if (!added) return tl::make_unexpected(std::move(added.error()));
  if (!*added) return std::nullopt;
  return range;
}

Result<std::optional<PlayableRange>> mp4_file_range(const std::filesystem::path& path,
                                                    std::uint32_t sample_rate) {
  auto moov = locate_moov(path, false);
  if (!moov || !*moov) return std::nullopt;
  return mp4_edit_list_range((*moov)->bytes, sample_rate);
}

namespace {

// The header frame of the MP3 file at `path` with the file's bytes from it on (those its tag's
// fields reach, at least), and the file's length from there.
struct HeaderFrameBytes {
  std::vector<std::uint8_t> head;
  std::size_t frame_start = 0;
  std::uint64_t file_bytes_from_frame = 0;
};

std::optional<HeaderFrameBytes> read_header_frame(const std::filesystem::path& source) {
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
      return HeaderFrameBytes{std::move(head), frame.start, file_bytes - frame.start};
    }
    if (frame.state == FirstFrame::State::Absent || whole_file || want >= kMostMp3HeadBytes) {
      return std::nullopt;
    }
  }
}

}  // namespace

std::optional<Mp3HeaderStatement> read_mp3_header_statement(const std::filesystem::path& path) {
  const auto read = read_header_frame(path);
  if (!read) return std::nullopt;
  const auto from_frame = std::span(read->head).subspan(read->frame_start);
  const auto layout = header_frame_layout(from_frame);
  if (!layout) return std::nullopt;
  return Mp3HeaderStatement{layout->frames_per_packet,
                            tag_range(from_frame, read->file_bytes_from_frame, *layout)};
}

Result<std::optional<PlayableRange>> mp3_file_range(const std::filesystem::path& path) {
  auto statement = read_mp3_header_statement(path);
  if (!statement) return std::nullopt;
  return std::move(statement->range);
}

std::size_t adts_encoder_delay_frames(std::string_view encoder) {
  return encoder == "aac" ? 1024 : 0;
}

}  // namespace corvantis::media_io::detail

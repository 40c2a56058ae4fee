#include "corvantis/media_io/mp3_gain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>

#include "corvantis/audio_core/cancel.hpp"
#include "mp3/mp3_frame.hpp"
#include "mp3/mp3_frames.hpp"
#include "mp3/mp3_replaygain.hpp"
#include "posix_fd.hpp"

namespace corvantis::media_io {

using detail::id3v2_tag_length;
using detail::skip_id3v2_in_memory;

namespace {

constexpr std::size_t kMaxId3Tags = 8;
constexpr std::size_t kId3HeaderSize = 10;
constexpr std::size_t kScanLimitBytes = 2 * 1024 * 1024;
// The bit rate scan reads its prefix in steps of this many bytes, so that the few hundred frames
// it counts do not make it read (and fault in memory for) the whole prefix.
constexpr std::size_t kScanStepBytes = 256 * 1024;
// More than a Layer III frame and the next header: a scan that stopped this far before the end
// of the bytes read looked at none beyond them.
constexpr std::size_t kScanMarginBytes = 8 * 1024;
constexpr std::uint64_t kScanFrameLimit = 512;
// Given for a file without a Layer III frame of any MPEG version.
constexpr std::string_view kNoFramesText = "No valid MPEG Layer III audio frames found to adjust";

// Layer III bit rates in kbps by index; 0 is free format or forbidden.
constexpr std::array<std::uint32_t, 16> kMpeg1Kbps{0,   32,  40,  48,  56,  64,  80,  96,
                                                   112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::array<std::uint32_t, 16> kMpeg2Kbps{0,  8,  16, 24,  32,  40,  48,  56,
                                                   64, 80, 96, 112, 128, 144, 160, 0};

// The version field of a frame header.
enum class MpegVersion : std::uint8_t { Mpeg25 = 0, Mpeg2 = 2, Mpeg1 = 3 };

struct FrameHeader {
  MpegVersion version;
  bool is_protected;
  bool is_mono;
  std::uint32_t kbps;
  std::uint32_t sample_rate;
  std::size_t length;
  std::size_t header_size;
  std::size_t side_info_size;
};

std::uint32_t sample_rate_for(MpegVersion version, unsigned index) {
  static constexpr std::array<std::uint32_t, 3> kMpeg1{44100, 48000, 32000};
  static constexpr std::array<std::uint32_t, 3> kMpeg2{22050, 24000, 16000};
  static constexpr std::array<std::uint32_t, 3> kMpeg25{11025, 12000, 8000};
  if (index >= 3) return 0;
  switch (version) {
    case MpegVersion::Mpeg1:
      return kMpeg1[index];
    case MpegVersion::Mpeg2:
      return kMpeg2[index];
    case MpegVersion::Mpeg25:
      return kMpeg25[index];
  }
  return 0;
}

// The Layer III frame header at `p`, when the 4 bytes there form a valid one.
std::optional<FrameHeader> parse_header(std::span<const std::uint8_t> data, std::size_t p) {
  if (p > data.size() || data.size() - p < 4) return std::nullopt;
  const std::uint8_t b1 = data[p + 1];
  const std::uint8_t b2 = data[p + 2];
  const std::uint8_t b3 = data[p + 3];
  if (data[p] != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version_bits = (b1 >> 3) & 0x03;
  if (version_bits == 1) return std::nullopt;           // reserved
  if (((b1 >> 1) & 0x03) != 0x01) return std::nullopt;  // not Layer III
  FrameHeader h{};
  h.version = static_cast<MpegVersion>(version_bits);
  const bool mpeg1 = h.version == MpegVersion::Mpeg1;
  h.is_protected = (b1 & 0x01) == 0;
  h.kbps = (mpeg1 ? kMpeg1Kbps : kMpeg2Kbps)[b2 >> 4];
  h.sample_rate = sample_rate_for(h.version, (b2 >> 2) & 0x03);
  if (h.kbps == 0 || h.sample_rate == 0) return std::nullopt;
  const std::size_t padding = (b2 >> 1) & 0x01;
  h.length = padding + (mpeg1 ? 144000u : 72000u) * h.kbps / h.sample_rate;
  if (h.length < 4) return std::nullopt;
  h.is_mono = (b3 >> 6) == 0x03;
  h.header_size = h.is_protected ? 6 : 4;
  if (mpeg1) {
    h.side_info_size = h.is_mono ? 17 : 32;
  } else {
    h.side_info_size = h.is_mono ? 9 : 17;
  }
  return h;
}

bool same_stream(const FrameHeader& a, const FrameHeader& b) {
  return a.version == b.version && a.sample_rate == b.sample_rate;
}

// True when the valid header at `e` continues the stream of `h`.
bool next_header_agrees(std::span<const std::uint8_t> data, std::size_t e, const FrameHeader& h) {
  const auto next = parse_header(data, e);
  return next && same_stream(*next, h);
}

bool text_at(std::span<const std::uint8_t> data, std::size_t p, std::string_view text) {
  return p <= data.size() && data.size() - p >= text.size() &&
         std::memcmp(data.data() + p, text.data(), text.size()) == 0;
}

// "TAG" (ID3v1) or "APETAGEX" (APE) at `p`: the audio ends there.
bool tag_at(std::span<const std::uint8_t> data, std::size_t p) {
  return text_at(data, p, "TAG") || text_at(data, p, "APETAGEX");
}

// The kind of VBR header ("Xing", "Info" or "VBRI") that the frame at `p` carries
// in place of audio, or an empty view.
std::string_view vbr_header_kind(std::span<const std::uint8_t> data, std::size_t p,
                                 const FrameHeader& h) {
  const std::size_t offset = h.header_size + h.side_info_size;
  if (offset + 4 <= h.length) {
    if (text_at(data, p + offset, "Xing")) return "Xing";
    if (text_at(data, p + offset, "Info")) return "Info";
  }
  if (h.length >= 40 && text_at(data, p + 36, "VBRI")) return "VBRI";
  return {};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint8_t read_gain(const std::uint8_t* side_info, std::size_t bit) {
  const std::size_t byte = bit / 8;
  const unsigned shift = static_cast<unsigned>(bit % 8);
  const unsigned word = (unsigned{side_info[byte]} << 8) | side_info[byte + 1];
  return static_cast<std::uint8_t>((word >> (8 - shift)) & 0xFFu);
}

void write_gain(std::uint8_t* side_info, std::size_t bit, std::uint8_t value) {
  const std::size_t byte = bit / 8;
  const unsigned shift = static_cast<unsigned>(bit % 8);
  const unsigned mask = 0xFFu << (8 - shift);
  unsigned word = (unsigned{side_info[byte]} << 8) | side_info[byte + 1];
  word = (word & ~mask) | (unsigned{value} << (8 - shift));
  side_info[byte] = static_cast<std::uint8_t>((word >> 8) & 0xFFu);
  side_info[byte + 1] = static_cast<std::uint8_t>(word & 0xFFu);
}

// The bit offsets of a frame's global_gain fields from the start of its side information:
// one per granule and channel. MPEG-1 frames hold two granules; MPEG-2 and MPEG-2.5 frames
// hold one, behind a shorter main_data_begin and private bits and without scfsi.
std::span<const std::size_t> gain_offsets(const FrameHeader& h) {
  static constexpr std::array<std::size_t, 2> kMpeg1Mono{39, 98};
  static constexpr std::array<std::size_t, 4> kMpeg1Stereo{41, 100, 159, 218};
  static constexpr std::array<std::size_t, 1> kLowRateMono{30};
  static constexpr std::array<std::size_t, 2> kLowRateStereo{31, 94};
  if (h.version == MpegVersion::Mpeg1) {
    return h.is_mono ? std::span<const std::size_t>(kMpeg1Mono) : kMpeg1Stereo;
  }
  return h.is_mono ? std::span<const std::size_t>(kLowRateMono) : kLowRateStereo;
}

// Adds `steps` to every global_gain of the frame at `frame` and renews its CRC when it has one.
void adjust_frame(std::uint8_t* frame, const FrameHeader& h, int steps) {
  std::uint8_t* side_info = frame + h.header_size;
  for (const std::size_t bit : gain_offsets(h)) {
    const int gain = std::clamp(read_gain(side_info, bit) + steps, 0, 255);
    write_gain(side_info, bit, static_cast<std::uint8_t>(gain));
  }
  if (h.is_protected) {
    const std::uint16_t crc = mp3_crc16(std::span<const std::uint8_t>(frame + 2, 2),
                                        std::span<const std::uint8_t>(side_info, h.side_info_size));
    frame[4] = static_cast<std::uint8_t>(crc >> 8);
    frame[5] = static_cast<std::uint8_t>(crc & 0xFF);
  }
}

MediaIoError errno_error() {
  return MediaIoError::io(detail::last_os_error());
}

// Which file was read, so that the destination can be told apart from it.
struct SourceIdentity {
  dev_t device;
  ino_t inode;
};

// The file read straight into `bytes` (contents replaced, memory reused) at its stated size,
// grown if it holds more.
Result<SourceIdentity> read_whole_file(const std::filesystem::path& path,
                                       std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kGrowthBytes = 1 << 16;
  detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return tl::make_unexpected(errno_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return tl::make_unexpected(errno_error());
  bytes.clear();
  bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(filled + kGrowthBytes);
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(errno_error());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return SourceIdentity{info.st_dev, info.st_ino};
}

Result<void> write_bytes(int fd, std::span<const std::span<const std::uint8_t>> pieces) {
  for (const auto bytes : pieces) {
    if (auto error = detail::write_all(fd, bytes)) {
      return tl::make_unexpected(MediaIoError::io(error));
    }
  }
  return {};
}

// Writes `pieces`, one after the other, to `destination`, created or truncated. A destination
// that is the source file itself is refused before anything is truncated; a destination
// that this call created is removed again when the write fails.
Result<void> write_destination(const std::filesystem::path& destination,
                               const SourceIdentity& source,
                               std::span<const std::span<const std::uint8_t>> pieces) {
  bool created = true;
  int raw_fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (raw_fd < 0 && errno == EEXIST) {
    created = false;
    raw_fd = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC);
  }
  if (raw_fd < 0) return tl::make_unexpected(errno_error());
  detail::UniqueFd fd(raw_fd);
  auto fail = [&](MediaIoError error) -> Result<void> {
    if (created) ::unlink(destination.c_str());
    return tl::make_unexpected(std::move(error));
  };
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno_error());
  if (info.st_dev == source.device && info.st_ino == source.inode) {
    return fail(MediaIoError::unsupported("The destination is the source file itself"));
  }
  if (!created && ::ftruncate(fd.get(), 0) != 0) return fail(errno_error());
  if (auto written = write_bytes(fd.get(), pieces); !written) return fail(written.error());
  if (auto error = fd.close_checked()) return fail(MediaIoError::io(error));
  return {};
}

}  // namespace

// The whole length of an ID3v2 tag from its 10-byte header, or none when the
// header does not start with "ID3".
std::optional<std::uint64_t> detail::id3v2_tag_length(const std::uint8_t* header) {
  if (std::memcmp(header, "ID3", 3) != 0) return std::nullopt;
  const std::uint64_t size = (std::uint64_t{header[6] & 0x7Fu} << 21) |
                             (std::uint64_t{header[7] & 0x7Fu} << 14) |
                             (std::uint64_t{header[8] & 0x7Fu} << 7) | (header[9] & 0x7Fu);
  const bool has_footer = (header[5] & 0x10) != 0;
  return kId3HeaderSize + size + (has_footer ? kId3HeaderSize : 0);
}

// Where the audio of an in-memory file starts after its ID3v2 tags; the end of
// the data when the tags claim more than there is.
std::size_t detail::skip_id3v2_in_memory(std::span<const std::uint8_t> data) {
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < kMaxId3Tags; ++i) {
    if (offset > data.size() || data.size() - offset < kId3HeaderSize) break;
    const auto length = id3v2_tag_length(data.data() + offset);
    if (!length) break;
    offset = saturating_add(offset, *length);
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(offset, data.size()));
}

detail::FirstFrame detail::find_first_mp3_frame(std::span<const std::uint8_t> head) {
  using State = FirstFrame::State;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < kMaxId3Tags; ++i) {
    if (head.size() - std::min<std::uint64_t>(offset, head.size()) < kId3HeaderSize) {
      return {State::NeedMore};
    }
    const auto length = id3v2_tag_length(head.data() + offset);
    if (!length) break;
    offset = saturating_add(offset, *length);
  }
  if (offset > head.size() || head.size() - offset < 4) return {State::NeedMore};
  const auto frame = parse_header(head, static_cast<std::size_t>(offset));
  if (!frame) return {State::Absent};
  const auto start = static_cast<std::size_t>(offset);
  return {State::Found, start, start + frame->length};
}

Result<std::uint64_t> skip_id3v2_tags(std::istream& file) {
  auto seek = [&file](std::uint64_t offset) -> bool {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) {
      return false;
    }
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    return !file.fail();
  };
  auto seek_error = [] {
    return tl::make_unexpected(MediaIoError::io_message("failed to seek in the file"));
  };
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < kMaxId3Tags; ++i) {
    if (!seek(offset)) return seek_error();
    std::array<char, kId3HeaderSize> header{};
    file.read(header.data(), header.size());
    if (file.bad()) return tl::make_unexpected(MediaIoError::io_message("failed to read the file"));
    if (static_cast<std::size_t>(file.gcount()) < header.size()) break;
    const auto length = id3v2_tag_length(reinterpret_cast<const std::uint8_t*>(header.data()));
    if (!length) break;
    offset = saturating_add(offset, *length);
  }
  if (!seek(offset)) return seek_error();
  return offset;
}

std::uint16_t mp3_crc16(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  std::uint16_t crc = 0xFFFF;
  auto feed = [&crc](std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
      crc = static_cast<std::uint16_t>(crc ^ (std::uint16_t{byte} << 8));
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x8005)
                                  : static_cast<std::uint16_t>(crc << 1);
      }
    }
  };
  feed(first);
  feed(second);
  return crc;
}

Result<std::vector<std::uint8_t>> adjust_mp3_global_gain(std::span<const std::uint8_t> data,
                                                         std::int16_t steps) {
  std::vector<std::uint8_t> out(data.begin(), data.end());
  if (auto adjusted = adjust_mp3_global_gain_in_place(out, steps); !adjusted) {
    return tl::make_unexpected(std::move(adjusted.error()));
  }
  return out;
}

namespace {

// The frame scan: walks the confirmed frames of `data`, adding `steps` to the gain fields of
// each audio frame. Fails when no frame was changed.
Result<void> scan_frames(std::span<std::uint8_t> data, std::int16_t steps) {
  // The scan reads each frame's header and tags before its gain fields change, and never
  // reads a changed frame again: it sees what it would see in the unchanged data.
  const std::span<const std::uint8_t> view(data);
  const std::size_t length = data.size();
  std::size_t p = skip_id3v2_in_memory(view);
  // `at_boundary`: p is the start of the audio or the end of an accepted frame.
  // `agreed`: the header at p was already checked to continue the last frame.
  bool at_boundary = true;
  bool agreed = false;
  bool first_frame = true;
  std::size_t changed = 0;
  while (length - p >= 4) {
    if (tag_at(view, p)) break;
    const auto h = parse_header(view, p);
    if (!h) {
      ++p;
      at_boundary = agreed = false;
      continue;
    }
    if (h->length > length - p) {
      if (at_boundary) {
        // The stream ends in a cut frame: what a decoder makes of it plays at the gain of the
        // rest, where its gain fields are there to change.
        if (!first_frame && h->header_size + h->side_info_size <= length - p) {
          adjust_frame(data.data() + p, *h, steps);
          ++changed;
        }
        break;
      }
      ++p;
      agreed = false;
      continue;
    }
    const std::size_t e = p + h->length;
    const bool next_agrees = next_header_agrees(view, e, *h);
    const bool confirmed =
        agreed || next_agrees || (at_boundary && (e == length || tag_at(view, e)));
    if (!confirmed) {
      ++p;
      at_boundary = agreed = false;
      continue;
    }
    // A VBR header frame in front of the audio holds no sound, and the encoder's
    // tag in it is protected by a checksum over the side information: it stays
    // as it is, so players keep trusting its gapless and encoder information.
    const bool header_frame = first_frame && !vbr_header_kind(view, p, *h).empty();
    first_frame = false;
    if (!header_frame && h->header_size + h->side_info_size <= h->length) {
      adjust_frame(data.data() + p, *h, steps);
      ++changed;
    }
    p = e;
    at_boundary = true;
    agreed = next_agrees;
  }
  if (changed == 0) {
    return tl::make_unexpected(MediaIoError::unsupported(std::string(kNoFramesText)));
  }
  return {};
}

}  // namespace

Result<void> adjust_mp3_global_gain_in_place(std::span<std::uint8_t> data, std::int16_t steps) {
  if (steps == 0) return {};
  return scan_frames(data, steps);
}

Result<void> apply_mp3_frame_gain(const std::filesystem::path& source,
                                  const std::filesystem::path& destination, std::int16_t steps,
                                  const std::atomic<bool>* cancel) {
  std::vector<std::uint8_t> buffer;
  return apply_mp3_frame_gain(source, destination, steps, cancel, buffer);
}

Result<void> apply_mp3_frame_gain(const std::filesystem::path& source,
                                  const std::filesystem::path& destination, std::int16_t steps,
                                  const std::atomic<bool>* cancel,
                                  std::vector<std::uint8_t>& buffer, ReplayGainItems replaygain) {
  if (audio_core::cancel_raised(cancel)) return tl::make_unexpected(MediaIoError::cancelled());
  auto input = read_whole_file(source, buffer);
  if (!input) return tl::make_unexpected(std::move(input.error()));
  if (audio_core::cancel_raised(cancel)) return tl::make_unexpected(MediaIoError::cancelled());
  // Adjusted where it was read: the whole file is held once.
  if (auto adjusted = adjust_mp3_global_gain_in_place(buffer, steps); !adjusted) {
    return tl::make_unexpected(std::move(adjusted.error()));
  }
  if (audio_core::cancel_raised(cancel)) return tl::make_unexpected(MediaIoError::cancelled());
  if (replaygain == ReplayGainItems::Kept) {
    const std::span<const std::uint8_t> whole[] = {buffer};
    return write_destination(destination, *input, whole);
  }
  // The tags are read from the adjusted file: the adjustment never reaches into them.
  const detail::Mp3Pieces pieces = detail::mp3_pieces_without_level_items(buffer);
  const std::span<const std::uint8_t> audio(buffer);
  const std::span<const std::uint8_t> parts[] = {
      pieces.head, audio.subspan(pieces.audio_begin, pieces.audio_end - pieces.audio_begin),
      pieces.tail};
  return write_destination(destination, *input, parts);
}

namespace {

// The bytes after the leading ID3v2 tags, read up to the scan limit a step at a time as a scan
// asks for them.
class ScanPrefix {
 public:
  bool open(const std::filesystem::path& path) {
    file_.open(path, std::ios::binary);
    if (!file_ || !skip_id3v2_tags(file_)) return false;
    // Reserved only: pages that are never read into are never touched.
    bytes_.reserve(kScanLimitBytes);
    return true;
  }
  // Reads the next step; false when the file could not be read.
  bool read_more() {
    const std::size_t before = bytes_.size();
    const std::size_t step = std::min(kScanStepBytes, kScanLimitBytes - before);
    bytes_.resize(before + step);
    file_.read(reinterpret_cast<char*>(bytes_.data() + before), static_cast<std::streamsize>(step));
    if (file_.bad()) return false;
    const auto got = static_cast<std::size_t>(file_.gcount());
    bytes_.resize(before + got);
    complete_ = got < step || bytes_.size() == kScanLimitBytes;
    return true;
  }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  // True when every byte up to the scan limit (or the end of the file) has been read.
  bool complete() const { return complete_; }

 private:
  std::ifstream file_;
  std::vector<std::uint8_t> bytes_;
  bool complete_ = false;
};

// The bit rates of the frames a scan accepted.
struct BitrateTally {
  bool header_frame_seen = false;  // a frame carrying a Xing, Info or VBRI header
  std::uint64_t header_frame_bps = 0;
  std::uint64_t counted = 0;
  std::uint64_t sum_bps = 0;
  std::uint64_t first_bps = 0;
  bool variable = false;

  void add_header_frame(std::string_view kind, std::uint64_t frame_bps) {
    if (kind != "Info") variable = true;
    header_frame_seen = true;
    header_frame_bps = frame_bps;
  }
  void add_audio_frame(std::uint64_t frame_bps) {
    sum_bps += frame_bps;
    if (counted == 0) {
      first_bps = frame_bps;
    } else if (frame_bps != first_bps) {
      variable = true;
    }
    ++counted;
  }
  std::optional<Mp3BitrateScan> result() const {
    if (counted > 0) {
      if (variable) return Mp3BitrateScan{(sum_bps + counted / 2) / counted, true};
      return Mp3BitrateScan{first_bps, false};
    }
    if (header_frame_seen) return Mp3BitrateScan{header_frame_bps, variable};
    return std::nullopt;
  }
};

// What a scan of the bytes read so far found, and whether more bytes could change it.
struct BitrateScanOutcome {
  bool settled = false;
  std::optional<Mp3BitrateScan> scan;
};

// The scan of `data`, the bytes read so far (`complete` when no more follow). A scan of a part
// is settled only where it stopped on its own (a tag, or enough frames) at least
// kScanMarginBytes before the part's end: every byte it looked at, and every comparison with
// the end it made, was then the same as in the whole prefix.
BitrateScanOutcome scan_bitrate_in(std::span<const std::uint8_t> data, bool complete) {
  const std::size_t length = data.size();
  const auto stopped_at = [&](std::size_t p, const BitrateTally& tally) {
    return BitrateScanOutcome{complete || length - p >= kScanMarginBytes, tally.result()};
  };
  if (length < 4) return {complete, std::nullopt};

  std::optional<FrameHeader> reference;
  bool synced = false;
  BitrateTally tally;
  std::size_t p = 0;
  while (length - p >= 4) {
    if (tag_at(data, p)) return stopped_at(p, tally);
    const auto h = parse_header(data, p);
    if (!h) {
      ++p;
      synced = false;
      continue;
    }
    if (h->length > length - p) {
      if (synced) break;
      ++p;
      continue;
    }
    const std::size_t e = p + h->length;
    if (reference && !same_stream(*h, *reference)) {
      ++p;
      synced = false;
      continue;
    }
    const bool next_good = next_header_agrees(data, e, *h);
    const bool accepted = synced ? (e == length || tag_at(data, e) || next_good) : next_good;
    if (!accepted) {
      ++p;
      synced = false;
      continue;
    }
    const std::uint64_t frame_bps = std::uint64_t{h->kbps} * 1000;
    const std::string_view kind = tally.counted == 0 && !tally.header_frame_seen
                                      ? vbr_header_kind(data, p, *h)
                                      : std::string_view{};
    if (!kind.empty()) {
      tally.add_header_frame(kind, frame_bps);
    } else {
      tally.add_audio_frame(frame_bps);
      if (tally.counted == kScanFrameLimit) return stopped_at(p, tally);
    }
    reference = h;
    synced = true;
    p = e;
  }
  return {complete, tally.result()};
}

}  // namespace

std::optional<Mp3BitrateScan> scan_mp3_bitrate(const std::filesystem::path& path) {
  ScanPrefix prefix;
  if (!prefix.open(path)) return std::nullopt;
  for (;;) {
    if (!prefix.read_more()) return std::nullopt;
    const BitrateScanOutcome outcome = scan_bitrate_in(prefix.bytes(), prefix.complete());
    if (outcome.settled) return outcome.scan;
  }
}

std::optional<std::size_t> layer3_frame_length(std::span<const std::uint8_t> data,
                                               std::size_t offset) {
  const auto header = parse_header(data, offset);
  if (!header || !next_header_agrees(data, offset + header->length, *header)) return std::nullopt;
  return header->length;
}

}  // namespace corvantis::media_io

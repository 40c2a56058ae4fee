/*
 * Lets a demuxer read a file while another process is still writing it, and afterwards checks that
 * what was read is what the finished file holds. read waits in 2 ms steps at the current end until
 * writer_ended reports the outcome or cancel is raised, and note_read keeps the bytes up to the
 * end of the first frame find_rewritten_head locates while hashing all bytes after it. check then
 * rereads the file, compares the part before that frame byte for byte and the part after it by
 * digest, and gives the whole file's fingerprint.
 */
#include "corvantis/media_io/growing_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "corvantis/audio_core/cancel.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "posix_fd.hpp"
#include "rewritten_head.hpp"
#include "sha256_stream.hpp"

namespace corvantis::media_io {
namespace {

constexpr auto kWaitForWriter = std::chrono::milliseconds(2);
// A header frame is found within the first bytes or not at all (ID3v2 tags with pictures
// included): past this the reading still works, only the check fails.
constexpr std::size_t kMostHeadBytes = std::size_t{64} << 20;
constexpr std::size_t kCheckReadBytes = 1 << 20;

MediaIoError errno_error(int error) {
  return MediaIoError::io(std::error_code(error, std::system_category()));
}

ssize_t read_retrying(int fd, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Fits read to FFmpeg's read callback: a read error, cancel or failed writer becomes AVERROR_EXIT,
// which ends the demuxing, and the end of a finished file becomes AVERROR_EOF.
int read_growing(void* opaque, std::uint8_t* buffer, int size) {
  const int n = static_cast<GrowingFile*>(opaque)->read(buffer, size);
  if (n < 0) return AVERROR_EXIT;
  return n == 0 ? AVERROR_EOF : n;
}

}  // namespace

GrowingFile::GrowingFile(std::filesystem::path path, int fd, const std::atomic<bool>* cancel)
    : path_(std::move(path)),
      fd_(fd),
      cancel_(cancel),
      rest_(std::make_unique<detail::Sha256Stream>()) {}

GrowingFile::~GrowingFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<GrowingFile>> GrowingFile::open(const std::filesystem::path& path,
                                                       const std::atomic<bool>* cancel) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno_error(errno));
  return std::shared_ptr<GrowingFile>(new GrowingFile(path, fd, cancel));
}

void GrowingFile::writer_ended(bool succeeded) {
  // 1 for success, -1 for failure; read sees it on its next pass through its loop.
  writer_state_.store(succeeded ? 1 : -1, std::memory_order_release);
}

int GrowingFile::read(std::uint8_t* buffer, int size) {
  for (;;) {
    const int state = writer_state_.load(std::memory_order_acquire);
    // A failed writer ends the reading at once, even with unread bytes left.
    if (state < 0) return -1;
    const ssize_t n = read_retrying(fd_, buffer, static_cast<std::size_t>(size));
    if (n < 0) return -1;
    if (n > 0) {
      note_read(buffer, static_cast<std::size_t>(n));
      return static_cast<int>(n);
    }
    // At the end for now; read once more after seeing the writer done, so nothing it wrote
    // before is missed.
    if (state > 0) return 0;
    // Cancel is checked only while waiting at the current end.
    if (audio_core::cancel_raised(cancel_)) return -1;
    std::this_thread::sleep_for(kWaitForWriter);
  }
}

void GrowingFile::note_read(const std::uint8_t* bytes, std::size_t size) {
  read_bytes_ += size;
  if (frame_found_ || frame_absent_) {
    rest_->add(bytes, size);
    return;
  }
  head_.insert(head_.end(), bytes, bytes + size);
  const detail::FirstFrame frame = detail::find_rewritten_head(head_);
  // Past 64 MiB a frame still undecided counts as absent.
  if (frame.state == detail::FirstFrame::State::NeedMore && head_.size() < kMostHeadBytes) return;
  if (frame.state != detail::FirstFrame::State::Found) {
    frame_absent_ = true;  // the check will fail; the reading goes on
    return;
  }
  // Found but not yet complete: head_ keeps growing and the search runs again on the next read.
  if (frame.end > head_.size()) return;  // the frame is not whole yet
  frame_found_ = true;
  frame_start_ = frame.start;
  frame_end_ = frame.end;
  rest_->add(head_.data() + frame_end_, head_.size() - frame_end_);
  // head_ now holds exactly the bytes before the frame's end, rest_ all those after it.
  head_.resize(frame_end_);
}

Result<GrowingFile::Check> GrowingFile::check() {
  detail::UniqueFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return tl::unexpected(errno_error(errno));
  detail::Sha256Stream whole;
  detail::Sha256Stream rest;
  if (!whole.ready() || !rest.ready()) return tl::unexpected(errno_error(ENOMEM));
  std::vector<std::uint8_t> buffer(kCheckReadBytes);
  std::uint64_t offset = 0;
  // Without a found frame head_matches starts false, so the check fails whatever the file holds.
  bool head_matches = frame_found_;
  for (;;) {
    const ssize_t n = read_retrying(file.get(), buffer.data(), buffer.size());
    if (n < 0) return tl::unexpected(errno_error(errno));
    if (n == 0) break;
    const auto count = static_cast<std::size_t>(n);
    whole.add(buffer.data(), count);
    // The part before the first audio frame must be what was read; the part after it goes
    // into the digest that must equal the one of the bytes read.
    const std::uint64_t end = offset + count;
    // With frame_start_ 100 and a first chunk at offset 0, the first 100 bytes are compared; the
    // frame's own bytes are in neither comparison.
    if (offset < frame_start_) {
      const std::size_t length =
          static_cast<std::size_t>(std::min<std::uint64_t>(end, frame_start_) - offset);
      head_matches = head_matches && std::memcmp(buffer.data(), head_.data() + offset, length) == 0;
    }
    // With frame_end_ 500, the first chunk skips 500 bytes and later chunks are hashed whole.
    if (end > frame_end_) {
      const std::size_t skip =
          offset < frame_end_ ? static_cast<std::size_t>(frame_end_ - offset) : 0;
      rest.add(buffer.data() + skip, count - skip);
    }
    offset = end;
  }
  Check result;
  result.fingerprint = whole.finish();
  result.read_as_finished =
      head_matches && offset == read_bytes_ && rest.finish() == rest_->finish();
  return result;
}

Result<OpenedAudio> open_audio_growing(std::shared_ptr<GrowingFile> file) {
  auto state = std::make_unique<detail::OpenedAudioState>();
  GrowingFile* reader = file.get();
  const std::filesystem::path path = reader->path();
  if (auto opened = state->reader.open_stream(path, std::move(file), read_growing, true); !opened) {
    return tl::unexpected(opened.error());
  }
  return detail::open_audio_from(std::move(state));
}

}  // namespace corvantis::media_io

/*
 * Keeps a gained track in a nameless file rather than in memory. `create` refuses memory-backed
 * file systems and disks short of room, then opens an `O_TMPFILE` file. `append` gathers samples
 * in `pending_`, and `flush` writes them out, checking free space before each write. `samples`
 * flushes the rest, frees `pending_` and maps the file read-only once. `let_go_before` then drops
 * the mapped pages the reader has passed. Appends should end before `samples` is first called,
 * because the span covers only what was written by then.
 */
#include "spilled_samples.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace corvantis::processor::detail {
namespace {

// Samples gathered before each write.
constexpr std::size_t kPendingSamples = std::size_t{1} << 18;
// Pages are let go in steps of this many bytes.
constexpr std::size_t kLetGoStepBytes = std::size_t{8} << 20;
// Room left free on a file system beside a spill: others write there too.
constexpr long double kRoomMarginBytes = 256.0L * 1024 * 1024;

tl::unexpected<ProcessorError> os_error(int code) {
  return tl::make_unexpected(ProcessorError::io(std::error_code(code, std::generic_category())));
}

// Whether a file system with `room` free can take `held_bytes` of the file in all, `adding` of
// them still to write, and the output's share of what it holds beside the margin.
bool has_room(const struct statvfs& room, long double held_bytes, long double adding,
              double output_share) {
  // `f_bavail` counts the blocks free to unprivileged users, in units of `f_frsize`; working in
  // long double keeps the product and the sums below from wrapping.
  const long double free_bytes = static_cast<long double>(room.f_bavail) * room.f_frsize;
  // Example: adding 1 MiB, with 1 GiB held and an output share of 0.5, needs 1 MiB + 512 MiB + 256
  // MiB = 769 MiB free.
  return free_bytes >= adding + held_bytes * output_share + kRoomMarginBytes;
}

}  // namespace

Result<SpilledSamples> SpilledSamples::create(const std::filesystem::path& folder,
                                              std::uint64_t bytes,
                                              double output_bytes_per_kept_byte) {
  struct statfs kind {};
  if (::statfs(folder.c_str(), &kind) != 0) return os_error(errno);
  // Only the low 32 bits are compared, so a type reported sign-extended in a wider field still
  // matches the magic numbers.
  const auto type = static_cast<unsigned long>(kind.f_type) & 0xFFFFFFFFul;
  if (type == TMPFS_MAGIC || type == RAMFS_MAGIC) return os_error(EOPNOTSUPP);
  // A `bytes` of 0 skips this check; each flush still checks as the file grows.
  if (bytes > 0) {
    struct statvfs room {};
    if (::statvfs(folder.c_str(), &room) != 0) return os_error(errno);
    const auto wanted = static_cast<long double>(bytes);
    // Nothing is held yet, so the whole expected size counts both as still to write and as held
    // for the output's share.
    if (!has_room(room, wanted, wanted, output_bytes_per_kept_byte)) return os_error(ENOSPC);
  }
  // The file gets no name in `folder`'s file system and is freed when the descriptor closes; a
  // file system without nameless files fails here with its errno.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
  SpilledSamples spilled(fd, output_bytes_per_kept_byte);
  // Reserving the whole block up front means `append` never reallocates between flushes.
  spilled.pending_.reserve(kPendingSamples);
  return spilled;
}

// `other` is left with no descriptor and no mapping, so its destructor closes and unmaps nothing.
SpilledSamples::SpilledSamples(SpilledSamples&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      output_share_(other.output_share_),
      pending_(std::move(other.pending_)),
      written_(other.written_),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)),
      let_go_bytes_(other.let_go_bytes_) {}

SpilledSamples& SpilledSamples::operator=(SpilledSamples&& other) noexcept {
  if (this != &other) {
    // Moving into a local and swapping hands this object's old file and mapping to `moved`, whose
    // destructor releases them.
    SpilledSamples moved(std::move(other));
    std::swap(fd_, moved.fd_);
    std::swap(output_share_, moved.output_share_);
    std::swap(pending_, moved.pending_);
    std::swap(written_, moved.written_);
    std::swap(mapped_, moved.mapped_);
    std::swap(mapped_bytes_, moved.mapped_bytes_);
    std::swap(let_go_bytes_, moved.let_go_bytes_);
  }
  return *this;
}

SpilledSamples::~SpilledSamples() {
  if (mapped_ != nullptr) ::munmap(const_cast<float*>(mapped_), mapped_bytes_);
  if (fd_ >= 0) ::close(fd_);
}

Result<void> SpilledSamples::flush() {
  const auto* bytes = reinterpret_cast<const char*>(pending_.data());
  std::size_t left = pending_.size() * sizeof(float);
  if (left == 0) return {};
  // The room is checked as the file grows, whatever its size was thought to be.
  struct statvfs room {};
  if (::fstatvfs(fd_, &room) != 0) return os_error(errno);
  // The size the file will have after this write. Example: 262144 samples written plus 1 MiB
  // pending gives 2 MiB.
  const auto held = static_cast<long double>(written_ * sizeof(float) + left);
  if (!has_room(room, held, static_cast<long double>(left), output_share_)) return os_error(ENOSPC);
  // `write` may take fewer bytes than asked, so the loop goes on from where it stopped; an
  // interrupted call is retried.
  while (left > 0) {
    const ssize_t n = ::write(fd_, bytes, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  // `written_` grows only once every pending byte is out.
  written_ += pending_.size();
  pending_.clear();
  return {};
}

Result<void> SpilledSamples::append(std::span<const float> samples) {
  while (!samples.empty()) {
    // `pending_` fills up to 262144 samples (1 MiB of floats) and is flushed each time it is full.
    // Example: 600000 samples into an empty buffer flush twice and leave 75712 pending.
    const std::size_t room = kPendingSamples - pending_.size();
    const std::size_t taken = std::min(room, samples.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<long>(taken));
    samples = samples.subspan(taken);
    if (pending_.size() == kPendingSamples) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
  }
  return {};
}

Result<std::span<const float>> SpilledSamples::samples() {
  // Only the first call flushes and maps; later calls return the same mapping.
  if (mapped_ == nullptr) {
    if (auto flushed = flush(); !flushed) return tl::make_unexpected(std::move(flushed.error()));
    // Swapping with an empty vector frees the buffer's memory, not just its contents.
    std::vector<float>().swap(pending_);
    // A zero-length mapping cannot be made, so an empty file gives an empty span and no mapping.
    if (written_ == 0) return std::span<const float>();
    mapped_bytes_ = static_cast<std::size_t>(written_) * sizeof(float);
    void* mapped = ::mmap(nullptr, mapped_bytes_, PROT_READ, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) {
      mapped_bytes_ = 0;
      return os_error(errno);
    }
    ::madvise(mapped, mapped_bytes_, MADV_SEQUENTIAL);
    mapped_ = static_cast<const float*>(mapped);
  }
  return std::span<const float>(mapped_, static_cast<std::size_t>(written_));
}

void SpilledSamples::let_go_before(std::size_t sample) {
  if (mapped_ == nullptr) return;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounding down to a page keeps the page that still holds `sample`. Example: with 4096-byte
  // pages, sample 5000 is byte 20000, so the end is 16384.
  const std::size_t end = std::min(sample * sizeof(float), mapped_bytes_) / page * page;
  // A reader that started again from the start faults the pages in again.
  if (end < let_go_bytes_) let_go_bytes_ = 0;
  // Pages are dropped only once 8 MiB have gathered since the last drop, which keeps the `madvise`
  // calls few.
  if (end < let_go_bytes_ + kLetGoStepBytes) return;
  auto* base = reinterpret_cast<char*>(const_cast<float*>(mapped_));
  ::madvise(base + let_go_bytes_, end - let_go_bytes_, MADV_DONTNEED);
  let_go_bytes_ = end;
}

}  // namespace corvantis::processor::detail

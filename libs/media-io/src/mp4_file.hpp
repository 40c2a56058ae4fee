/*
 * Owns a POSIX file descriptor and wraps the few calls the MP4 rewrite needs: a read-only open,
 * the length from fstat, and an exact read of a range with pread. Each failure becomes a
 * MediaIoError built from errno or a message. The descriptor is closed when its UniqueFd is reset,
 * reassigned or destroyed.
 */
#pragma once

// Small POSIX file helpers for the MP4 rewrite: an owned descriptor and exact reads.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "corvantis/media_io/error.hpp"

namespace corvantis::media_io::mp4_detail {

// A move-only owner in which -1 means no descriptor; a moved-from object holds -1, so one
// descriptor is never closed by two owners.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  // The destructor discards the error that reset() returns.
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing; the caller must then close the returned descriptor.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; returns the error of close(), if any.
  std::error_code reset() {
    std::error_code error;
    // errno is read right after close() fails, before any later call can overwrite it.
    if (fd_ >= 0 && ::close(fd_) != 0) error = std::error_code(errno, std::system_category());
    fd_ = -1;
    return error;
  }

 private:
  int fd_ = -1;
};

inline std::error_code last_error() {
  return {errno, std::system_category()};
}

inline Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // O_CLOEXEC keeps the descriptor from leaking into programs started with exec.
  if (fd < 0) return tl::make_unexpected(MediaIoError::io(last_error()));
  return UniqueFd(fd);
}

inline Result<std::uint64_t> file_length(const UniqueFd& fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return tl::make_unexpected(MediaIoError::io(last_error()));
  return static_cast<std::uint64_t>(info.st_size);
}

// Reads exactly out.size() bytes at `offset`; a short file is an unexpected end of file.
inline Result<void> read_exact_at(const UniqueFd& fd, std::uint64_t offset,
                                  std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread leaves the file position unchanged and may return fewer bytes than asked, hence the
    // loop.
    const ssize_t n =
        ::pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(MediaIoError::io(last_error()));
    }
    // Zero bytes read before the span is full means the file ends inside the requested range.
    if (n == 0) return tl::make_unexpected(MediaIoError::io_message("unexpected end of file"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace corvantis::media_io::mp4_detail

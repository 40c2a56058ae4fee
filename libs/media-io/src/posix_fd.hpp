#pragma once

// The one owned POSIX descriptor of media-io, with the system's last error and the full reads
// and writes every file step needs (short transfers and EINTR retried).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "corvantis/media_io/error.hpp"

namespace corvantis::media_io::detail {

inline std::error_code last_os_error() {
  return {errno, std::system_category()};
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes, ignoring the outcome.
  void reset() { (void)close_checked(); }
  // Closes and reports the close error (a deferred write error shows up here).
  std::error_code close_checked() {
    if (fd_ < 0) return {};
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? std::error_code{} : last_os_error();
  }

 private:
  int fd_ = -1;
};

// Writes every byte.
inline std::error_code write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

inline std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, std::as_bytes(bytes));
}

// Reads up to bytes.size() bytes at `offset`; `count` is what was read (smaller only at the
// end of the file).
inline std::error_code pread_full(int fd, std::span<std::byte> bytes, std::uint64_t offset,
                                  std::size_t& count) {
  count = 0;
  while (count < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + count, bytes.size() - count, static_cast<off_t>(offset + count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (n == 0) break;
    count += static_cast<std::size_t>(n);
  }
  return {};
}

inline Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::make_unexpected(MediaIoError::io(last_os_error()));
  return UniqueFd(fd);
}

inline Result<std::uint64_t> file_length(const UniqueFd& fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return tl::make_unexpected(MediaIoError::io(last_os_error()));
  return static_cast<std::uint64_t>(info.st_size);
}

// Reads exactly out.size() bytes at `offset`; a short file is an unexpected end of file.
inline Result<void> read_exact_at(const UniqueFd& fd, std::uint64_t offset,
                                  std::span<std::uint8_t> out) {
  std::size_t count = 0;
  if (auto error = pread_full(fd.get(), std::as_writable_bytes(out), offset, count)) {
    return tl::make_unexpected(MediaIoError::io(error));
  }
  if (count < out.size()) {
    return tl::make_unexpected(MediaIoError::io_message("unexpected end of file"));
  }
  return {};
}

}  // namespace corvantis::media_io::detail

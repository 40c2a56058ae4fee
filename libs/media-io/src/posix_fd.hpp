#pragma once

// Small RAII helpers over POSIX file descriptors, shared by the WAV writer and the
// ffmpeg driver.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <utility>

#include <unistd.h>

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
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports the close error (a deferred write error shows up here).
  std::error_code close_checked() {
    if (fd_ < 0) return {};
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? std::error_code{} : last_os_error();
  }

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short writes and EINTR.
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

// Reads up to bytes.size() bytes at `offset`, retrying short reads and EINTR; returns the
// count read (smaller only at end of file).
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

}  // namespace corvantis::media_io::detail

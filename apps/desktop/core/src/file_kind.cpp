#include "corvantis/desktop/file_kind.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "corvantis/audio_core/paths.hpp"

namespace corvantis::desktop {
namespace {

// Paths in messages are shown as text; bytes that are not UTF-8 become U+FFFD.
std::string shown(const std::filesystem::path& path) {
  return audio_core::utf8_lossy(path.native());
}

std::string not_regular(const std::filesystem::path& path, mode_t mode) {
  if (S_ISDIR(mode)) return fmt::format("Is a folder, not a file: {}", shown(path));
  return fmt::format("Not a regular file: {}", shown(path));
}

std::string unreadable(const std::filesystem::path& path, int error) {
  return fmt::format("The file cannot be read ({}): {}", std::generic_category().message(error),
                     shown(path));
}

tl::unexpected<media_io::MediaIoError> refused(int error, std::string text) {
  return tl::make_unexpected(
      media_io::MediaIoError::io(std::error_code(error, std::generic_category()), std::move(text)));
}

tl::unexpected<media_io::MediaIoError> unreadable_error(const std::filesystem::path& path,
                                                        int error) {
  return tl::make_unexpected(unreadable_file_error(path, error));
}

tl::unexpected<media_io::MediaIoError> not_regular_error(const std::filesystem::path& path,
                                                         mode_t mode) {
  return refused(S_ISDIR(mode) ? EISDIR : ENODEV, not_regular(path, mode));
}

bool names_nothing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// The system's reason for the failed call just made.
std::string system_failure(const std::filesystem::path& path) {
  return fmt::format("{}: {}", shown(path), std::generic_category().message(errno));
}

}  // namespace

tl::expected<void, std::string> require_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};  // the caller's own open reports it
  if (!S_ISREG(info.st_mode)) return tl::make_unexpected(not_regular(path, info.st_mode));
  return {};
}

tl::expected<void, media_io::MediaIoError> require_readable_file(
    const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (names_nothing(errno)) return {};  // the caller's own open reports it
    return unreadable_error(path, errno);
  }
  if (!S_ISREG(info.st_mode)) return not_regular_error(path, info.st_mode);
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    if (names_nothing(errno)) return {};
    return unreadable_error(path, errno);
  }
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
    return tl::make_unexpected(media_io::MediaIoError::io_message(
        fmt::format("The file is empty (0 bytes): {}", shown(path))));
  }
  return {};
}

media_io::MediaIoError unreadable_file_error(const std::filesystem::path& path, int error) {
  return media_io::MediaIoError::io(std::error_code(error, std::generic_category()),
                                    unreadable(path, error));
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::release() {
  return std::exchange(fd_, -1);
}

tl::expected<FileDescriptor, std::string> open_regular_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    return tl::make_unexpected(system_failure(path));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return tl::make_unexpected(system_failure(path));
  }
  if (!S_ISREG(info.st_mode)) return tl::make_unexpected(not_regular(path, info.st_mode));
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return tl::make_unexpected(system_failure(path));
  }
  return file;
}

}  // namespace corvantis::desktop

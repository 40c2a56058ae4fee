/*
 * Checks that a path names a readable, non-empty regular file, and opens such files for reading.
 * It reports failures either as text or as MediaIoError values carrying a generic errno code.
 * require_readable_look turns a FileLook into a verdict, retrying the open only within the shares'
 * answer bound. FileDescriptor owns a descriptor and closes it once. open_regular_file hands that
 * descriptor out in blocking mode.
 */
#include "corvantis/desktop/file_kind.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "corvantis/audio_core/paths.hpp"
#include "corvantis/desktop/let_go_work.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/reachable_mounts.hpp"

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
  // Example: EACCES gives "The file cannot be read (Permission denied): <path>".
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
  // A folder maps to EISDIR; any other non-regular kind maps to ENODEV, so callers see a system
  // error code.
  return refused(S_ISDIR(mode) ? EISDIR : ENODEV, not_regular(path, mode));
}

bool names_nothing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// The system's reason for the failed call just made.
std::string system_failure(const std::filesystem::path& path) {
  return fmt::format("{}: {}", shown(path), std::generic_category().message(errno));
}

// What opening a file for reading found: the system error, or whether it is an empty file.
struct Opened {
  int error = 0;
  bool empty = false;
};

Opened open_once(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO or device; this descriptor is only used for
  // fstat.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return {errno, false};
  struct stat info {};
  // Empty only when fstat succeeds, the file is regular and its size is 0; a failed fstat counts
  // as not empty.
  return {0, ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0};
}

}  // namespace

tl::expected<void, std::string> require_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  // A missing or unreachable path passes here; only something that exists but is not a regular
  // file is refused.
  if (::stat(path.c_str(), &info) != 0) return {};  // the caller's own open reports it
  if (!S_ISREG(info.st_mode)) return tl::make_unexpected(not_regular(path, info.st_mode));
  return {};
}

tl::expected<void, media_io::MediaIoError> require_readable_look(
    const FileLook& look, const std::filesystem::path& path) {
  switch (look.kind) {
    case FileLook::Kind::Missing:
      return {};  // the caller's own open reports it
    case FileLook::Kind::Unanswered:
      return tl::make_unexpected(share_silent_error(path));
    case FileLook::Kind::Unreadable:
      return unreadable_error(path, look.error.value());
    case FileLook::Kind::Found:
      break;
  }
  // The look carries no mode, so a folder stands in as S_IFDIR (EISDIR) and anything else as
  // S_IFCHR (ENODEV).
  if (!look.regular_file) return not_regular_error(path, look.folder ? S_IFDIR : S_IFCHR);
  // Opened where the look found it, within the shares' bound: the share on its way answered
  // the look, and may have gone silent since.
  const auto deadline = std::chrono::steady_clock::now() + ReachableMounts::kAnswerBound;
  // The open runs where the look resolved the path. When the deadline passes first, no result
  // comes back and the share is reported silent.
  const auto opened =
      unless_let_go<Opened>([resolved = look.resolved] { return open_once(resolved); },
                            [deadline] { return std::chrono::steady_clock::now() >= deadline; });
  if (!opened) return tl::make_unexpected(share_silent_error(path));
  if (opened->error != 0) {
    // A file gone since the look counts as missing, left to the caller's own open as in the
    // Missing case.
    if (names_nothing(opened->error)) return {};
    return unreadable_error(path, opened->error);
  }
  // A zero-byte regular file is refused by message alone, with no error code.
  if (opened->empty) {
    return tl::make_unexpected(media_io::MediaIoError::io_message(
        fmt::format("The file is empty (0 bytes): {}", shown(path))));
  }
  return {};
}

tl::expected<bool, int> is_regular_descriptor(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return tl::make_unexpected(errno);
  return S_ISREG(info.st_mode);
}

media_io::MediaIoError unreadable_file_error(const std::filesystem::path& path, int error) {
  return media_io::MediaIoError::io(std::error_code(error, std::generic_category()),
                                    unreadable(path, error));
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

// The self-move check keeps the descriptor from being closed and then kept.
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

// The caller takes ownership; the destructor will no longer close it.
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
  // Clearing O_NONBLOCK after the checks makes later reads on the returned descriptor block
  // normally.
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return tl::make_unexpected(system_failure(path));
  }
  return file;
}

}  // namespace corvantis::desktop

#pragma once

// Checks for paths the page hands over: only regular files are ever opened, so a FIFO,
// a device or a folder can neither block a worker nor be read as audio.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "corvantis/media_io/error.hpp"

namespace corvantis::desktop {

// Paths in the failure texts are shown as text (bytes that are not UTF-8 replaced).
//
// Fails with "Is a folder, not a file: {path}" when the path (links followed) names a folder,
// and "Not a regular file: {path}" when it names anything else but a regular file. A path
// that cannot be examined at all passes: the caller's own open then fails with its own error.
tl::expected<void, std::string> require_regular_file(const std::filesystem::path& path);

// require_regular_file, and what a user most often meets in a file that no decoder could
// read, named before anything is read from it: "The file cannot be read ({reason}): {path}"
// when it (or a folder on its way) may not be opened, "The file is empty (0 bytes): {path}".
// Each is an Io error with that text ("I/O error: " before it); all but the empty file keep
// a system error: the one met, EISDIR for a folder, ENODEV for any other non-file. A path
// that names nothing passes, as above.
tl::expected<void, media_io::MediaIoError> require_readable_file(const std::filesystem::path& path);

// The refusal above for a file that may not be read for the system error `error`:
// "The file cannot be read ({reason}): {path}".
media_io::MediaIoError unreadable_file_error(const std::filesystem::path& path, int error);

// An open read-only descriptor, closed with the object.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  // Hands the descriptor over; the object no longer closes it.
  int release();

 private:
  int fd_ = -1;
};

// Opens a file for reading only when it is a regular file (links followed). The open
// never blocks (a FIFO is opened without waiting for a writer, then refused); the kind is
// read from the open descriptor itself, so the file cannot be swapped in between.
// Fails with "Not a regular file: {path}", or with the system's reason for an open
// that failed ("{path}: {reason}").
tl::expected<FileDescriptor, std::string> open_regular_file(const std::filesystem::path& path);

}  // namespace corvantis::desktop

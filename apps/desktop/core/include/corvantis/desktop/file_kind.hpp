#pragma once

// Checks for paths the page hands over: only regular files are ever opened, so a FIFO,
// a device or a folder can neither block a worker nor be read as audio.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/media_io/error.hpp"

namespace corvantis::desktop {

// Paths in the failure texts are shown as text (bytes that are not UTF-8 replaced).
//
// Fails with "Is a folder, not a file: {path}" when the path (links followed) names a folder,
// and "Not a regular file: {path}" when it names anything else but a regular file. A path
// that cannot be examined at all passes: the caller's own open then fails with its own error.
tl::expected<void, std::string> require_regular_file(const std::filesystem::path& path);

// What a user most often meets in a file that no decoder could read, named before anything is
// read from it, for the file that the look `look` at `path` found (the path is not looked at
// again): "The file cannot be read ({reason}): {path}" when it (or a folder on its way) may not
// be opened, "Is a folder, not a file: {path}" and "Not a regular file: {path}" as above, "The
// file is empty (0 bytes): {path}", and the share's silence (share_silent_error) for a look that
// was not answered. Each is an Io error with that text ("I/O error: " before it); all but the
// empty file keep a system error: the one met, EISDIR for a folder, ENODEV for any other
// non-file, ETIMEDOUT for the share. A look that found nothing passes: the caller's own open
// then fails with its own error.
tl::expected<void, media_io::MediaIoError> require_readable_look(const FileLook& look,
                                                                 const std::filesystem::path& path);

// What fstat(2) finds of the open descriptor `fd`: whether it is a regular file, or the
// system error.
tl::expected<bool, int> is_regular_descriptor(int fd);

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

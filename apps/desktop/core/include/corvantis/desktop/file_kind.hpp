#pragma once

// Checks for paths the page hands over: only regular files are ever opened, so a FIFO,
// a device or a folder can neither block a worker nor be read as audio.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace corvantis::desktop {

// Paths in the failure texts are shown as text (bytes that are not UTF-8 replaced).
//
// Fails with "Not a regular file: {path}" when the path (links followed) names anything
// but a regular file. A path that cannot be examined at all passes: the caller's own
// open then fails with its own error.
tl::expected<void, std::string> require_regular_file(const std::filesystem::path& path);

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

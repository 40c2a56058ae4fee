#pragma once

// What kind of file system holds a file, as far as the engine's keeping of files cares: whether
// a file's state tells its changes, and whether a lock taken on it is seen by every machine
// that reaches it.

#include <filesystem>
#include <optional>

namespace corvantis::media_io {

enum class FileSystemKind {
  // A local file system: its status-change time follows every write and its locks are seen
  // by every process that reaches it.
  Local,
  // A local file system whose status-change time does not follow every write (FAT and exFAT
  // keep a creation time there).
  WithoutChangeTime,
  // A file system that other machines reach too (NFS, SMB/CIFS and the like), or one in
  // user space that reports whatever it likes and may be either: its locks may be local to
  // one machine, and the state it reports may be stale.
  Shared,
};

// The kind of the file system whose statfs type (`f_type`) is `type`.
FileSystemKind file_system_kind_of_type(unsigned long type);

// The kind of the file system holding `path`; none when it cannot be asked.
std::optional<FileSystemKind> file_system_kind(const std::filesystem::path& path);

}  // namespace corvantis::media_io

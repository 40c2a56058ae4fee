#pragma once

// Rows of the stores of file facts: a file's content fingerprint, or what a probe of it
// found, with the identity and state of the file when they were read, so an unchanged file
// need not be read again.

#include <compare>
#include <cstdint>
#include <string>

namespace corvantis::cache {

struct FileFingerprintRow {
  std::string path;  // the path as it was opened, byte for byte
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t file_size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since 1970-01-01 00:00:00 UTC
  std::int64_t ctime_ns = 0;  // the status-change time, likewise
  std::string fingerprint;
  std::int64_t recorded_at_utc = 0;

  bool operator==(const FileFingerprintRow&) const = default;
};

// A probe's record of the file (a source file's JSON object) in place of the fingerprint,
// with the version of the probe that found it.
struct FileProbeRow {
  std::string path;  // the path as it was opened, byte for byte
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t file_size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::string source_json;
  std::int64_t recorded_at_utc = 0;
  std::int64_t probe_version = 0;  // 0 for the rows stored before versions were kept

  bool operator==(const FileProbeRow&) const = default;
};

// A file that has a stored fingerprint or probe: its path and the device it was on.
struct StoredFile {
  std::string path;  // byte for byte
  std::uint64_t device = 0;

  bool operator==(const StoredFile&) const = default;
  auto operator<=>(const StoredFile&) const = default;
};

}  // namespace corvantis::cache

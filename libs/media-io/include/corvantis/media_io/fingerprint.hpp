#pragma once

// The SHA-256 file fingerprint, and the state of the file it was computed from.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace corvantis::media_io {

// The identity and state of a file as the file system reports it. The status-change time
// moves on every write and on every change of the file's metadata, and no call sets it
// back; times are nanoseconds since 1970-01-01 00:00:00 UTC.
struct FileState {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size_bytes = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileState&) const = default;
};

// A fingerprint with the state of the file whose content it digests.
struct FileFingerprint {
  std::string fingerprint;
  FileState state;
};

// Where a probe gets a file's fingerprint from: by default the file is hashed; a caller
// that keeps the fingerprints of unchanged files passes its own.
using FingerprintSource =
    std::function<tl::expected<FileFingerprint, std::error_code>(const std::filesystem::path&)>;

// The state of the file at `path` (links followed), or the system error.
tl::expected<FileState, std::error_code> read_file_state(const std::filesystem::path& path);

// The file fingerprint: the SHA-256 digest of the whole file content as 64 lower-case
// hexadecimal characters. Reads the file in 65,536-byte pieces; a file that cannot be
// opened or read to its end (a folder included) gives the system error and no text.
tl::expected<std::string, std::error_code> sha256_file_fingerprint(
    const std::filesystem::path& path);

// The fingerprint with the state of the opened file, taken before its first byte is read.
tl::expected<FileFingerprint, std::error_code> fingerprint_file(const std::filesystem::path& path);

// True for 64 lower-case hexadecimal characters.
bool is_fingerprint_text(std::string_view text);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace corvantis::media_io

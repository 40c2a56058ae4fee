#pragma once

// The SHA-256 file fingerprint.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace corvantis::media_io {

// The file fingerprint: the SHA-256 digest of the whole file content as 64 lower-case
// hexadecimal characters. Reads the file in 65,536-byte pieces; a file that cannot be
// opened or read to its end (a folder included) gives the system error and no text.
tl::expected<std::string, std::error_code> sha256_file_fingerprint(
    const std::filesystem::path& path);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace corvantis::media_io

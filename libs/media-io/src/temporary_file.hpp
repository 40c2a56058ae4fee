#pragma once

// Private to the media module: the temporary file of a rewrite (a WAV's chunk copy, an M4A's
// metadata copy), created exclusively beside the file it is to replace and removed unless it
// took that file's place.

#include <filesystem>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "posix_fd.hpp"

namespace corvantis::media_io::detail {

class TemporaryFile {
 public:
  // Created exclusively at `path` (it never replaces a file), with mode 0666 less the umask
  // like any new file, open for writing.
  static tl::expected<TemporaryFile, std::error_code> create(std::filesystem::path path);

  // Created as by `create` in the folder of `destination` ("." without one), named `prefix`, 6
  // random letters and digits, `suffix`; a name already taken is never reused.
  static tl::expected<TemporaryFile, std::error_code> create_beside(
      const std::filesystem::path& destination, std::string_view prefix, std::string_view suffix);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  int fd() const { return fd_.get(); }

  // Closes the file, reporting what the close reports.
  std::error_code close() { return fd_.close_checked(); }

  // Closes the file (if it is open) and renames it onto `target`, replacing it; from then on
  // the file is the target's. On failure it stays this owner's, and goes with it.
  std::error_code rename_onto(const std::filesystem::path& target);

 private:
  TemporaryFile(std::filesystem::path path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
  bool owned_ = true;
};

}  // namespace corvantis::media_io::detail

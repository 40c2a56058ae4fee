#pragma once

// The temporary output file of one processing call and the commit that turns it into
// the destination without ever replacing an existing file.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace corvantis::processor::detail {

// A file created exclusively in a folder and removed when the owner goes out of scope
// unless it was committed. Created with mode 0666 less the umask, like any new file.
class TemporaryOutput {
 public:
  // Creates `folder` / (prefix + 6 random letters and digits + suffix); a name that is
  // already taken is never reused. The handle is closed at once.
  static tl::expected<TemporaryOutput, std::error_code> create(const std::filesystem::path& folder,
                                                               std::string_view prefix,
                                                               std::string_view suffix);

  TemporaryOutput(TemporaryOutput&& other) noexcept;
  TemporaryOutput& operator=(TemporaryOutput&&) = delete;
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  ~TemporaryOutput();

  const std::filesystem::path& path() const { return path_; }

  // Moves the file to `destination` without replacing anything there. On success the
  // file belongs to the destination; on failure it is removed at once and the error
  // is returned (file_exists when the destination exists).
  std::error_code commit(const std::filesystem::path& destination);

 private:
  explicit TemporaryOutput(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;
  bool owned_ = true;
};

// Renames `from` to `to`, failing with file_exists instead of replacing `to`. Where the
// file system cannot rename without replacing, the file is linked at `to` and then
// unlinked at `from`, which gives the same guarantee.
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// The fallback of rename_no_replace on its own: link at `to` (never replacing), then
// unlink `from`; when the unlink fails the new link is taken back.
std::error_code link_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvantis::processor::detail

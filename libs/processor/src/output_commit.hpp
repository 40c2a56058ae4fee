#pragma once

// The temporary output file of one processing call and the commit that turns it into
// the destination without ever replacing an existing file.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace corvantis::processor::detail {

// A file created exclusively in a folder and removed when the owner goes out of scope
// unless it was committed. Created with mode 0666 less the umask, like any new file.
//
// While it lives, the owner holds the folder open with two locks on it, taken before the file
// exists and let go after it is gone: a shared flock, when no other program holds the folder
// exclusively, and always an open-file-description read lock (fcntl), which no flock holds
// up. A process that ends without cleaning up (a crash, SIGKILL) loses its locks with it,
// which is how a later creation in the same folder knows that the engine's temporaries there
// have no owner left. The locks are on the folder, not on the file: steps that rewrite the
// file put a new one in its place, and their own temporaries beside it have names the owner
// does not know. On a file system that other machines reach, a lock may be seen on one
// machine only: there nothing is ever swept, and no lock is taken.
class TemporaryOutput {
 public:
  // When no one holds `folder` (no temporary output of any live process is there), first
  // removes the engine's temporaries it holds: leftovers of processes that are gone. Then
  // creates `folder` / (prefix + 6 random letters and digits + suffix); a name that is
  // already taken is never reused. Writers open the file by its path. Never waits for another
  // program's lock on the folder. A raised `cancel` fails it with operation_canceled before
  // anything is created.
  static tl::expected<TemporaryOutput, std::error_code> create(
      const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
      const std::atomic<bool>* cancel = nullptr);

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
  TemporaryOutput(std::filesystem::path path, int folder_fd)
      : path_(std::move(path)), folder_fd_(folder_fd) {}
  void remove();
  void release_folder();

  std::filesystem::path path_;
  int folder_fd_ = -1;  // the folder, held while the file lives
  bool owned_ = true;
};

// Whether `name` has the form of the engine's temporary outputs: ".corvantis.tmp.", 8
// lower-case hexadecimal digits of the source's digest, ".", 6 letters or digits, ".", and
// an extension without dots. The temporaries of the metadata rewrites made on such an output
// have it too: such a name followed by ".meta.tmp" (a WAV's chunk copy), and ".mp4meta.tmp.",
// 6 letters or digits, ".", and an extension without dots (an M4A's metadata copy).
bool is_engine_temporary_name(std::string_view name);

// When no one holds `folder`, removes its regular files whose names have the engine's
// temporary form: what processes that ended without cleaning up left behind. Links,
// folders and every other name are left alone, and so is everything while a temporary
// output of a live process is in the folder (whether or not it holds the folder's flock),
// and on a file system other machines reach.
void remove_stale_temporaries(const std::filesystem::path& folder);

// Renames `from` to `to`, failing with file_exists instead of replacing `to`. Where the
// file system cannot rename without replacing, the file is linked at `to` and then
// unlinked at `from`, which gives the same guarantee.
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// The fallback of rename_no_replace on its own: link at `to` (never replacing), then
// unlink `from`; when the unlink fails the new link is taken back.
std::error_code link_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvantis::processor::detail

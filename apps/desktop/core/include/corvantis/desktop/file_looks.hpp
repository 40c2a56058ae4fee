#pragma once

// The one way the jobs that take paths from the page or from the library's store (the restore,
// the probe, the import, the sweep of temporaries) look at them. A look walks the path as the
// kernel would (links, "..", the mounts it enters), and a mount of another machine on its way
// is asked first, with a bound, whether it answers at all (reachable_mounts.hpp): a share whose
// server has gone blocks every look at a path on it without end, and such a path is then not
// looked at. What the walk found at the end of the path serves as the look.
//
// The jobs include no system header for looks: what they need of a file is in FileLook, and
// no_plain_looks.hpp makes a plain look a compile error in their sources.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "corvantis/media_io/fingerprint.hpp"

namespace corvantis::desktop {

class ReachableMounts;

// What a look at a path found (links followed).
struct FileLook {
  enum class Kind {
    Found,       // something is at the path
    Missing,     // the path names nothing (ENOENT; ENOTDIR: a folder on its way is a file)
    Unreadable,  // the system refused the look (permission, a link loop, an I/O error...)
    Unanswered,  // the look would wait on a share that did not answer within the bound
  };
  Kind kind = Kind::Missing;
  bool regular_file = false;  // Found: a regular file
  bool folder = false;        // Found: a folder
  media_io::FileState state;  // Found: its device, inode, size and times
  std::string resolved;       // Found: the path with its links, "." and ".." resolved
  std::error_code error;      // Missing, Unreadable: the system's
  std::string share;          // Unanswered: where the share that did not answer is mounted

  bool found() const { return kind == Kind::Found; }
  // Found: the last modification in whole seconds since 1970, 0 for earlier.
  std::int64_t modified_seconds() const;
};

// The reason given for a file behind a share that did not answer, followed by its path.
inline constexpr std::string_view kShareSilentText =
    "The network share or disk that holds this file does not answer: ";

class FileLooks {
 public:
  // The mounts of this process, read now. The shares a look at one of `paths` would enter are
  // asked at once, all together.
  explicit FileLooks(const std::vector<std::string>& paths = {});
  // Looks through `reachable` (a table and asks of a test's own).
  explicit FileLooks(std::unique_ptr<const ReachableMounts> reachable);
  FileLooks(FileLooks&&) noexcept;
  FileLooks& operator=(FileLooks&&) noexcept;
  ~FileLooks();

  // The look at `path`; a share on its way that nobody has asked about is asked now, within the
  // bound. Safe to call from several threads.
  FileLook look(const std::string& path) const;
  // The look at `path` made now, not the one the walks ahead made (to see whether a file held
  // still while it was read).
  FileLook look_again(const std::string& path) const;
  // look_again for each of `paths`, in their order: the folders they share are walked once, and
  // the shares on their ways asked all at once.
  std::vector<FileLook> look_each(const std::vector<std::string>& paths) const;

  // The look at the entry `path` names itself: as look(), and also Found for a link that leads
  // nowhere or round in a loop (neither a regular file nor a folder then), as lstat(2) finds it.
  FileLook entry_look(const std::string& path) const;
  // The folder `path`, made with the folders above it that are missing when the look at it finds
  // nothing, in the last folder on its way that answered; the look at it afterwards (a share
  // that does not answer is not written to: its look comes back as it is). `error` is the
  // system's when the folders could not be made.
  FileLook make_folder(const std::string& path) const;

  // The names in the folder `folder` (a look that found a folder), in byte order, "." and ".."
  // left out, as far as the listing could be read; empty for any other look.
  static std::vector<std::string> entries(const FileLook& folder);

 private:
  std::unique_ptr<const ReachableMounts> reachable_;
};

}  // namespace corvantis::desktop

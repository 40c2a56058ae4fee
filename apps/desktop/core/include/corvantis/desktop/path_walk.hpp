#pragma once

// Where a look at a path goes, found without a look that could wait on a share that does not
// answer. The path is walked a component at a time, as the kernel walks it: from the working
// folder when it is relative, ".." to the folder above the one reached, each link read (never
// followed) and its target walked in its place, and each mount entered where the kernel enters
// it (a mount covered by a later mount of a folder above it is not). Before a component is
// looked at, the mount entered there is judged: the walk goes on only into a mount that may be
// looked at. A folder a stored path holds, as written, is walked once for all the paths in it.

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "corvantis/desktop/mount_table.hpp"

namespace corvantis::desktop {

// Whether a look may pass into a mount.
enum class Passage {
  Open,     // it stays local, or it answered
  Closed,   // it did not answer
  Unknown,  // not asked yet
};

struct WalkEnd {
  enum class Kind {
    Answers,  // a look at the path ends at once, whether or not it names a file
    Closed,   // a look at the path would wait on `mount`, which did not answer
    Unknown,  // the walk stopped before `mount`, not asked yet
  };
  Kind kind = Kind::Answers;
  const Mount* mount = nullptr;  // of the table the walker was given
  // For Answers: what the walk's own look found at the end of the path's links, as stat(2)
  // tells it for the path; none when it found nothing there.
  std::optional<struct stat> found;
  // For Answers without `found`: the error stat(2) gives for the path (ENOENT, ENOTDIR,
  // EACCES, ELOOP...).
  int error = 0;
  // For Answers with `found`: the path with its links, "." and ".." resolved, as realpath(3)
  // gives it.
  std::string resolved;
};

class PathWalker {
 public:
  using Judge = std::function<Passage(const Mount&)>;

  // `mounts` outlives the walker. A relative path is taken from the working folder as it is at
  // the walker's first relative path.
  PathWalker(const MountTable& mounts, Judge judge);

  WalkEnd walk(const std::string& path);
  // Forgets the folders walked, for a judge whose answers have changed.
  void forget() { folders_.clear(); }

 private:
  // Where a walk stands: a folder reached, without links ("" for "/"), the mount that holds
  // it, with what the look at it found, or its end.
  struct Place {
    std::string at;
    const Mount* mount = nullptr;
    std::optional<struct stat> found;
    std::optional<WalkEnd> end;
  };
  static Place ended(WalkEnd::Kind kind, const Mount* mount);
  static Place failed(int error);
  // Where a walk of the folder `written` ("" for "/") stands, as walked before or now.
  Place folder(const std::string& written);
  Place root() const;
  Place enter(const std::string& at, const Mount* from) const;
  Place up(Place place) const;
  Place step(Place place, const std::string& name, int& links) const;

  const MountTable& mounts_;
  Judge judge_;
  bool working_folder_read_ = false;
  std::optional<std::string> working_folder_;
  std::unordered_map<std::string, Place> folders_;  // by the folder as the paths write it
};

}  // namespace corvantis::desktop

#pragma once

// The upkeep of the stored fingerprints and probes: the rows of files that are gone are
// removed, so the stores do not grow with every file the library ever held. It runs in the
// background once the saved library has been restored, never before a reply, and it waits on
// no disk that might not answer: a file is looked at only on a file system that stays local
// (mount_table.hpp), and only as far as that file system reaches.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/mount_table.hpp"

namespace corvantis::desktop {

enum class StoredFileLook {
  There,    // the path names a file
  Gone,     // the path names nothing on the file system the file was on
  Unknown,  // not looked at, or no clear answer: the rows stay
};

// Looks at stored files, as the kernel's list of mounts read once tells where each lies.
class StoredFileLooker {
 public:
  explicit StoredFileLooker(MountTable mounts = MountTable::read());
  StoredFileLooker(const StoredFileLooker&) = delete;
  StoredFileLooker& operator=(const StoredFileLooker&) = delete;
  ~StoredFileLooker();

  // Gone only when the path is absolute without "..", every mount it leads through stays
  // local, the mount that holds it is on the device the file was on, and the path, resolved
  // from that mount without leaving it, names nothing. Unknown otherwise: a link on the way
  // with an absolute target is not followed either.
  StoredFileLook look(const cache::StoredFile& file);

 private:
  struct Root {
    int fd = -1;  // the mount's root, opened only to resolve paths from; -1 when not used
    std::uint64_t device = 0;
  };
  const Root& root_of(const Mount& mount);

  MountTable mounts_;
  std::map<std::string, Root> roots_;  // by mount point
};

struct PruneOptions {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Look = std::function<StoredFileLook(const cache::StoredFile&)>;

  // The longest one run looks at files; the rest wait for the next run, which starts at
  // another place in the list.
  std::chrono::milliseconds budget{2000};
  std::function<bool()> stop;  // asked before each file; true ends the run
  Clock now;                   // the steady clock when empty
  Look look;                   // a StoredFileLooker's when empty
};

struct PruneOutcome {
  std::size_t looked = 0;
  std::size_t removed = 0;  // paths whose rows were removed
};

// Removes the stored rows of the files found gone, looking at the stored files in turn from a
// random place in their list until each was looked at, the budget is spent or `stop` says so.
// A failure of the store ends the run; the rows are only a speed measure.
PruneOutcome prune_stored_rows_of_gone_files(const cache::CacheDb& cache,
                                             PruneOptions options = {});

}  // namespace corvantis::desktop

#pragma once

// Whether the regular files a look found may be opened for reading now, for many files at once.
// The share that holds a file answered the look, but may stop answering before the open: the
// opens run on a thread of their own, one after another, and whoever waits gives up on an open
// that has not returned within the shares' bound. The file it hung on, and every later one on
// the same device, are then answered as not answering; the others are opened on a fresh thread.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/reachable_mounts.hpp"

namespace corvantis::desktop {

struct OpenCheck {
  enum class Kind {
    NotAsked,    // the look found no regular file
    Opened,      // it may be read
    Refused,     // the open failed with `error` (ENOENT and ENOTDIR: gone since the look)
    Unanswered,  // the open did not return within the bound
  };
  Kind kind = Kind::NotAsked;
  int error = 0;
};

// Opens `resolved` for reading and closes it again: 0, or the system error.
using OpenForReading = std::function<int(const std::string& resolved)>;

// For each of `looks`, in order, what opening the regular file it found gave. `open` is the
// system's open when empty (tests give one that hangs).
std::vector<OpenCheck> check_opens(const std::vector<FileLook>& looks,
                                   std::chrono::milliseconds bound = ReachableMounts::kAnswerBound,
                                   OpenForReading open = {});

}  // namespace corvantis::desktop

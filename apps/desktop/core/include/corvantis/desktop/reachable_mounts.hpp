#pragma once

// Which mounts of other machines (network shares, file systems in user space, automount
// points) answer at all, asked before a job looks at many paths on them: a share whose server
// has gone blocks every look at a path on it without end, so its paths are then not looked at.
// A path reaches a share as written or through its links and ".." (path_walk.hpp): every share
// a look at one of the paths would enter is asked, on a thread of its own, and one that has not
// answered within the bound counts as unreachable. A share is asked by one look at a time,
// whichever job wants to know: a job that comes while a look is under way waits for that look
// rather than starting another, so the threads of shares that hang stay one per share. What the
// walks found on the way serves as the look at each path.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corvantis/desktop/mount_table.hpp"

namespace corvantis::desktop {

// The looks at shares under way, shared by the jobs that ask. Copies share one record.
class ShareAsks {
 public:
  // Asks a mount point whether it answers: a look at it that returns once it has.
  using Ask = std::function<void(const std::string& point)>;

  // One look at one share: started once, answered when the look returned.
  class Look {
   public:
    std::chrono::steady_clock::time_point started() const { return started_; }
    // Waits until the look has returned or `deadline` has come; true when it returned.
    bool answered_by(std::chrono::steady_clock::time_point deadline) const;

   private:
    friend class ShareAsks;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool answered_ = false;  // guarded by `mutex_`
  };

  ShareAsks();
  // The process's own, which every restore shares.
  static ShareAsks process();

  // The look at `mount` under way, or one started now with `ask` on a thread of its own
  // (which ends when the look returns). A look that could not be started never answers.
  std::shared_ptr<const Look> look(const Mount& mount, const Ask& ask);
  // How many looks are under way.
  std::size_t under_way() const;

 private:
  struct Record;
  std::shared_ptr<Record> record_;
};

class ReachableMounts {
 public:
  using Ask = ShareAsks::Ask;

  static constexpr std::chrono::milliseconds kAnswerBound{3000};

  // Asks every mount that does not stay local (stays_local) and that a look at one of `paths`
  // would enter, all at once, and waits at most `bound` from the start of each look for its
  // answer; a share that a look at an answering share's link leads to is asked after it. `ask`
  // is the stat of the point when empty.
  ReachableMounts(const std::vector<std::string>& paths, const MountTable& mounts,
                  std::chrono::milliseconds bound = kAnswerBound, Ask ask = {},
                  ShareAsks asks = ShareAsks::process());

  // For one of the paths it was given: false when a look at it would enter a share that did
  // not answer. For another path: false when it leads, as written, through such a share.
  // True otherwise. Safe to call from several threads.
  bool reachable(const std::string& path) const;
  // For one of the paths it was given, what the walk to it found at the end of its links (its
  // metadata as stat(2) gives it for the path), so that the path need not be looked at again;
  // none when the walk found nothing there or did not look. Safe from several threads.
  const struct stat* found(const std::string& path) const;

 private:
  std::unordered_set<std::string> unreachable_;         // of the paths given
  std::unordered_map<std::string, struct stat> found_;  // of the paths given
  std::vector<std::vector<std::string>> unanswered_;    // the points of the shares, as components
};

}  // namespace corvantis::desktop

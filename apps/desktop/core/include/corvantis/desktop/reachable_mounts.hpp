#pragma once

// Which mounts of other machines (network shares, file systems in user space, automount
// points) answer at all, asked before a job looks at many paths on them: a share whose server
// has gone blocks every look at a path on it without end, so its paths are then not looked at.
// A path reaches a share as written or through its links and ".." (path_walk.hpp): every share
// a look at one of the paths would enter is asked, on a thread of its own, and one that has not
// answered within the bound counts as unreachable; a path met later is walked the same way, and
// a share on its way that nobody has asked about is asked then, with the same bound. A share is
// asked by one look at a time, whichever job wants to know: a job that comes while a look is
// under way waits for that look rather than starting another, so the threads of shares that
// hang stay one per share. What the walks found on the way serves as the look at each path.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvantis/desktop/mount_table.hpp"
#include "corvantis/desktop/path_walk.hpp"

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
  ReachableMounts(const std::vector<std::string>& paths, MountTable mounts,
                  std::chrono::milliseconds bound = kAnswerBound, Ask ask = {},
                  ShareAsks asks = ShareAsks::process());
  ReachableMounts(const ReachableMounts&) = delete;
  ReachableMounts& operator=(const ReachableMounts&) = delete;

  enum class Afresh { No, Yes };
  // Where a look at `path` ends (never Unknown): for one of the paths given, as the walk to it
  // found it (unless `afresh`); for another, walked now, a share on its way that nobody has
  // asked about asked now, with the same bound. Safe to call from several threads.
  WalkEnd look(const std::string& path, Afresh afresh = Afresh::No) const;
  // look(path, Afresh::Yes) for each of `paths`, in their order, the folders they share walked
  // once and their shares asked all at once.
  std::vector<WalkEnd> look_each(const std::vector<std::string>& paths) const;
  // False when a look at `path` would enter a share that did not answer.
  bool reachable(const std::string& path) const { return look(path).kind != WalkEnd::Kind::Closed; }

 private:
  Passage passage(const Mount& mount) const;
  // Asks the shares all at once and waits for each answer as far as the bound allows.
  void ask_shares(const std::vector<const Mount*>& shares) const;

  MountTable mounts_;
  std::chrono::milliseconds bound_;
  Ask ask_;
  mutable ShareAsks asks_;
  mutable std::mutex mutex_;
  mutable std::map<const Mount*, Passage> asked_;    // guarded by `mutex_`
  std::unordered_map<std::string, WalkEnd> walked_;  // of the paths given
};

}  // namespace corvantis::desktop

#pragma once

// Which mounts of other machines (network shares, file systems in user space, automount
// points) answer at all, asked once before a job looks at many paths on them: a share whose
// server has gone blocks every look at a path on it without end, so its paths are then not
// looked at. Each such mount is asked once, on a thread of its own; one that has not answered
// within the bound counts as unreachable, and its thread is let go (it ends when the share
// answers, or with the program).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "corvantis/desktop/mount_table.hpp"

namespace corvantis::desktop {

class ReachableMounts {
 public:
  // Asks a mount point whether it answers; the stat of it when empty.
  using Ask = std::function<void(const std::string& point)>;

  static constexpr std::chrono::milliseconds kAnswerBound{3000};

  // Asks, all at once, every mount that does not stay local (stays_local) and that one of
  // `paths` (absolute) leads through, and waits at most `bound` for their answers.
  ReachableMounts(const std::vector<std::string>& paths, const MountTable& mounts,
                  std::chrono::milliseconds bound = kAnswerBound, Ask ask = {});

  // False when `path` leads through a mount that did not answer; true otherwise (for a path
  // that no mount of the table places too). Safe to call from several threads.
  bool reachable(const std::string& path) const;

 private:
  struct Remote {
    std::vector<std::string> components;  // of its point
    std::string point;
  };
  std::vector<Remote> unanswered_;
};

}  // namespace corvantis::desktop

/*
 * Decides which shares on the way to each path answer within a time bound. Paths are walked with
 * PathWalker. A walk that reaches a share with no verdict yet stops, and all such shares are asked
 * at once. Each ask is a detached thread that shares one record per process through ShareAsks, so
 * concurrent callers wait on the same ask. A share that answers in time is Open; otherwise it is
 * Closed. The stopped walks then go on. The walks of the constructor's paths are kept for look.
 */
#include "corvantis/desktop/reachable_mounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

namespace corvantis::desktop {
namespace {

// The default ask: its result is ignored, and only whether it returns in time matters.
void stat_point(const std::string& point) {
  struct stat info {};
  ::stat(point.c_str(), &info);
}

}  // namespace

struct ShareAsks::Record {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Look>> under_way;  // by device and point; guarded
};

// Returns true once the asking thread has marked the look answered, or false when the deadline
// passes first.
bool ShareAsks::Look::answered_by(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return answered_; });
}

ShareAsks::ShareAsks() : record_(std::make_shared<Record>()) {}

// Copies share record_, so every caller of process() sees the same asks under way.
ShareAsks ShareAsks::process() {
  static const ShareAsks asks;
  return asks;
}

std::shared_ptr<const ShareAsks::Look> ShareAsks::look(const Mount& mount, const Ask& ask) {
  // A share mounted again on its point is another share.
  std::string key =
      std::to_string(mount.major) + ":" + std::to_string(mount.minor) + " " + mount.point;
  const std::lock_guard lock(record_->mutex);
  // A share already being asked is not asked again; the caller waits on the same look.
  if (const auto found = record_->under_way.find(key); found != record_->under_way.end()) {
    return found->second;
  }
  auto look = std::make_shared<Look>();
  try {
    // The thread holds what it uses: it may outlive every job that waited for it.
    std::thread([record = record_, key, look, ask, point = mount.point] {
      ask(point);
      {
        const std::lock_guard under_way_lock(record->mutex);
        const auto found = record->under_way.find(key);
        // The entry is erased only if it is still this look, so a newer look entered under the key
        // is left alone.
        if (found != record->under_way.end() && found->second == look) {
          record->under_way.erase(found);
        }
      }
      {
        const std::lock_guard answer_lock(look->mutex_);
        look->answered_ = true;
      }
      look->changed_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread runs for this look, so it is never answered: a wait on it runs to its deadline,
    // and the share is judged Closed.
    return look;
  }
  // The caller still holds the mutex here, so the thread cannot search for the key before it is
  // entered.
  record_->under_way.emplace(std::move(key), look);
  return look;
}

std::size_t ShareAsks::under_way() const {
  const std::lock_guard lock(record_->mutex);
  return record_->under_way.size();
}

ReachableMounts::ReachableMounts(const std::vector<std::string>& paths, MountTable mounts,
                                 std::chrono::milliseconds bound, Ask ask, ShareAsks asks)
    : mounts_(std::move(mounts)),
      bound_(bound),
      ask_(ask ? std::move(ask) : Ask(stat_point)),
      asks_(std::move(asks)) {
  // All paths are walked together, so each share on their ways is asked only once.
  std::vector<WalkEnd> ends = look_each(paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    walked_.insert_or_assign(paths[i], std::move(ends[i]));
  }
}

std::vector<WalkEnd> ReachableMounts::look_each(const std::vector<std::string>& paths) const {
  std::vector<WalkEnd> ends(paths.size());
  PathWalker walker(mounts_, [this](const Mount& mount) { return passage(mount); });
  std::vector<std::size_t> open(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) open[i] = i;
  // Each round asks, all at once, the shares the walks stopped before; the walks that stopped
  // go on in the next round. A walk stops once per share at most.
  while (!open.empty()) {
    std::vector<std::size_t> stopped;
    std::vector<const Mount*> shares;
    for (const std::size_t i : open) {
      ends[i] = walker.walk(paths[i]);
      // Unknown means the walk stopped at a share that has no passage yet; ends[i].mount is that
      // share.
      if (ends[i].kind != WalkEnd::Kind::Unknown) continue;
      stopped.push_back(i);
      if (std::find(shares.begin(), shares.end(), ends[i].mount) == shares.end()) {
        shares.push_back(ends[i].mount);
      }
    }
    ask_shares(shares);
    walker.forget();
    open = std::move(stopped);
  }
  return ends;
}

// Local mounts always pass. Verdicts are keyed by the Mount's address, so they hold only for
// mounts of mounts_.
Passage ReachableMounts::passage(const Mount& mount) const {
  if (mount.local) return Passage::Open;
  const std::lock_guard lock(mutex_);
  const auto known = asked_.find(&mount);
  return known == asked_.end() ? Passage::Unknown : known->second;
}

void ReachableMounts::ask_shares(const std::vector<const Mount*>& shares) const {
  std::vector<std::shared_ptr<const ShareAsks::Look>> looks;
  for (const Mount* share : shares) looks.push_back(asks_.look(*share, ask_));
  for (std::size_t i = 0; i < shares.size(); ++i) {
    // The wait runs up to bound after the look started, so joining an older ask waits less. With a
    // 500 ms bound and an ask begun 200 ms ago, the wait is at most 300 ms.
    const bool answered = looks[i]->answered_by(looks[i]->started() + bound_);
    const std::lock_guard lock(mutex_);
    asked_.insert_or_assign(shares[i], answered ? Passage::Open : Passage::Closed);
  }
}

// With Afresh::No, a path the constructor walked is answered from that walk. Otherwise the path is
// walked now, and shares already judged in asked_ are not asked again.
WalkEnd ReachableMounts::look(const std::string& path, Afresh afresh) const {
  if (afresh == Afresh::No) {
    if (const auto known = walked_.find(path); known != walked_.end()) return known->second;
  }
  return std::move(look_each({path}).front());
}

}  // namespace corvantis::desktop

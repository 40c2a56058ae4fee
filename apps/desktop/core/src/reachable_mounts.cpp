#include "corvantis/desktop/reachable_mounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

namespace corvantis::desktop {
namespace {

void stat_point(const std::string& point) {
  struct stat info {};
  ::stat(point.c_str(), &info);
}

}  // namespace

struct ShareAsks::Record {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Look>> under_way;  // by device and point; guarded
};

bool ShareAsks::Look::answered_by(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return answered_; });
}

ShareAsks::ShareAsks() : record_(std::make_shared<Record>()) {}

ShareAsks ShareAsks::process() {
  static const ShareAsks asks;
  return asks;
}

std::shared_ptr<const ShareAsks::Look> ShareAsks::look(const Mount& mount, const Ask& ask) {
  // A share mounted again on its point is another share.
  std::string key =
      std::to_string(mount.major) + ":" + std::to_string(mount.minor) + " " + mount.point;
  const std::lock_guard lock(record_->mutex);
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
    return look;
  }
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
  PathWalker walker(mounts_, [this](const Mount& mount) { return passage(mount); });
  std::vector<const std::string*> open;
  for (const std::string& path : paths) open.push_back(&path);
  // Each round asks, all at once, the shares the walks stopped before; the walks that stopped
  // go on in the next round. A walk stops once per share at most.
  while (!open.empty()) {
    std::vector<const std::string*> stopped;
    std::vector<const Mount*> shares;
    for (const std::string* path : open) {
      WalkEnd end = walker.walk(*path);
      if (end.kind != WalkEnd::Kind::Unknown) {
        walked_.insert_or_assign(*path, std::move(end));
        continue;
      }
      stopped.push_back(path);
      if (std::find(shares.begin(), shares.end(), end.mount) == shares.end()) {
        shares.push_back(end.mount);
      }
    }
    ask_shares(shares);
    walker.forget();
    open = std::move(stopped);
  }
}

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
    const bool answered = looks[i]->answered_by(looks[i]->started() + bound_);
    const std::lock_guard lock(mutex_);
    asked_.insert_or_assign(shares[i], answered ? Passage::Open : Passage::Closed);
  }
}

WalkEnd ReachableMounts::look(const std::string& path, Afresh afresh) const {
  if (afresh == Afresh::No) {
    if (const auto known = walked_.find(path); known != walked_.end()) return known->second;
  }
  // Each round asks the share the walk stopped before: at most once per share.
  for (;;) {
    PathWalker walker(mounts_, [this](const Mount& mount) { return passage(mount); });
    WalkEnd end = walker.walk(path);
    if (end.kind != WalkEnd::Kind::Unknown) return end;
    ask_shares({end.mount});
  }
}

}  // namespace corvantis::desktop

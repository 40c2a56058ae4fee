#include "corvantis/desktop/reachable_mounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "corvantis/desktop/path_walk.hpp"

namespace corvantis::desktop {
namespace {

const std::vector<std::string> kNoComponents;

void stat_point(const std::string& point) {
  struct stat info {};
  ::stat(point.c_str(), &info);
}

bool leads(const std::vector<std::string>& point, const std::vector<std::string>& path) {
  return point.size() <= path.size() && std::equal(point.begin(), point.end(), path.begin());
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

ReachableMounts::ReachableMounts(const std::vector<std::string>& paths, const MountTable& mounts,
                                 std::chrono::milliseconds bound, Ask ask, ShareAsks asks) {
  // Without a share in the table no look can wait on one.
  if (std::all_of(mounts.mounts().begin(), mounts.mounts().end(),
                  [](const Mount& mount) { return mount.local; })) {
    return;
  }
  if (!ask) ask = stat_point;
  std::map<const Mount*, Passage> asked;
  PathWalker walker(mounts, [&asked](const Mount& mount) {
    if (mount.local) return Passage::Open;
    const auto known = asked.find(&mount);
    return known == asked.end() ? Passage::Unknown : known->second;
  });
  std::vector<const std::string*> open;
  for (const std::string& path : paths) open.push_back(&path);
  // Each round asks, all at once, the shares the walks stopped before; the walks that stopped
  // go on in the next round. A walk stops once per share at most.
  while (!open.empty()) {
    std::vector<const std::string*> stopped;
    std::map<const Mount*, std::shared_ptr<const ShareAsks::Look>> looks;
    for (const std::string* path : open) {
      const WalkEnd end = walker.walk(*path);
      if (end.kind == WalkEnd::Kind::Closed) unreachable_.insert(*path);
      if (end.found) found_.emplace(*path, *end.found);
      if (end.kind != WalkEnd::Kind::Unknown) continue;
      stopped.push_back(path);
      if (!looks.contains(end.mount)) looks.emplace(end.mount, asks.look(*end.mount, ask));
    }
    for (const auto& [mount, look] : looks) {
      const bool answered = look->answered_by(look->started() + bound);
      asked[mount] = answered ? Passage::Open : Passage::Closed;
      if (!answered) {
        unanswered_.push_back(absolute_components(mount->point).value_or(kNoComponents));
      }
    }
    walker.forget();
    open = std::move(stopped);
  }
}

const struct stat* ReachableMounts::found(const std::string& path) const {
  const auto known = found_.find(path);
  return known == found_.end() ? nullptr : &known->second;
}

bool ReachableMounts::reachable(const std::string& path) const {
  if (unanswered_.empty()) return true;
  if (unreachable_.contains(path)) return false;
  const auto components = absolute_components(path);
  if (!components) return true;
  return std::none_of(unanswered_.begin(), unanswered_.end(),
                      [&](const auto& point) { return leads(point, *components); });
}

}  // namespace corvantis::desktop

#include "corvantis/desktop/reachable_mounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace corvantis::desktop {
namespace {

void stat_point(const std::string& point) {
  struct stat info {};
  ::stat(point.c_str(), &info);
}

bool leads(const std::vector<std::string>& point, const std::vector<std::string>& path) {
  return point.size() <= path.size() && std::equal(point.begin(), point.end(), path.begin());
}

}  // namespace

ReachableMounts::ReachableMounts(const std::vector<std::string>& paths, const MountTable& mounts,
                                 std::chrono::milliseconds bound, Ask ask) {
  if (!ask) ask = stat_point;
  std::vector<Remote> remote;
  for (const Mount& mount : mounts.mounts()) {
    auto point = absolute_components(mount.point);
    if (!mount.local && point) remote.push_back({std::move(*point), mount.point});
  }
  if (remote.empty()) return;
  std::vector<bool> asked(remote.size(), false);
  std::vector<std::future<void>> answers(remote.size());
  for (const std::string& path : paths) {
    const auto components = absolute_components(path);
    if (!components) continue;
    for (std::size_t m = 0; m < remote.size(); ++m) {
      if (asked[m] || !leads(remote[m].components, *components)) continue;
      asked[m] = true;
      auto answered = std::make_shared<std::promise<void>>();
      answers[m] = answered->get_future();
      // Let go if it does not answer: it holds nothing but its own copies.
      std::thread([ask, point = remote[m].point, answered] {
        ask(point);
        answered->set_value();
      }).detach();
    }
  }
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (std::size_t m = 0; m < remote.size(); ++m) {
    if (asked[m] && answers[m].wait_until(give_up) != std::future_status::ready) {
      unanswered_.push_back(std::move(remote[m]));
    }
  }
}

bool ReachableMounts::reachable(const std::string& path) const {
  if (unanswered_.empty()) return true;
  const auto components = absolute_components(path);
  if (!components) return true;
  return std::none_of(unanswered_.begin(), unanswered_.end(),
                      [&](const Remote& mount) { return leads(mount.components, *components); });
}

}  // namespace corvantis::desktop

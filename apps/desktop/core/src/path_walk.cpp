#include "corvantis/desktop/path_walk.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>
#include <vector>

namespace corvantis::desktop {
namespace {

// Links the kernel follows in one look before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

// The path's components, empty ones dropped; "." and ".." kept.
std::vector<std::string> components_of(std::string_view path) {
  std::vector<std::string> components;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) components.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return components;
}

std::optional<std::string> link_target(const std::string& link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::optional<std::string> working_folder() {
  std::error_code error;
  const auto folder = std::filesystem::current_path(error);
  if (error || !folder.native().starts_with('/')) return std::nullopt;
  return folder.native();
}

}  // namespace

PathWalker::PathWalker(const MountTable& mounts, Judge judge)
    : mounts_(mounts), judge_(std::move(judge)), working_folder_(working_folder()) {}

WalkEnd PathWalker::walk(const std::string& path) {
  const bool relative = !path.starts_with('/');
  // Without a working folder the kernel still has one, which cannot be walked: as before any
  // walk, such a path counts as answering.
  if (relative && !working_folder_) return {};
  const std::vector<std::string> names =
      components_of(relative ? *working_folder_ + "/" + path : path);
  Place place = root();
  std::string written;  // the folder, as the path writes it
  for (std::size_t i = 0; i < names.size() && !place.end; ++i) {
    int links = 0;
    if (i + 1 == names.size()) {  // the file itself: one look at it
      place = step(std::move(place), names[i], links);
      break;
    }
    written += "/" + names[i];
    if (const auto known = folders_.find(written); known != folders_.end()) {
      place = known->second;
      continue;
    }
    place = step(std::move(place), names[i], links);
    folders_.emplace(written, place);
  }
  return place.end.value_or(WalkEnd{});
}

PathWalker::Place PathWalker::root() const {
  return enter("");
}

PathWalker::Place PathWalker::enter(const std::string& at) const {
  const Mount* mount = mounts_.mount_on(at.empty() ? "/" : at);
  if (mount == nullptr) return {at, std::nullopt};
  switch (judge_(*mount)) {
    case Passage::Open:
      return {at, std::nullopt};
    case Passage::Closed:
      return {{}, WalkEnd{WalkEnd::Kind::Closed, mount}};
    case Passage::Unknown:
      break;
  }
  return {{}, WalkEnd{WalkEnd::Kind::Unknown, mount}};
}

// One component further from `place` (a folder reached, links resolved), as the kernel goes:
// a link's target is walked from the link's folder, or from "/" when absolute.
PathWalker::Place PathWalker::step(Place place, const std::string& name, int& links) const {
  if (place.end || name == ".") return place;
  if (name == "..") {
    place.at.erase(std::min(place.at.rfind('/'), place.at.size()));
    return place;
  }
  const std::string candidate = place.at + "/" + name;
  Place entered = enter(candidate);
  if (entered.end) return entered;
  struct stat info {};
  // What fails here fails as fast for the look that follows: the path answers.
  if (::lstat(candidate.c_str(), &info) != 0) return {{}, WalkEnd{}};
  if (!S_ISLNK(info.st_mode)) return entered;
  const auto target = link_target(candidate);
  if (!target || ++links > kMaxLinks) return {{}, WalkEnd{}};
  Place from = target->starts_with('/') ? root() : std::move(place);
  for (const std::string& part : components_of(*target)) {
    from = step(std::move(from), part, links);
    if (from.end) break;
  }
  return from;
}

}  // namespace corvantis::desktop

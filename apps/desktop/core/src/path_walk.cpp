#include "corvantis/desktop/path_walk.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace corvantis::desktop {
namespace {

// Links the kernel follows in one look before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

// A link target's components, empty ones dropped but a last one ("a/": it must be a folder);
// "." and ".." kept.
std::vector<std::string> components_of(std::string_view path) {
  std::vector<std::string> components;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) components.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  if (path.size() > 1 && path.ends_with('/')) components.emplace_back();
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
    : mounts_(mounts), judge_(std::move(judge)) {}

WalkEnd PathWalker::walk(const std::string& path) {
  const bool relative = !path.starts_with('/');
  if (relative && !working_folder_read_) {
    working_folder_ = working_folder();
    working_folder_read_ = true;
  }
  // Without a working folder (it was removed) a relative path names nothing.
  if (relative && !working_folder_)
    return {WalkEnd::Kind::Answers, nullptr, std::nullopt, ENOENT, {}};
  const std::string absolute = relative ? *working_folder_ + "/" + path : path;
  const std::size_t slash = absolute.rfind('/');
  Place place = folder(absolute.substr(0, slash));
  int links = 0;
  place = step(std::move(place), absolute.substr(slash + 1), links);  // one look at the file
  if (place.end) return *place.end;
  std::string resolved = place.at.empty() ? "/" : place.at;
  // A walk that ends on "/" or after ".." has not looked at where it ends; its mount was judged.
  if (!place.found) {
    struct stat info {};
    if (::lstat(resolved.c_str(), &info) != 0) return *failed(errno).end;
    place.found = info;
  }
  return {WalkEnd::Kind::Answers, nullptr, place.found, 0, std::move(resolved)};
}

PathWalker::Place PathWalker::folder(const std::string& written) {
  if (const auto known = folders_.find(written); known != folders_.end()) return known->second;
  const std::size_t slash = written.rfind('/');
  Place place = slash == std::string::npos ? root() : folder(written.substr(0, slash));
  int links = 0;
  place = step(std::move(place), written.substr(slash + 1), links);
  return folders_.emplace(written, std::move(place)).first->second;
}

PathWalker::Place PathWalker::ended(WalkEnd::Kind kind, const Mount* mount) {
  return {{}, nullptr, std::nullopt, WalkEnd{kind, mount, std::nullopt, 0, {}}};
}

PathWalker::Place PathWalker::failed(int error) {
  return {
      {}, nullptr, std::nullopt, WalkEnd{WalkEnd::Kind::Answers, nullptr, std::nullopt, error, {}}};
}

PathWalker::Place PathWalker::root() const {
  const Mount* root = mounts_.root();
  if (root == nullptr) return {};
  switch (judge_(*root)) {
    case Passage::Open:
      return {{}, root, std::nullopt, std::nullopt};
    case Passage::Closed:
      return ended(WalkEnd::Kind::Closed, root);
    case Passage::Unknown:
      break;
  }
  return ended(WalkEnd::Kind::Unknown, root);
}

// The place `at`, a component below a place held by `from`: in the mount entered there, if any.
PathWalker::Place PathWalker::enter(const std::string& at, const Mount* from) const {
  const Mount* mount = from == nullptr ? nullptr : mounts_.mount_on(at, *from);
  if (mount == nullptr) return {at, from, std::nullopt, std::nullopt};
  switch (judge_(*mount)) {
    case Passage::Open:
      return {at, mount, std::nullopt, std::nullopt};
    case Passage::Closed:
      return ended(WalkEnd::Kind::Closed, mount);
    case Passage::Unknown:
      break;
  }
  return ended(WalkEnd::Kind::Unknown, mount);
}

// The folder above `place`, in the mount that holds it (every mount on the way down to it was
// judged already); "/" stays "/".
PathWalker::Place PathWalker::up(Place place) const {
  place.at.erase(std::min(place.at.rfind('/'), place.at.size()));
  place.found.reset();
  place.mount = mounts_.holding(
      absolute_components(place.at.empty() ? "/" : place.at).value_or(std::vector<std::string>{}));
  return place;
}

// One component further from `place` (a folder reached, links resolved), as the kernel goes:
// a link's target is walked from the link's folder, or from "/" when absolute. What the kernel
// refuses to take as a folder (a file followed by "/", "." or "..") ends the walk with ENOTDIR.
PathWalker::Place PathWalker::step(Place place, const std::string& name, int& links) const {
  if (place.end) return place;
  const bool stays = name.empty() || name == "." || name == "..";
  if (stays && place.found && !S_ISDIR(place.found->st_mode)) return failed(ENOTDIR);
  if (name == "..") return up(std::move(place));
  if (stays) return place;
  const std::string candidate = place.at + "/" + name;
  Place entered = enter(candidate, place.mount);
  if (entered.end) return entered;
  struct stat info {};
  // What fails here fails as fast for the look that follows: the path answers.
  if (::lstat(candidate.c_str(), &info) != 0) return failed(errno);
  if (!S_ISLNK(info.st_mode)) {
    entered.found = info;
    return entered;
  }
  const auto target = link_target(candidate);
  if (!target) return failed(errno);
  if (++links > kMaxLinks) return failed(ELOOP);
  Place from = target->starts_with('/') ? root() : std::move(place);
  for (const std::string& part : components_of(*target)) {
    from = step(std::move(from), part, links);
    if (from.end) break;
  }
  return from;
}

}  // namespace corvantis::desktop

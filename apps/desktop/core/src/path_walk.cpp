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

// A link target's components, empty ones dropped; "." and ".." kept.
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
  const std::string absolute = relative ? *working_folder_ + "/" + path : path;
  const std::size_t slash = absolute.rfind('/');
  Place place = folder(absolute.substr(0, slash));
  int links = 0;
  place = step(std::move(place), absolute.substr(slash + 1), links);  // one look at the file
  if (place.end) return *place.end;
  return {WalkEnd::Kind::Answers, nullptr, place.found};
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
  return {{}, std::nullopt, WalkEnd{kind, mount, std::nullopt}};
}

PathWalker::Place PathWalker::root() const {
  return enter("");
}

PathWalker::Place PathWalker::enter(const std::string& at) const {
  const Mount* mount = mounts_.mount_on(at.empty() ? "/" : at);
  if (mount == nullptr) return {at, std::nullopt, std::nullopt};
  switch (judge_(*mount)) {
    case Passage::Open:
      return {at, std::nullopt, std::nullopt};
    case Passage::Closed:
      return ended(WalkEnd::Kind::Closed, mount);
    case Passage::Unknown:
      break;
  }
  return ended(WalkEnd::Kind::Unknown, mount);
}

// One component further from `place` (a folder reached, links resolved), as the kernel goes:
// a link's target is walked from the link's folder, or from "/" when absolute.
PathWalker::Place PathWalker::step(Place place, const std::string& name, int& links) const {
  if (place.end || name.empty() || name == ".") return place;
  if (name == "..") {
    place.at.erase(std::min(place.at.rfind('/'), place.at.size()));
    place.found.reset();
    return place;
  }
  const std::string candidate = place.at + "/" + name;
  Place entered = enter(candidate);
  if (entered.end) return entered;
  struct stat info {};
  // What fails here fails as fast for the look that follows: the path answers.
  if (::lstat(candidate.c_str(), &info) != 0) return ended(WalkEnd::Kind::Answers, nullptr);
  if (!S_ISLNK(info.st_mode)) {
    entered.found = info;
    return entered;
  }
  const auto target = link_target(candidate);
  if (!target || ++links > kMaxLinks) return ended(WalkEnd::Kind::Answers, nullptr);
  Place from = target->starts_with('/') ? root() : std::move(place);
  for (const std::string& part : components_of(*target)) {
    from = step(std::move(from), part, links);
    if (from.end) break;
  }
  return from;
}

}  // namespace corvantis::desktop

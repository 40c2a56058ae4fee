/*
 * Looks at paths through ReachableMounts, so a path behind a share that does not answer comes back
 * as Unanswered instead of blocking. Each walk result becomes a FileLook: Found with type flags,
 * an identity and times state, and the resolved path; Missing; Unreadable with its error; or
 * Unanswered with the share. Further methods build on look: entry_look for dangling links,
 * make_folder to create missing folders, and entries to list a found folder.
 */
#include "corvantis/desktop/file_looks.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "corvantis/desktop/reachable_mounts.hpp"

namespace corvantis::desktop {
namespace {

std::int64_t nanoseconds_of(const timespec& time) {
  // Example: 2 s and 500 ns give 2'000'000'500.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileLook found_look(const struct stat& info, std::string resolved) {
  FileLook look;
  look.kind = FileLook::Kind::Found;
  look.regular_file = S_ISREG(info.st_mode);
  look.folder = S_ISDIR(info.st_mode);
  // A negative st_size is stored as 0, since the field is unsigned.
  look.state = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0,
                nanoseconds_of(info.st_mtim), nanoseconds_of(info.st_ctim)};
  look.resolved = std::move(resolved);
  return look;
}

FileLook look_of(WalkEnd&& end) {
  FileLook look;
  if (end.kind != WalkEnd::Kind::Answers) {
    look.kind = FileLook::Kind::Unanswered;
    // The share's mount point is recorded only when the walk says which mount it stopped at.
    if (end.mount != nullptr) look.share = end.mount->point;
    return look;
  }
  if (end.found) return found_look(*end.found, std::move(end.resolved));
  // A walk that answered with no entry and no error is treated as ENOENT, so as Missing.
  const int error = end.error != 0 ? end.error : ENOENT;
  look.kind =
      error == ENOENT || error == ENOTDIR ? FileLook::Kind::Missing : FileLook::Kind::Unreadable;
  look.error = std::error_code(error, std::system_category());
  return look;
}

}  // namespace

std::int64_t FileLook::modified_seconds() const {
  // Division truncates toward zero and negatives clamp: a time of -1.5 s gives -1, then 0.
  return std::max<std::int64_t>(state.modified_ns / 1'000'000'000, 0);
}

FileLooks::FileLooks(const std::vector<std::string>& paths)
    : reachable_(std::make_unique<const ReachableMounts>(paths, MountTable::read())) {}

FileLooks::FileLooks(std::unique_ptr<const ReachableMounts> reachable)
    : reachable_(std::move(reachable)) {}

FileLooks::FileLooks(FileLooks&&) noexcept = default;
FileLooks& FileLooks::operator=(FileLooks&&) noexcept = default;
FileLooks::~FileLooks() = default;

FileLook FileLooks::look(const std::string& path) const {
  return look_of(reachable_->look(path));
}

FileLook FileLooks::look_again(const std::string& path) const {
  // Afresh asks the mounts to walk the path again rather than reuse what they found before.
  return look_of(reachable_->look(path, ReachableMounts::Afresh::Yes));
}

std::vector<FileLook> FileLooks::look_each(const std::vector<std::string>& paths) const {
  std::vector<FileLook> looks;
  looks.reserve(paths.size());
  // Looks come back in the order of the given paths, one per path.
  for (WalkEnd& end : reachable_->look_each(paths)) looks.push_back(look_of(std::move(end)));
  return looks;
}

FileLook FileLooks::entry_look(const std::string& path) const {
  FileLook look = this->look(path);
  const std::filesystem::path entry(path);
  // A link that leads nowhere, or round in a loop, is an entry all the same.
  if (look.found() || look.kind == FileLook::Kind::Unanswered || entry.filename().empty()) {
    return look;
  }
  // The folder that holds it answered: a look at the entry itself goes nowhere else.
  const std::filesystem::path above = entry.has_parent_path() ? entry.parent_path() : ".";
  const FileLook folder = this->look(above.string());
  const std::filesystem::path inside = std::filesystem::path(folder.resolved) / entry.filename();
  struct stat info {};
  // lstat reads the entry itself without following it, so a dangling or looping link is still
  // found.
  if (!folder.folder || ::lstat(inside.c_str(), &info) != 0) return look;
  return found_look(info, inside.string());
}

FileLook FileLooks::make_folder(const std::string& path) const {
  const FileLook look = look_again(path);
  // Only a Missing path is created; a found, unreadable or unanswered path is returned as looked.
  if (look.kind != FileLook::Kind::Missing) return look;
  // The walk that found nothing went through folders whose shares answered: the folders
  // made are made in the last of them.
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // Looked at again after creation, so the result carries the new folder's resolved path and
  // state.
  if (!error) return look_again(path);
  FileLook failed;
  failed.kind = FileLook::Kind::Unreadable;
  failed.error = error;
  return failed;
}

std::vector<std::string> FileLooks::entries(const FileLook& folder) {
  std::vector<std::string> names;
  if (!folder.found() || !folder.folder) return names;
  DIR* listing = ::opendir(folder.resolved.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  // Names are sorted bytewise, since readdir gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace corvantis::desktop

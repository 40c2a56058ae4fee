#include "corvantis/desktop/stored_rows_pruning.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>
#include <vector>

#include "corvantis/media_io/file_system_kind.hpp"

namespace corvantis::desktop {
namespace {

// Gone paths are removed in batches of this many while a run goes on.
constexpr std::size_t kRemoveBatch = 256;

// The components of `components` after the first `skip`, joined with "/".
std::string relative_rest(const std::vector<std::string>& components, std::size_t skip) {
  std::string rest;
  for (std::size_t i = skip; i < components.size(); ++i) {
    if (!rest.empty()) rest.push_back('/');
    rest += components[i];
  }
  return rest;
}

// Opens `relative` from `root` without crossing into another mount (a link that leads out
// fails) and without the kernel's magic links; the errno of a failure, 0 on success.
int resolve_beneath(int root, const std::string& relative) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  if (fd < 0) return errno;
  ::close(static_cast<int>(fd));
  return 0;
}

std::size_t random_start(std::size_t count) {
  if (count == 0) return 0;
  std::random_device seed;
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(seed);
}

}  // namespace

StoredFileLooker::StoredFileLooker(MountTable mounts) : mounts_(std::move(mounts)) {}

StoredFileLooker::~StoredFileLooker() {
  for (auto& [point, root] : roots_) {
    if (root.fd >= 0) ::close(root.fd);
  }
}

const StoredFileLooker::Root& StoredFileLooker::root_of(const Mount& mount) {
  const auto known = roots_.find(mount.point);
  if (known != roots_.end()) return known->second;
  Root root;
  root.fd = ::open(mount.point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat info {};
  struct statfs kind {};
  // Its file system's own word too, in case the list named it otherwise.
  if (root.fd >= 0 && ::fstat(root.fd, &info) == 0 && ::fstatfs(root.fd, &kind) == 0 &&
      media_io::file_system_kind_of_type(static_cast<unsigned long>(kind.f_type) & 0xFFFFFFFFul) ==
          media_io::FileSystemKind::Local) {
    root.device = static_cast<std::uint64_t>(info.st_dev);
  } else if (root.fd >= 0) {
    ::close(root.fd);
    root.fd = -1;
  }
  return roots_.emplace(mount.point, root).first->second;
}

StoredFileLook StoredFileLooker::look(const cache::StoredFile& file) {
  const auto components = absolute_components(file.path);
  if (!components) return StoredFileLook::Unknown;
  const std::vector<const Mount*> leading = mounts_.leading(*components);
  if (leading.empty()) return StoredFileLook::Unknown;
  for (const Mount* mount : leading) {
    if (!mount->local) return StoredFileLook::Unknown;
  }
  const Mount& holder = *leading.back();
  const std::size_t point_length = absolute_components(holder.point)->size();
  if (point_length == components->size()) return StoredFileLook::Unknown;  // the mount itself
  const Root& root = root_of(holder);
  // A path that now leads to another device than the file's (a disk not plugged in, whose
  // mount point is an empty folder now) says nothing of the file.
  if (root.fd < 0 || root.device != file.device) return StoredFileLook::Unknown;
  const int failure = resolve_beneath(root.fd, relative_rest(*components, point_length));
  if (failure == 0) return StoredFileLook::There;
  return failure == ENOENT || failure == ENOTDIR ? StoredFileLook::Gone : StoredFileLook::Unknown;
}

PruneOutcome prune_stored_rows_of_gone_files(const cache::CacheDb& cache, PruneOptions options) {
  PruneOutcome outcome;
  auto files = cache.stored_files();
  if (!files || files->empty()) return outcome;
  if (!options.now) options.now = std::chrono::steady_clock::now;
  std::optional<StoredFileLooker> looker;
  if (!options.look) {
    looker.emplace();
    options.look = [&looker](const cache::StoredFile& file) { return looker->look(file); };
  }
  const auto give_up = options.now() + options.budget;
  std::vector<std::string> gone;
  const auto remove_gone = [&] {
    if (gone.empty()) return true;
    if (!cache.remove_stored_files(gone)) return false;
    outcome.removed += gone.size();
    gone.clear();
    return true;
  };
  const std::size_t start = random_start(files->size());
  for (std::size_t i = 0; i < files->size(); ++i) {
    if ((options.stop && options.stop()) || options.now() >= give_up) break;
    const cache::StoredFile& file = (*files)[(start + i) % files->size()];
    ++outcome.looked;
    if (options.look(file) == StoredFileLook::Gone) gone.push_back(file.path);
    if (gone.size() >= kRemoveBatch && !remove_gone()) return outcome;
  }
  remove_gone();
  return outcome;
}

}  // namespace corvantis::desktop

/*
 * Collects the distinct folders of the recorded output paths in the cache, and clears stale
 * temporaries from each of those folders that still resolves to a folder.
 */
#include "corvantis/desktop/stale_temporaries.hpp"

#include <algorithm>

#include "corvantis/processor/temporaries.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

std::vector<std::string> recorded_output_folders(const cache::CacheDb& cache) {
  auto paths = cache.converted_output_paths();
  // A failed read gives no folders, so nothing is swept.
  if (!paths) return {};
  std::vector<std::string> folders;
  for (const std::string& path : *paths) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) continue;  // no folder of its own
    // "/music/out.flac" gives "/music", and "/out.flac" gives "/".
    folders.push_back(slash == 0 ? "/" : path.substr(0, slash));
  }
  // Sorting, then unique, leaves each folder listed once.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

void sweep_stale_temporaries(const std::vector<std::string>& folders, const FileLooks& looks) {
  for (const std::string& folder : folders) {
    const FileLook look = looks.look(folder);
    if (look.found() && look.folder) processor::remove_stale_temporaries(look.resolved);
  }
}

}  // namespace corvantis::desktop

#include "corvantis/desktop/destination_looks.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

// The folder part and the name of a path ("" for a name alone, "/" for a name in the root).
std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The names in `folder` (the working folder for ""), as far as a look through `looks` can list
// them; none when it is not a folder or cannot be read.
std::vector<std::string> names_in(const std::string& folder, const FileLooks& looks) {
  return FileLooks::entries(looks.look(folder.empty() ? "." : folder));
}

}  // namespace

std::vector<Destination> destinations_taken(const std::vector<std::string>& destinations,
                                            const FileLooks& looks) {
  const std::vector<FileLook> found = looks.look_each(destinations);
  std::vector<Destination> taken(destinations.size(), Destination::Free);
  // A link that leads nowhere looks like nothing at its path: its folder's listing shows it.
  std::map<std::string, std::vector<std::size_t>> unseen_by_folder;
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    if (found[i].found()) {
      taken[i] = Destination::Taken;
    } else if (found[i].kind == FileLook::Kind::Unanswered) {
      taken[i] = Destination::Unanswered;
    } else {
      unseen_by_folder[split_path(destinations[i]).first].push_back(i);
    }
  }
  for (const auto& [folder, unseen] : unseen_by_folder) {
    const std::vector<std::string> names = names_in(folder, looks);
    for (const std::size_t i : unseen) {
      const std::string name = split_path(destinations[i]).second;
      if (std::binary_search(names.begin(), names.end(), name)) taken[i] = Destination::Taken;
    }
  }
  return taken;
}

}  // namespace corvantis::desktop

/*
 * Keeps a set of allowed path strings behind one mutex, so allow and is_allowed can run from any
 * thread; a path matches only when its string is exactly equal.
 */
#include "corvantis/desktop/media_allow_list.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

void MediaAllowList::allow(const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.insert(path);
}

bool MediaAllowList::is_allowed(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return paths_.count(path) != 0;
}

}  // namespace corvantis::desktop

/*
 * Counts the cores this process may run on, and never answers fewer than one.
 */
#include "corvantis/desktop/ordered_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

std::size_t available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask can be narrower than the machine; hardware_concurrency, which may report
  // zero, is used only when the mask cannot be read.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    return std::max<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&set)), 1);
  }
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

}  // namespace corvantis::desktop

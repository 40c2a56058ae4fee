#include "corvantis/processor/batch_memory.hpp"

#include <malloc.h>

namespace corvantis::processor {
namespace {

// Blocks up to this size come from the allocator's arenas (a compressed file read whole, a
// writer's buffers), and an arena keeps as much free memory at its top before it gives it
// back: more than the blocks a decoder holds ahead of its reader, less than a whole-track
// buffer, which is still mapped and returned on its own.
constexpr int kArenaBlockBytes = 16 << 20;

// A budget at which a call runs all the threads it would run unbounded.
constexpr unsigned kUnboundedThreads = 3;

}  // namespace

bool keep_freed_memory_for_reuse() {
#ifdef __GLIBC__
  // Setting either value ends the allocator's own adjustment of both, so both are set.
  return ::mallopt(M_MMAP_THRESHOLD, kArenaBlockBytes) == 1 &&
         ::mallopt(M_TRIM_THRESHOLD, kArenaBlockBytes) == 1;
#else
  return false;
#endif
}

unsigned thread_budget_per_call(unsigned cores, unsigned running_calls) {
  if (running_calls == 0) running_calls = 1;
  const unsigned share = cores / running_calls;
  if (share >= kUnboundedThreads) return 0;
  return share == 0 ? 1 : share;
}

}  // namespace corvantis::processor

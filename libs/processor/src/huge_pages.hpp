#pragma once

// Huge-page advice for the whole-track sample buffers.

#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace corvantis::processor::detail {

// Asks for a whole-track buffer's reserved memory to be backed by huge pages where the system
// grants them on request: filling it then takes far fewer page faults. Only advice; nothing
// changes if it is refused.
inline void advise_huge_pages(const std::vector<float>& buffer) {
  constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;
  if (buffer.data() == nullptr) return;
  const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t end = address + buffer.capacity() * sizeof(float);
  const std::uintptr_t begin = (address + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (end <= begin) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace corvantis::processor::detail

#pragma once

// Huge-page advice for the whole-track sample buffers.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvantis::processor::detail {

inline constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

// glibc places a block it maps on its own this many bytes into the mapping (its header), and
// maps the block's bytes plus a few of its own rounded up to whole pages.
inline constexpr std::size_t kAllocatorHeaderBytes = 16;
inline constexpr std::size_t kAllocatorSlackBytes = 64;

// Linux's MADV_COLLAPSE (from 6.1; the C library's headers may not name it yet). An older
// system refuses the unknown advice, and nothing changes.
#ifdef MADV_COLLAPSE
inline constexpr int kAdviseCollapse = MADV_COLLAPSE;
#else
inline constexpr int kAdviseCollapse = 25;
#endif

// Room for at least `count` elements, grown so that the allocator maps whole huge pages for it
// (the system then places the mapping on a huge-page boundary); small buffers are left as they
// are.
template <typename T>
std::size_t huge_page_room(std::size_t count) {
  const std::size_t bytes = count * sizeof(T);
  if (bytes < 4 * kHugePageBytes) return count;
  const std::size_t mapped =
      (bytes + kAllocatorSlackBytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  return (mapped - kAllocatorSlackBytes) / sizeof(T);
}

// The huge-page-aligned start of the range of `buffer`'s memory to advise: the start of the
// allocator's mapping when that lies on a huge-page boundary, else the first boundary inside.
template <typename T>
std::uintptr_t huge_page_range_begin(const std::vector<T>& buffer) {
  const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
  if (address >= kAllocatorHeaderBytes && (address - kAllocatorHeaderBytes) % kHugePageBytes == 0) {
    return address - kAllocatorHeaderBytes;
  }
  return (address + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

// Asks for a whole-track buffer's reserved memory to be backed by huge pages where the system
// grants them on request: filling it then takes far fewer page faults. Only advice; nothing
// changes if it is refused.
template <typename T>
void advise_huge_pages(const std::vector<T>& buffer) {
  if (buffer.data() == nullptr) return;
  const std::uintptr_t end =
      reinterpret_cast<std::uintptr_t>(buffer.data()) + buffer.capacity() * sizeof(T);
  const std::uintptr_t begin = huge_page_range_begin(buffer);
  if (end <= begin) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The same for a buffer just allocated: the allocator wrote its header into the first page of
// a mapping on a huge-page boundary before the advice, which left that first huge page to
// small pages (hundreds of faults as it is filled); it is made one huge page now. Only advice.
template <typename T>
void advise_huge_pages_of_new(const std::vector<T>& buffer) {
  advise_huge_pages(buffer);
  const std::uintptr_t begin = huge_page_range_begin(buffer);
  const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
  if (begin < address && address + buffer.capacity() * sizeof(T) >= begin + kHugePageBytes) {
    ::madvise(reinterpret_cast<void*>(begin), kHugePageBytes, kAdviseCollapse);
  }
}

}  // namespace corvantis::processor::detail

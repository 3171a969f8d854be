// A new block's memory: huge pages where the system offers them, and a helper
// thread that faults the pages in ahead of the fill.
#include "block_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace array_sort {

namespace {

constexpr std::uintptr_t kHugePage = 2 << 20;

std::uintptr_t roundDown(std::uintptr_t address) { return address & ~(kHugePage - 1); }
std::uintptr_t roundUp(std::uintptr_t address) { return roundDown(address + kHugePage - 1); }

// Faulting in does not touch the memory from this thread: the kernel maps
// and zeroes the pages, so the fill may write to them at the same time.
// Pages that the fill reached first are left as they are.
void faultIn(std::uintptr_t start, std::uintptr_t end) {
  constexpr std::uintptr_t kPage = 4096;
  for (std::uintptr_t from = start & ~(kPage - 1); from < end;) {
    const std::uintptr_t to = std::min(end, roundDown(from) + kHugePage);
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
      return;  // an older kernel: the fill faults the pages in itself
    }
    from = to;
  }
}

}  // namespace

PagesFaultedAhead::PagesFaultedAhead(void* block, std::size_t bytes, bool helper) {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t end = start + bytes;
  if (roundDown(end) > roundUp(start)) {
    ::madvise(reinterpret_cast<void*>(roundUp(start)), roundDown(end) - roundUp(start),
              MADV_HUGEPAGE);
  }
  if (helper) helper_.emplace(1, [start, end] { faultIn(start, end); });
}

}  // namespace array_sort

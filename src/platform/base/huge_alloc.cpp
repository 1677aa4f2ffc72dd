/*
 * Places large arrays on 2 MB boundaries with anonymous mmap and asks for huge pages on them.
 * Arrays under 512 KB, and all arrays where __unix__ is undefined, use operator new.
 * HugeDeallocate must be given the same byte count as HugeAllocate, because that count alone
 * decides how the memory is given back and how much is unmapped.
 */
#include "platform/base/huge_alloc.h"

#if defined(__unix__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <new>

namespace kv {

#if defined(__unix__)

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeFrom = size_t{512} << 10;

// `bytes` rounded up to whole huge pages.
size_t HugeSpan(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* HugeAllocate(size_t bytes) {
  if (bytes < kHugeFrom) return ::operator new(bytes);
  const size_t span = HugeSpan(bytes);
  // Map a huge page more than needed, then give back what lies before the first boundary
  // and after the span.
  void* p = ::mmap(nullptr, span + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Throwing bad_alloc, as operator new does, lets HugeAllocator serve standard containers.
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<uintptr_t>(p);
  // Example: 3 MB rounds to a 4 MB span, and 6 MB is mapped. If the mapping starts 1 MB past a
  // boundary, the first 1 MB is unmapped here and the last 1 MB below.
  const uintptr_t aligned = (begin + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > begin) ::munmap(p, aligned - begin);
  const uintptr_t end = begin + span + kHugePage;
  if (end > aligned + span) ::munmap(reinterpret_cast<void*>(aligned + span), end - aligned - span);
  AdviseHugePages(reinterpret_cast<void*>(aligned), span);
  return reinterpret_cast<void*>(aligned);
}

void HugeDeallocate(void* p, size_t bytes) {
  if (bytes < kHugeFrom) {
    ::operator delete(p);
    return;
  }
  ::munmap(p, HugeSpan(bytes));
}

void AdviseHugePages(void* p, size_t bytes) {
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (begin + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  // The start is rounded up and the end rounded down, so only whole 2 MB pages inside the range
  // are advised. A range shorter than a page gets no advice.
  const uintptr_t last = (begin + bytes) & ~(uintptr_t{kHugePage} - 1);
#ifdef MADV_HUGEPAGE
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

#else  // elsewhere the usual heap

void* HugeAllocate(size_t bytes) { return ::operator new(bytes); }
void HugeDeallocate(void* p, size_t) { ::operator delete(p); }
void AdviseHugePages(void*, size_t) {}

#endif

}  // namespace kv

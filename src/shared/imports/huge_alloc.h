// HugeAllocator: an allocator for the big arrays of an import plan (its rows and their
// values, a megabyte and more for ten thousand lines).
//
// Fresh memory costs a page fault per 4 KB page on first touch, which on a virtual machine
// is dearer than the work done in it (some ten microseconds a page). An array of
// kHugeFrom bytes or more is placed on a 2 MB boundary and marked for huge pages where the
// system offers them, so that it faults once per 2 MB rather than 512 times; where it does
// not, the array is plain anonymous memory. Smaller arrays come from the usual heap.
//
// Thread-safe: no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include <sys/mman.h>

namespace kv::imports {

inline constexpr size_t kHugePage = size_t{2} << 20;
inline constexpr size_t kHugeFrom = size_t{512} << 10;

// `bytes` rounded up to whole huge pages.
inline size_t HugeSpan(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

inline void* HugeAllocate(size_t bytes) {
  if (bytes < kHugeFrom) return ::operator new(bytes);
  const size_t span = HugeSpan(bytes);
  // Map a huge page more than needed, then give back what lies before the first boundary
  // and after the span.
  void* p = ::mmap(nullptr, span + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (begin + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > begin) ::munmap(p, aligned - begin);
  const uintptr_t end = begin + span + kHugePage;
  if (end > aligned + span) ::munmap(reinterpret_cast<void*>(aligned + span), end - aligned - span);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), span, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

inline void HugeDeallocate(void* p, size_t bytes) {
  if (bytes < kHugeFrom) {
    ::operator delete(p);
    return;
  }
  ::munmap(p, HugeSpan(bytes));
}

template <class T>
struct HugeAllocator {
  using value_type = T;
  HugeAllocator() = default;
  template <class U>
  HugeAllocator(const HugeAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(HugeAllocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { HugeDeallocate(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const HugeAllocator<U>&) const { return true; }
};

}  // namespace kv::imports

// HugeAllocator: an allocator for big arrays that are filled once (an import plan's rows
// and their values, a megabyte and more for ten thousand lines).
//
// Fresh memory costs a page fault per 4 KB page on first touch, which on a virtual machine
// is dearer than the work done in it (some ten microseconds a page). An array of half a
// megabyte or more is placed on a 2 MB boundary and marked for huge pages where the system
// offers them, so that it faults once per 2 MB rather than 512 times; where it does not, the
// array is plain anonymous memory. Smaller arrays come from the usual heap.
//
// Thread-safe: no state.
#pragma once

#include <cstddef>

namespace kv {

// Memory for `bytes` bytes (as operator new for small ones); throws std::bad_alloc.
void* HugeAllocate(size_t bytes);
// Gives back what HugeAllocate(bytes) gave.
void HugeDeallocate(void* p, size_t bytes);
// Marks the whole huge pages within [p, p + bytes) of memory not yet touched for huge pages,
// where the system offers them (elsewhere: nothing).
void AdviseHugePages(void* p, size_t bytes);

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

}  // namespace kv

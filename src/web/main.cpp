// WebSearch: the web catalogue search, started by the web server once per request.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "platform/cgi/application.h"
#include "web/KensakuCGI.h"

namespace {

// A result list is built, encoded and written in buffers of a few megabytes. Fresh memory
// costs a page fault per page on first touch, which on a virtual machine is dearer than the
// work done in it: the heap is made once, its pages mapped in one call, and kept, so that
// every buffer of the request comes from memory already mapped.
void PrepareHeap() {
  constexpr size_t kHeap = 4 << 20;
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  char* start = static_cast<char*>(sbrk(0));
  void* p = std::malloc(kHeap);
  if (p == nullptr) return;
  char* end = static_cast<char*>(sbrk(0));
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  auto last = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#endif
  std::free(p);
}

}  // namespace

int main() {
  PrepareHeap();
  std::ios::sync_with_stdio(false);
#ifdef F_SETPIPE_SZ
  // A result list runs to a megabyte: a pipe to the web server that holds it whole takes it
  // in one write instead of one per 64 KB the server has read. Where the answer does not go
  // to a pipe, or the system refuses, nothing changes.
  (void)fcntl(1, F_SETPIPE_SZ, 1 << 20);
#endif
  kv::cgi::Application app("WebSearch");
  kv::web::TWebModule1 module;
  module.Register(&app);
  return app.Run(nullptr, std::cout, std::cerr);
}

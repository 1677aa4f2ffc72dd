// What this process holds open, from /proc: for tests of who shares a file and of an opener
// that has reached a lock.
#pragma once

#include <filesystem>
#include <system_error>

namespace kv::test {

// How many descriptors of this process lead to `file`.
inline int OpenDescriptors(const std::filesystem::path& file) {
  const std::filesystem::path target = std::filesystem::canonical(file);
  int n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const std::filesystem::path to = std::filesystem::read_symlink(fd.path(), link_ec);
    if (!link_ec && to == target) ++n;
  }
  return n;
}

}  // namespace kv::test

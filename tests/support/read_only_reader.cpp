/*
 * Runs a callback in a forked child that can read a folder tree but not write it, and returns the
 * child's exit code. The parent sets the rights before forking and, when it is not root, gives
 * back only the owner's write right after the child ends.
 */
#include "read_only_reader.h"

#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace kv::test {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// `tree` and everything in it, folders first.
std::vector<fs::path> Entries(const fs::path& tree) {
  std::vector<fs::path> out{tree};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path());
  }
  return out;
}

}  // namespace

int RunAsReadOnlyReader(const fs::path& tree, const std::function<int()>& read) {
  const bool root = ::geteuid() == 0;
  std::error_code ec;
  const std::vector<fs::path> entries = Entries(tree);
  if (root) {
    for (const fs::path& p : entries) {
      fs::permissions(p, fs::is_directory(p, ec) ? fs::perms(0755) : fs::perms(0644),
                      fs::perm_options::add, ec);
    }
    // The temporary folders above it must let the reader through.
    const fs::path temp = fs::temp_directory_path(ec);
    // Stops at the temporary folder, the root or an empty path, so only the folders between them
    // gain rights.
    for (fs::path p = tree.parent_path(); !p.empty() && p != temp && p != p.root_path();
         p = p.parent_path()) {
      fs::permissions(p, fs::perms(0755), fs::perm_options::add, ec);
    }
  } else {
    for (const fs::path& p : entries) {
      fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove, ec);
    }
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group is changed first, since after setuid the child could no longer change it; 120
    // marks a failed drop.
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(120);
    ::_exit(read());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!root) {
    for (const fs::path& p : entries) {
      fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
    }
  }
  // A child killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kv::test

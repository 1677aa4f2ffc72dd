/*
 * Picks the per-session folder and takes the single-instance lock: Acquire opens or creates the
 * lock file close-on-exec, tries an open-file-description write lock over the whole file, falls
 * back to flock() on EINVAL, and keeps the descriptor so the lock lasts until destruction.
 */
#include "desk/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/config/config_dir.h"

namespace kv::desk {

namespace fs = std::filesystem;

fs::path RuntimeDir() {
  if (const char* env = std::getenv("XDG_RUNTIME_DIR"); env != nullptr && *env != '\0') {
    std::error_code ec;
    if (fs::is_directory(env, ec)) return fs::path(env);
  }
  fs::path dir = kv::config::ConfigDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

fs::path DefaultLockFile() { return RuntimeDir() / "Kiravel.lock"; }

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock::Result InstanceLock::Acquire(const fs::path& file) {
  error_.clear();
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = file.string() + ": " + std::strerror(errno);
    return Result::kUnavailable;
  }

  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;  // the whole file
  int rc = ::fcntl(fd, F_OFD_SETLK, &lk);
  // EINVAL here means the kernel does not know F_OFD_SETLK.
  if (rc != 0 && errno == EINVAL) rc = ::flock(fd, LOCK_EX | LOCK_NB);
  if (rc == 0) {
    fd_ = fd;
    return Result::kAcquired;
  }
  // Saved before close(), which may overwrite errno.
  const int err = errno;
  ::close(fd);
  // Conflicts become kHeldElsewhere; any other error becomes kUnavailable with error() set.
  if (err == EAGAIN || err == EACCES || err == EWOULDBLOCK) return Result::kHeldElsewhere;
  error_ = file.string() + ": " + std::strerror(err);
  return Result::kUnavailable;
}

}  // namespace kv::desk

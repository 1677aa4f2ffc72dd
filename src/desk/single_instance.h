// InstanceLock: lets one copy of the desk program run per user session.
//
// The running copy holds an exclusive lock on a small file in the user's runtime folder for
// as long as it lives. The lock belongs to the open file, not to the file's existence: the
// kernel drops it when the process ends in any way, a crash or SIGKILL included, so a
// copy that died never blocks the next start and no stale file has to be cleaned up.
//
// Open-file-description locks (F_OFD_SETLK) are used because classic POSIX record locks
// neither conflict within one process nor survive the closing of any other descriptor of
// the same file; with OFD locks two InstanceLock objects in one process exclude each other
// exactly as two processes do. Kernels without OFD locks fall back to flock(), which has the
// same per-open-file behaviour for local files.
//
// The descriptor is opened close-on-exec: the cataloguing program started from the menu
// must not inherit it, or it would keep the desk program "running" after it ended.
//
// Not thread-safe; one object per start-up.
#pragma once

#include <filesystem>
#include <string>

namespace kv::desk {

// The folder for per-session files: $XDG_RUNTIME_DIR when it names an existing folder,
// else the configuration folder (kv::config::ConfigDir(), created if missing).
std::filesystem::path RuntimeDir();

// The lock file of the desk program: RuntimeDir()/Kiravel.lock.
std::filesystem::path DefaultLockFile();

class InstanceLock {
 public:
  enum class Result {
    kAcquired,       // this object now holds the lock until it is destroyed
    kHeldElsewhere,  // another copy holds it
    kUnavailable,    // the file could not be opened or locked at all (see error())
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Tries once, without waiting, to take the lock on `file` (created when missing, its
  // folder too). REQUIRES: not held yet.
  Result Acquire(const std::filesystem::path& file);
  bool held() const { return fd_ >= 0; }
  // Why the last Acquire gave kUnavailable.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace kv::desk

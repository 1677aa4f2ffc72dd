// The few operating-system calls of the dBASE engine: positioned reads and writes, file
// identity, read-only mappings, byte-range locks and the publishing of a finished temporary
// file. Everything else in the engine is portable C++; a Windows port replaces
// file_posix.cpp alone (ReadFile/WriteFile with OVERLAPPED offsets, LockFileEx,
// MapViewOfFile, MoveFileEx).
//
// A File is not thread-safe; one Table owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace kv::dbase::io {

// What tells whether a file changed or was replaced behind our back.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool SameFile(const FileStamp& o) const { return device == o.device && inode == o.inode; }
  bool SameContent(const FileStamp& o) const {
    return SameFile(o) && size == o.size && mtime_ns == o.mtime_ns;
  }
};

enum class LockKind { kRead, kWrite };

class File {
 public:
  // Opens an existing file. NotFound when it does not exist.
  static Status Open(const std::filesystem::path& path, bool writable, std::unique_ptr<File>* out);
  // Creates a new, empty file with a unique name in the folder of `beside` (so that a rename
  // onto `beside` stays within one file system), with the usual permissions of new files.
  static Status CreateTemp(const std::filesystem::path& beside, std::unique_ptr<File>* out);

  ~File();  // closes the file, which drops every lock taken through it
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // After the file was renamed: the name used in messages from now on.
  void set_path(std::filesystem::path p) { path_ = std::move(p); }

  // Reads up to `n` bytes at `offset`; *got is what was read (short at the end of the file).
  Status ReadAt(uint64_t offset, char* buf, size_t n, size_t* got) const;
  // Writes all of `data` at `offset` in one call (never split by us: a record goes to the
  // system in one piece, so that readers see it whole or not at all).
  Status WriteAt(uint64_t offset, std::string_view data);
  Status Sync();
  Status Stat(FileStamp* out) const;

  // Byte-range locks owned by this open file, not by the process (Linux open-file-
  // description locks): closing another handle of the same file never drops them, and two
  // File objects of one process exclude each other like two processes do. Taking a range
  // that overlaps one this File already holds changes that range (no conflict with itself).
  // *acquired is false when another holder conflicts.
  Status TryLock(uint64_t start, uint64_t length, LockKind kind, bool* acquired);
  Status Unlock(uint64_t start, uint64_t length);

  int fd() const { return fd_; }

 private:
  File(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// A read-only shared mapping of a file: it shows the file's current bytes, including writes
// made through any descriptor, as long as they lie inside both the mapped length and the
// file. The mapped length may exceed the file, so that appends need no remapping until they
// pass it; bytes past the end of the file must not be touched.
class Mapping {
 public:
  Mapping() = default;
  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  Status Map(const File& file, uint64_t length);
  void Unmap();
  const char* data() const { return data_; }
  uint64_t length() const { return length_; }

 private:
  const char* data_ = nullptr;
  uint64_t length_ = 0;
};

Status StatPath(const std::filesystem::path& path, FileStamp* out, bool* exists);

// Puts the finished file `temp` in place of `target`. Without `overwrite` an existing
// target is refused and left alone (the check and the move are one step). On failure the
// temporary file is left for the caller to remove.
Status Publish(const std::filesystem::path& temp, const std::filesystem::path& target,
               bool overwrite);

void RemoveFile(const std::filesystem::path& path);
void SleepMicros(int64_t micros);
int64_t NowMicros();  // a monotonic clock

// "<what>: <system message>" for errno `err`.
std::string ErrnoMessage(const std::string& what, int err);

}  // namespace kv::dbase::io

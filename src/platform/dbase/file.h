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
#include <map>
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

// Writes held back in memory. While on, a write lands in the extents kept here (runs of
// bytes written, adjacent writes joined) and reads see them over the file's bytes; Flush
// writes the extents, one call each, and stays on. For a writer that holds the file's locks
// throughout (a batch): nobody else writes the file meanwhile, and the writer decides when
// its bytes may reach the file (after the journal that can undo them). Positioned reads and
// writes on a descriptor it does not own.
class WriteBehind {
 public:
  WriteBehind(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  bool on() const { return on_; }
  // From now on writes are held. Takes the file's size (bytes past it read as absent).
  // `past_end_through`: bytes past that size are not held to the end but written in runs of about a
  // megabyte as they come (a table's appended records: nothing reads them as records before the
  // held count says so, and a rollback cuts them off again, or leaves them as any bytes past the
  // count), so that a long run of appends neither waits in memory nor costs a system call per
  // record; the system is asked to start putting each run on the disk at once, so that little is
  // left for the sync at the commit.
  Status Start(bool past_end_through = false);
  // Writes what is held, then holds nothing and lets writes through again. Off: nothing.
  Status Stop();
  // Forgets what is held (none of it reaches the file) and lets writes through again.
  void Drop();
  // Writes what is held; stays on.
  Status Flush();

  // As File::ReadAt / WriteAt, through the held extents (a gap past the file's end reads
  // as zeros).
  Status Read(uint64_t offset, char* buf, size_t n, size_t* got) const;
  Status Write(uint64_t offset, std::string_view data);
  // Whether held bytes lie in [offset, offset + n).
  bool Holds(uint64_t offset, size_t n) const;
  // The file's size with the held writes.
  uint64_t size() const { return size_; }
  // The file's size at Start.
  uint64_t start_size() const { return start_size_; }
  // Whether a Flush since Start wrote held bytes other than the run past the end (a table's
  // header among them): only then can another reader have seen what was held.
  bool wrote_held() const { return wrote_held_; }
  size_t held_bytes() const { return held_; }

 private:
  Status ReadFile(uint64_t offset, char* buf, size_t n, size_t* got) const;
  static void ReserveRun(std::string* s);
  // Bytes past the file's size at Start (with past_end_through): into the tail run.
  Status WriteTail(uint64_t offset, std::string_view data);
  // Writes the tail run and takes it out of the extents.
  Status FlushTail();

  int fd_;
  std::filesystem::path path_;
  bool on_ = false;
  bool through_ = false;   // Start's past_end_through
  uint64_t start_size_ = 0;  // the file's size at Start
  bool wrote_held_ = false;  // see wrote_held()
  uint64_t size_ = 0;  // as of Start, grown by held writes
  size_t held_ = 0;    // bytes in extents_ but the tail run
  std::map<uint64_t, std::string> extents_;  // offset -> bytes; never overlapping, never empty
  // The run of bytes past start_size_ not yet written (with through_): the extent at
  // tail_at_ when has_tail_. Never joined with the extents below start_size_.
  bool has_tail_ = false;
  uint64_t tail_at_ = 0;
  std::string tail_spare_;  // the tail's buffer between runs
  // The largest extent's buffer, kept by Flush for the next run of writes: on a virtual
  // machine the first touch of fresh memory costs a page fault per page, which is most of
  // what a batch of appends would cost otherwise.
  std::string spare_;
  // Flush's span of extents joined over small gaps, kept for the next one.
  std::string join_;
};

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
  // The same past the held writes, straight to the file (the caller knows none of them lies
  // there, and that the journal which can undo it is on the disk).
  Status WriteThrough(uint64_t offset, std::string_view data);
  // Syncs what reached the file (held writes are not written by it).
  Status Sync();
  // Cuts the file to `size` bytes (held writes are not touched by it).
  Status Truncate(uint64_t size);
  // The stamp; with writes held, the size counts them.
  Status Stat(FileStamp* out) const;

  // Holding writes back (WriteBehind): ReadAt, WriteAt and Stat go through it while on.
  WriteBehind& behind() { return behind_; }
  const WriteBehind& behind() const { return behind_; }

  // Byte-range locks owned by this open file, not by the process (Linux open-file-
  // description locks): closing another handle of the same file never drops them, and two
  // File objects of one process exclude each other like two processes do. Taking a range
  // that overlaps one this File already holds changes that range (no conflict with itself).
  // *acquired is false when another holder conflicts.
  Status TryLock(uint64_t start, uint64_t length, LockKind kind, bool* acquired);
  Status Unlock(uint64_t start, uint64_t length);

  int fd() const { return fd_; }

 private:
  File(int fd, std::filesystem::path path) : fd_(fd), path_(path), behind_(fd, std::move(path)) {}
  Status ReadFile(uint64_t offset, char* buf, size_t n, size_t* got) const;
  Status WriteFile(uint64_t offset, std::string_view data);
  int fd_;
  std::filesystem::path path_;
  WriteBehind behind_;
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
// Syncs a folder, so that the renames and new names in it are on the disk.
Status SyncFolder(const std::filesystem::path& folder);

// Tests: called with the path of every file or folder synced (File::Sync, SyncFolder), so
// that a test can see what reaches the disk, and in which order, before a write is
// acknowledged.
using SyncHook = void (*)(const std::filesystem::path& synced);
void SetSyncHookForTest(SyncHook hook);

// Removes `path` when it is a file some killed program left behind: no program holds a lock
// on any byte of it, and it has not changed for `idle_seconds` (a writer may not have taken
// its lock yet in the moment after it made the file; 0: whatever its age, for a file its
// writer locks at once). *removed tells whether it went; a
// file that is in use, recent, gone already or not ours to remove stays, without an error.
void RemoveIfLeftBehind(const std::filesystem::path& path, int64_t idle_seconds, bool* removed);
// How long a temporary file must have been left alone before a later run of the same work
// takes it for a killed run's: far longer than any live writer leaves one untouched.
inline constexpr int64_t kLeftBehindIdleSeconds = 10 * 60;
void SleepMicros(int64_t micros);
int64_t NowMicros();  // a monotonic clock

// "<what>: <system message>" for errno `err`.
std::string ErrnoMessage(const std::string& what, int err);

}  // namespace kv::dbase::io

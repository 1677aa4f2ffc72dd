// Whole-file reads and atomic whole-file writes for the small settings files.
//
// Settings files are shared: other programs, and other PCs over a network folder, read them
// at any moment. A writer therefore never changes a file in place. It writes the new
// contents to a temporary file in the same folder, forces it to disk, and renames it over
// the old name, so that a reader sees either the old file or the new one, never half of
// one, and a write that fails leaves the old file untouched.
//
// There is no locking: two writers racing on the same file each write the whole file, and
// the last rename wins (a key written by the loser in the same instant is lost). Settings
// are saved by hand, rarely and briefly, so the window is tiny; this matches the files'
// contract, which has no locking either.
//
// Thread-safe: the functions keep no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace kv::config {

// Reads the whole file into *bytes. A missing file is not an error: *exists is set to false
// and *bytes cleared. Any other failure (no rights, a folder in its place) is an IOError
// naming the file.
Status ReadFileBytes(const std::filesystem::path& file, std::string* bytes, bool* exists);

struct AtomicWriteOptions {
  // Create missing parent folders first (our own configuration folder is made on first
  // use; a data folder that is missing is an error, as it was on the original platform).
  bool create_parent = false;
};

// Replaces the file's contents by `bytes` atomically (temporary file, fsync, rename, fsync
// of the folder). A file that exists but may not be written by us is refused, as the
// platform refused a read-only file. On failure the file is as it was and no temporary
// file is left; the Status is an IOError with a Japanese message naming the file.
// A symbolic link is followed: the file it points to is replaced, the link kept.
Status WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                           const AtomicWriteOptions& options = {});

// Removes the temporary files of `file` that writers killed half-way left behind (never one
// of a writer still at work). WriteFileAtomically does so after its own write; a work that
// writes `file` calls it first, so that what a killed run left goes at the next run.
void RemoveDeadTemps(const std::filesystem::path& file);

// An IOError for `file` after a failed system call: `what` says what we were doing
// ("読み込めません", "書き込めません"), `err` is the errno value, told in Japanese.
Status FileError(const std::filesystem::path& file, std::string_view what, int err);

}  // namespace kv::config

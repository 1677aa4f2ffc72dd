// The locks one Table holds on its file, and the waiting for a lock another program holds.
//
// All locks are write locks on byte ranges far past the end of the file, at the offsets
// dBASE IV engines use (format.h), so that other programs following the same protocol see
// them. One open file holds one set of ranges in the system, which merges overlapping
// ranges: unlocking a record byte inside a held whole-file range would punch a hole in it.
// LockSet therefore counts what the engine asked for (the whole file for the object's
// lifetime, a table lock of the caller, a record lock of the caller, a record lock of one
// Update) and unlocks only the bytes that no remaining request still covers. This is also
// what makes an Update inside the caller's LockRecord leave the record locked.
//
// Not thread-safe; owned by one Table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dbase/file.h"
#include "platform/base/status.h"

namespace kv::dbase {

struct LockRetry {
  // Tries for about retries × wait_ms in all. The first waits are short (a lock held for
  // one append is gone within microseconds) and grow to wait_ms, so that a waiter that
  // keeps missing the moment the lock is free does not lose to the holder again and again.
  int retries = 100;
  int wait_ms = 20;
};

// Takes a lock on `file`, retrying while another holder conflicts. Locked (with
// `busy_message`) when the tries run out.
Status LockWithRetry(io::File* file, uint64_t start, uint64_t length, io::LockKind kind,
                     const LockRetry& retry, const std::string& busy_message);

class LockSet {
 public:
  explicit LockSet(io::File* file = nullptr) : file_(file) {}
  // Forgets every request (the caller closed or replaced the file, which dropped the locks).
  void Reset(io::File* file);

  // A write lock on [start, start+length). Costs no system call when requests already held
  // cover the range. Each Acquire needs one Release.
  Status Acquire(uint64_t start, uint64_t length, const LockRetry& retry,
                 const std::string& busy_message);
  // The same with the message made only when the lock cannot be had.
  Status Acquire(uint64_t start, uint64_t length, const LockRetry& retry,
                 const std::function<std::string()>& busy_message);
  // Ends one request for exactly this range; bytes still covered by others stay locked.
  Status Release(uint64_t start, uint64_t length);

  bool Covers(uint64_t start, uint64_t length) const;

 private:
  struct Range {
    uint64_t start, end;  // [start, end)
  };
  // Pieces of [start, end) that no held request covers, in order.
  std::vector<Range> Uncovered(uint64_t start, uint64_t end) const;

  io::File* file_;
  std::vector<Range> held_;
};

}  // namespace kv::dbase

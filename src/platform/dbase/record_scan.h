// RecordScan: the records of a table in order of their numbers, read in runs of about a
// megabyte with one read each. A scan of the whole catalogue through the file's mapping
// costs a page fault per few pages, which on a virtual machine is most of the scan; one
// read per run costs a copy instead.
//
//   RecordScan scan(table);
//   for (uint32_t r = 1; r <= table.RecordCount(); ++r) {
//     std::string_view rec = scan.At(r);
//     if (rec.empty()) return scan.status();
//     ...
//   }
//
// At serves any record number; one outside the run in hand starts a new run there, so a
// scan that skips forward over few records is still served in runs. The view is valid
// until the next At. Not thread-safe; the Table must outlive it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/status.h"
#include "platform/dbase/table.h"

namespace kv::dbase {

class RecordScan {
 public:
  explicit RecordScan(const Table& table, size_t run_bytes = size_t{1} << 20);

  // The bytes of record `recno` (delete flag first), or empty when it is past the table's
  // count or cannot be read (status() says which).
  std::string_view At(uint32_t recno);
  const Status& status() const { return status_; }

 private:
  const Table& table_;
  size_t len_;
  uint32_t per_run_;
  uint32_t first_ = 0;  // record number of the run's first record; 0: none
  uint32_t have_ = 0;   // records in the run
  std::string run_;
  Status status_;
};

// RecordRuns: records [first, last] of a table, run after run in order, read ahead by a few
// threads, each reading whole runs with one read (a scan that spends a third of its time
// in the kernel's copy of the file gets that copy done beside its own work). A fixed ring
// of run buffers bounds the memory; a thread waits for its buffer to be handed back. The
// caller never waits for the threads: a run they have not read yet (they start late, or
// the machine is busy and they get no processor) it reads itself, and they skip it.
//
//   RecordRuns runs(table, first, last, threads);
//   if (runs.ok()) {
//     while (runs.Next(&at, &n, &bytes)) {
//       if (bytes.empty()) ...read records at .. at + n - 1 itself...
//       ...records at, at + 1, ... in bytes...
//     }
//   }
//
// The threads read through a descriptor of their own (Table::DuplicateForReading) and never
// call the table, so the caller may go on using it; they see what a read of the file sees,
// as ReadRecords does outside a batch. A run the file cannot give whole (cut short, or a
// read error) is handed out empty like one not read yet, and the caller's own read (with
// ReadRecords, which says what is wrong) decides.
class RecordRuns {
 public:
  // Starts `threads` (>= 1) threads reading records first .. last (1 <= first; none when
  // last < first) of `table` as it is now.
  RecordRuns(const Table& table, uint32_t first, uint32_t last, int threads,
             size_t run_bytes = size_t{256} << 10);
  ~RecordRuns();  // stops the threads and waits for them
  RecordRuns(const RecordRuns&) = delete;
  RecordRuns& operator=(const RecordRuns&) = delete;

  // false: nothing is read ahead (a batch of the table holds writes back, or the system gave
  // no descriptor or thread); the caller reads with ReadRecords.
  bool ok() const { return !threads_.empty(); }
  // The next run: *at its first record number, *n its records, *bytes those records as the
  // threads read them (valid until the next call), or empty when the caller is to read
  // them itself. false after the last run.
  bool Next(uint32_t* at, uint32_t* n, std::string_view* bytes);

 private:
  struct Slot {
    std::unique_ptr<char[]> bytes;  // room for a whole run
    uint64_t run = UINT64_MAX;      // the run it holds, once read
    size_t size = 0;                // bytes read
    bool whole = false;             // read whole
    bool filling = false;           // a thread is reading into it
  };
  void Work();

  int fd_ = -1;
  uint64_t header_length_;
  size_t len_;
  uint32_t first_, last_, per_run_;
  uint64_t runs_ = 0;  // how many runs there are
  std::vector<Slot> slots_;
  std::mutex mu_;
  std::condition_variable freed_;  // the caller handed runs back, or a slot was filled
  uint64_t claimed_ = 0;           // runs given to threads so far
  uint64_t next_ = 0;              // the run the caller gets next
  uint64_t released_ = 0;          // runs handed back by the caller: their slots are free
  uint64_t woken_ = 0;             // released_ when the threads were last woken
  int waiting_ = 0;                // threads waiting for a slot
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kv::dbase

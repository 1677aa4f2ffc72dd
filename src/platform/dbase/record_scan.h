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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace kv::dbase

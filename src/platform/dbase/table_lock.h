// A table lock held for one scope: taken by Take(), let go when the holder goes, whatever
// path leaves the scope.
#pragma once

#include "platform/base/status.h"
#include "platform/dbase/table.h"

namespace kv::dbase {

// Not shared between threads; the table must outlive it.
class TableLock {
 public:
  explicit TableLock(Table* t) : t_(t) {}
  ~TableLock() {
    if (held_) t_->UnlockTable();
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

  // Locks the whole table as Table::LockTable does (waiting as its options say).
  Status Take() {
    KV_RETURN_IF_ERROR(t_->LockTable());
    held_ = true;
    return Status::OK();
  }

 private:
  Table* t_;
  bool held_ = false;
};

}  // namespace kv::dbase

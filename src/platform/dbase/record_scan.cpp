#include "platform/dbase/record_scan.h"

#include <algorithm>

namespace kv::dbase {

RecordScan::RecordScan(const Table& table, size_t run_bytes)
    : table_(table),
      len_(std::max<size_t>(1, table.header().record_length)),
      per_run_(static_cast<uint32_t>(std::max<size_t>(1, run_bytes / len_))) {}

std::string_view RecordScan::At(uint32_t recno) {
  if (recno == 0 || recno > table_.RecordCount()) {
    status_ = Status::OK();
    return {};
  }
  if (first_ == 0 || recno < first_ || recno >= first_ + have_) {
    have_ = 0;
    first_ = recno;
    status_ = table_.ReadRecords(recno, per_run_, &run_);
    if (!status_.ok()) {
      first_ = 0;
      return {};
    }
    have_ = static_cast<uint32_t>(run_.size() / len_);
    if (have_ == 0) {
      first_ = 0;
      return {};
    }
  }
  return std::string_view(run_.data() + size_t{recno - first_} * len_, len_);
}

}  // namespace kv::dbase

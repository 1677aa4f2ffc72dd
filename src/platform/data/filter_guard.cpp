#include "platform/data/filter_guard.h"

namespace kv::data {

FilterGuard::FilterGuard(Dataset& dataset) : dataset_(dataset), saved_(dataset.SaveFilterState()) {}

FilterGuard::~FilterGuard() { Restore(); }

Status FilterGuard::Restore() {
  if (done_) return Status::OK();
  done_ = true;
  Status st = dataset_.RestoreFilterState(saved_);
  if (!st.ok()) {
    // A pending record that cannot be posted must not keep the narrowed filter alive.
    dataset_.Cancel();
    Status again = dataset_.RestoreFilterState(saved_);
    if (!again.ok()) return again;
  }
  return st;
}

}  // namespace kv::data

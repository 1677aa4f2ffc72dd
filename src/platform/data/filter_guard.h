// FilterGuard: puts a dataset's filter back when a scope ends.
//
// The datasets of the data module are shared by every form; a form that narrows one for a
// count or a list must leave the standing filter in force however it leaves (an early
// return, an error, a message box that ends the action). The guard saves the filter text,
// its options, the on/off switch and the filter-record callback, and restores all of them
// in its destructor:
//
//   {
//     FilterGuard guard(loans);
//     KV_RETURN_IF_ERROR(loans.SetFilter("(返却済 <> True) and (利用者番号 = " + r + ")"));
//     count = loans.RecordCount();
//   }  // "(返却済 <> True)" is in force again here
//
// Restoring posts a pending edit first, like any filter change; should that fail, the edit
// is cancelled so that the filter is back in any case.
#pragma once

#include "platform/data/dataset.h"

namespace kv::data {

class FilterGuard {
 public:
  // Does not take ownership. REQUIRES: `dataset` outlives the guard.
  explicit FilterGuard(Dataset& dataset);
  ~FilterGuard();
  FilterGuard(const FilterGuard&) = delete;
  FilterGuard& operator=(const FilterGuard&) = delete;

  // Restores now (the destructor then does nothing more) and gives the status of it.
  Status Restore();

 private:
  Dataset& dataset_;
  FilterState saved_;
  bool done_ = false;
};

}  // namespace kv::data

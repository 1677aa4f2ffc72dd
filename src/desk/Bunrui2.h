// TBunruiReport2: spine labels for the "キハラ60663" sheet, 6 × 8 = 48 a sheet, over the books the
// print-range form selected into DataModule1.QueryZosho. Each label holds three centred
// lines: 分類記号, 図書記号 and 巻冊記号.
//
// User-interface thread only.
#pragma once

#include "platform/report/report.h"

namespace kv::core {
class TDataModule1;
}

namespace kv::desk {

class TBunruiReport2 {
 public:
  explicit TBunruiReport2(kv::core::TDataModule1& dm);
  ~TBunruiReport2();

  kv::report::Report& QuickRep1() { return rep_; }

 private:
  kv::report::Report rep_;
};

// The process-wide instance; set by the start-up that creates it (may be nullptr).
extern TBunruiReport2* BunruiReport2;

}  // namespace kv::desk

// TQR_Entai: the overdue list, A4 landscape, one ruled line per overdue loan, over
// DataModule1.QueryTokusoku as the overdue selection left it (see TokusokuRep.h).
//
// User-interface thread only.
#pragma once

#include <QString>

#include "desk/Barcode.h"
#include "platform/report/report.h"

namespace kv::core {
class TDataModule1;
}

namespace kv::desk {

// The name the overdue prints give a reader missing from 利用者 (their loans are overdue
// all the same).
inline constexpr char kUnknownReaderName[] = "（登録のない利用者）";

// True when the overdue query's current row is a loan of a reader missing from 利用者.
bool IsUnknownReader(kv::core::TDataModule1& dm);

class TQR_Entai {
 public:
  // Left edges (mm) of the list's columns, and its width.
  static constexpr double kColumnX[] = {0, 22, 50, 90, 110, 215, 255};
  static constexpr double kWidth = 277;

  explicit TQR_Entai(kv::core::TDataModule1& dm);
  ~TQR_Entai();

  kv::report::Report& QuickRep1() { return rep_; }

  // Hooks.
  void QuickRepBeforePrint();
  void QRDBText2Print(QString& value);
  void QRDBText4Print(QString& value);

 private:
  kv::report::Report rep_;
  int keta_ = 6;
  bool tume_moji_ = false;
  ClassNameCache class_names_;
};

}  // namespace kv::desk

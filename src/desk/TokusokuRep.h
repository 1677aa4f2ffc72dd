// TTokusokuReport: overdue reminders, four a page (two rows of two), one per overdue loan
// in DataModule1.QueryTokusoku; and PrintOverdue, the selection behind both overdue prints
// of the main menu (the reminders and the overdue list, Entai.h).
//
// User-interface thread only.
#pragma once

#include <QString>

#include "platform/dbase/value.h"
#include "desk/Barcode.h"
#include "platform/report/report.h"

class QWidget;

namespace kv::core {
class TDataModule1;
}

namespace kv::desk {

class TTokusokuReport {
 public:
  explicit TTokusokuReport(kv::core::TDataModule1& dm);
  ~TTokusokuReport();

  kv::report::Report& QuickRep1() { return rep_; }

  // Hooks.
  void QuickRepBeforePrint();
  void QRDBText14Print(QString& value);
  void QRExpr3Print(QString& value);

 private:
  kv::core::TDataModule1& dm_;
  kv::report::Report rep_;
  kv::report::Element* label_school_ = nullptr;
  kv::report::Element* title_box_ = nullptr;
  int keta_ = 6;
  bool tume_moji_ = false;
  ClassNameCache class_names_;
};

enum class OverduePrint {
  kReminders,  // Button9: TTokusokuReport
  kList,       // Button18: TQR_Entai
};

// Selects the loans that are open and were due before `today` into QueryTokusoku (while
// the progress window shows), then previews the reminders or the list over `owner`, and
// closes the query so that the next print reads the tables afresh. Nothing overdue: the
// librarian is told and nothing is shown. The password guard is the caller's.
void PrintOverdue(kv::core::TDataModule1& dm, QWidget* owner, OverduePrint what,
                  kv::Date today = kv::Date::Today());

}  // namespace kv::desk

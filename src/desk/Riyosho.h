// TRiyoshoReport: reader cards (利用者証), five strips of 54 × 180 mm a sheet, over the
// readers the print-range form selected by filtering DataModule1.TableRiyosha.
//
// A card folds at x = 90 mm: the front (left) carries an oval in the card colour with
// "図書館 / 利用者 / カード", the reader's NW7 barcode, and a ruled box with number, name,
// the school's library name and address; the back (right) carries the opening hours and
// the rules of use. The texts and the colour come from the settings file (sections 基本設定
// and 利用証) through the settings form's open settings object; the barcode digits from
// the settings form's digits control as it stands.
//
// User-interface thread only.
#pragma once

#include <QColor>
#include <QString>

#include "platform/report/report.h"

namespace kv::core {
class TDataModule1;
}

namespace kv::desk {

class TRiyoshoReport {
 public:
  explicit TRiyoshoReport(kv::core::TDataModule1& dm);
  ~TRiyoshoReport();

  kv::report::Report& QuickRep1() { return rep_; }

  // Hooks.
  void QuickRepBeforePrint();
  void QRDBText3Print(QString& value);
  void LabelMes2Print(QString& value);

  // The card colour of the last run (0x00BBGGRR in the settings file).
  QColor CardColor() const { return color_; }

 private:
  kv::core::TDataModule1& dm_;
  kv::report::Report rep_;
  kv::report::Element* shape1_ = nullptr;
  kv::report::Element* memo1_ = nullptr;
  kv::report::Element* label_school_ = nullptr;
  kv::report::Element* label_adress_ = nullptr;
  kv::report::Element* label_time1_ = nullptr;
  kv::report::Element* label_time2_ = nullptr;
  kv::report::Element* label_mes1_ = nullptr;
  kv::report::Element* label_mes2_ = nullptr;
  QString mes22_;
  QString mes23_;
  QColor color_;
};

// The process-wide instance; set by the start-up that creates it (may be nullptr).
extern TRiyoshoReport* RiyoshoReport;

// A settings colour value (0x00BBGGRR, as the settings file stores it) as a colour.
QColor ColorFromSetting(int value);

}  // namespace kv::desk

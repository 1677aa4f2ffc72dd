// TDaichoReport: the book register (基本台帳), A4 landscape, 25 ruled lines a page, over
// the books in DataModule1.QueryZosho as the caller selected them (the print-range form,
// or the catalogue editor's list print).
//
// The page header prints the report title, which callers set (SetTitle); the page footer
// prints the date and time and the page number as "-n-".
//
// User-interface thread only.
#pragma once

#include <QString>

#include "platform/report/report.h"

namespace kv::core {
class TDataModule1;
}

namespace kv::desk {

class TDaichoReport {
 public:
  // Left edges (mm, from the line's left end) of the register's columns, in order.
  static constexpr double kColumnX[] = {0,     16.1,  31.8,  64.0,  150.0, 172.0, 180.0,
                                        187.0, 195.0, 203.0, 223.0, 234.0, 257.0};
  static constexpr double kLineWidth = 270.14;

  explicit TDaichoReport(kv::core::TDataModule1& dm);
  ~TDaichoReport();

  kv::report::Report& QuickRep1() { return rep_; }
  // The title of the preview, the print job and the page header.
  void SetTitle(const QString& title);
  const QString& Title() const { return rep_.title; }

  // Hooks.
  void QuickRepBeforePrint();
  void QRDBText2Print(QString& value);
  void QRSysData2Print(QString& value);

 private:
  kv::report::Report rep_;
  kv::report::Element* title_label_ = nullptr;
  int keta_ = 6;
  bool tume_moji_ = false;
};

// The process-wide instance; set by the start-up that creates it (may be nullptr).
extern TDaichoReport* DaichoReport;

}  // namespace kv::desk

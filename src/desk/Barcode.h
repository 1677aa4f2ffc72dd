// TBarcodeReport: barcode labels for books, 24 a sheet (3 across, 8 down), over the books
// the print-range form selected into DataModule1.QueryZosho.
//
// Each label: the caption 登録番号 with the number (zero-padded when the settings say so),
// the NW7 barcode of the number (always padded to Keta digits), the title, and the school's
// library name.
//
// Also home of the NW7 text rule that every barcode of the desk follows, and of the small
// settings look-ups the layouts share.
//
// User-interface thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/report/report.h"

namespace kv::core {
class TDataModule1;
}

namespace kv::desk {

// NW7Text(n, d): "a", n with leading zeros to at least d digits, "d".
QString NW7Text(int64_t n, int d);
// A number field's text as an integer (blanks around it allowed); false for anything else.
bool NumberText(const QString& text, int64_t* n);
// Digits of reader barcodes: the settings form's digits control as it stands now, or Keta()
// when the program has no settings form.
int BarcodeDigits();
// The class name of a class code given as text; empty for an empty or non-numeric code.
QString ClassNameOf(const QString& code);
// ClassNameOf kept for one report run: a run over thousands of loans asks for the same few
// classes again and again, and each answer would read the settings file anew. Clear it when
// a run starts, so that a changed name is seen by the next run.
class ClassNameCache {
 public:
  QString Get(const QString& code);
  void Clear() { names_.clear(); }

 private:
  std::map<QString, QString> names_;
};
// The number as the register and labels show it: zero-padded to `keta` digits when
// `tume_moji`, else unchanged.
QString FilledNumber(const QString& number, bool tume_moji, int keta);

class TBarcodeReport {
 public:
  explicit TBarcodeReport(kv::core::TDataModule1& dm);
  ~TBarcodeReport();

  kv::report::Report& QuickRep1() { return rep_; }

  // Hooks.
  void QuickRepBeforePrint();
  void QRDBText1Print(QString& value);
  void QRDBText2Print(QString& value);

 private:
  kv::report::Report rep_;
  kv::report::Element* label_school_ = nullptr;
  int keta_ = 6;
  bool tume_moji_ = false;
};

// The process-wide instance; set by the start-up that creates it (may be nullptr: the
// print-range form then makes one for the print).
extern TBarcodeReport* BarcodeReport;

}  // namespace kv::desk

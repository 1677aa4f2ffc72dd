// TQR_Classbar: the readers of each class with their barcodes, four columns of eleven
// cells a page, over DataModule1.QueryClassBar (readers with a class, by class, homeroom
// number and reading). Every class starts a new page with a header cell: the class code
// and the class name.
//
// Made for each use: PrintClassBarcodes opens the query, previews the list and closes the
// query again.
//
// User-interface thread only.
#pragma once

#include <QString>

#include "platform/report/report.h"

class QWidget;

namespace kv::core {
class TDataModule1;
}

namespace kv::desk {

class TQR_Classbar {
 public:
  explicit TQR_Classbar(kv::core::TDataModule1& dm);
  ~TQR_Classbar();

  kv::report::Report& QuickRep1() { return rep_; }

  // Hooks.
  void QRDBText5Print(QString& value);
  void QRDBText3Print(QString& value);

 private:
  kv::core::TDataModule1& dm_;
  kv::report::Report rep_;
};

// The main menu's class barcode list: opens QueryClassBar, previews the list over `owner`,
// and closes the query. A query or report that fails is told to the librarian.
void PrintClassBarcodes(kv::core::TDataModule1& dm, QWidget* owner);

}  // namespace kv::desk

// TRepTotalBooksForm: the per-title list ("書名別貸出回数一覧"), A4 landscape, one ruled line
// per book lent at least the window's minimum number of times.
//
// User-interface thread only.
#pragma once

#include <QString>

#include "platform/report/report.h"

namespace kv::data {
class Dataset;
}

namespace kv::desk {

class TRepTotalBooksForm {
 public:
  // Left edges (mm) of the columns, and the list's width.
  static constexpr double kColumnX[] = {0, 22, 42, 142, 192, 257};
  static constexpr double kWidth = 277;

  // `titles`: the per-title rows (not owned), with 登録番号, 分類記号, 書名, 叢書名, 著者名,
  // 冊数; `minimum`: the window's minimum number of loans.
  TRepTotalBooksForm(kv::data::Dataset* titles, int minimum);
  ~TRepTotalBooksForm();

  kv::report::Report& QuickRep1() { return rep_; }

  bool QRBand2BeforePrint();
  // The first half-width blank of the author becomes a full-width one.
  static void QRDBText4Print(QString& value);

 private:
  kv::report::Report rep_;
  kv::data::Dataset* titles_;
  int minimum_;
};

}  // namespace kv::desk

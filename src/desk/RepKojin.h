// TReportKojin: the per-reader list ("個人別貸出総計一覧"), A4 landscape in three columns:
// class name, HRNO, name and loans of each reader of the per-reader window's rows, with
// the window's minimum and "pupils only" choices.
//
// User-interface thread only.
#pragma once

#include <QString>
#include <map>

#include "platform/report/report.h"

namespace kv::data {
class Dataset;
}

namespace kv::desk {

class TReportKojin {
 public:
  struct Choice {
    bool minimum = false;  // CheckBox1: at least `count` loans
    int count = 1;
    bool pupils_only = false;  // CheckBox2: class codes below 71 only
  };
  static constexpr double kColumnWidth = 89;
  static constexpr double kColumnGap = 5;

  // `readers`: the per-reader rows (not owned), with the fields syozoku, HRNO, 氏名,
  // COUNT___.
  TReportKojin(kv::data::Dataset* readers, Choice choice);
  ~TReportKojin();

  kv::report::Report& QuickRep1() { return rep_; }

  // Whether the reader's line prints.
  bool QRBand2BeforePrint();
  // Whether any reader's line prints (walks the rows: the current row moves).
  bool PrintsAnyLine();
  // The class code becomes the class name; a blank code an empty name.
  void QRDBText1Print(QString& value);

 private:
  kv::report::Report rep_;
  kv::data::Dataset* readers_;
  Choice choice_;
  std::map<int, QString> names_;  // class code -> name, read at the start of a run
};

}  // namespace kv::desk

// TReportYoyaku: the reservation notices, two a page, one per reservation whose book has
// come back (印刷必要 true in DataModule1.TableYoyaku); and PrintReservationNotices, the
// main menu's 予約印刷 (TMainForm.YoyakuRep).
//
// A notice has two halves: the reader's slip (left) with the hold deadline, and the staff
// slip (right) that stays with the book. The hold deadline is the day of printing + 7.
//
// User-interface thread only.
#pragma once

#include <QDate>
#include <QString>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/base/status.h"
#include "platform/report/report.h"

class QWidget;

namespace kv::core {
class TDataModule1;
}
namespace kv::data {
class TableDataset;
}

namespace kv::desk {

// A reservation: the pair of book and reader, which is unique among reservations.
struct ReservationKey {
  int64_t book = 0;    // 登録番号
  int64_t reader = 0;  // 利用者番号
  auto operator<=>(const ReservationKey&) const = default;
};

class TReportYoyaku {
 public:
  explicit TReportYoyaku(kv::core::TDataModule1& dm);
  ~TReportYoyaku();

  kv::report::Report& QuickRep1() { return rep_; }

  // The reservations on the pages that `pages` (1-based) name, in `doc` as the last run
  // made it.
  std::vector<ReservationKey> KeysOnPages(const kv::report::Document& doc,
                                          const std::vector<int>& pages) const;

  // Hooks.
  void QRExprLimPrint(QString& value);
  void QRExpr3Print(QString& value);

 private:
  kv::core::TDataModule1& dm_;
  kv::report::Report rep_;
  kv::report::Element* title_box1_ = nullptr;
  kv::report::Element* title_box2_ = nullptr;
  std::map<int, ReservationKey> keys_;  // record of the run -> reservation
};

// Prints the notices that are due and, once the librarian confirms that they came out
// right, deletes the reservations whose notices were printed. Nothing printed, or a No:
// nothing is deleted, so the notices come again next time. The reservation table's
// filter is as before afterwards.
void PrintReservationNotices(kv::core::TDataModule1& dm, QWidget* owner);

// Deletes the reservations of `printed` (those another desk removed meanwhile are passed
// over) in one batch of the table: all of them, or none when anything fails.
Status DeletePrinted(kv::data::TableDataset& yoyaku, const std::vector<ReservationKey>& printed);

}  // namespace kv::desk

/*
 * Builds the two-slip reservation notice report over the reservation table and runs the
 * print-then-delete flow around it. The constructor lays out one detail band per record, and the
 * band's before_print hook records which book and reader each record of the run holds in keys_.
 * After the preview, KeysOnPages maps the pages actually sent back to those pairs.
 * PrintReservationNotices filters the table to flagged rows, previews, asks for confirmation, and
 * passes the printed pairs to DeletePrinted, which removes them in one batch.
 */
#include "desk/YoyakuRep.h"

#include <set>

#include "desk/Barcode.h"
#include "platform/data/filter_guard.h"
#include "platform/dbase/table.h"
#include "platform/ui/dialogs.h"
#include "shared/core/data_module.h"

namespace kv::desk {

using kv::report::Align;
using kv::report::BandType;

namespace {

// Size of one notice band. The staff slip runs from kStaffX to kWidth, so it is 190 - 110 = 80
// wide, and the cut line sits 3 to the left of it.
constexpr double kHeight = 140;
constexpr double kWidth = 190;
constexpr double kStaffX = 110;  // the staff slip starts here
const QColor kYellow(0xFF, 0xFF, 0x00);

}  // namespace

TReportYoyaku::TReportYoyaku(kv::core::TDataModule1& dm) : dm_(dm) {
  rep_.title = QStringLiteral("予約本返却通知");
  rep_.dataset = &dm.TableYoyaku;
  rep_.page = {.landscape = false, .top = 8, .bottom = 8, .left = 10, .right = 10};

  auto& n = rep_.AddBand(BandType::kDetail, "DetailBand1", kHeight, kWidth);
  n.frame = kv::report::kFrameBottom;  // where to cut the two notices apart
  n.frame_width = 0.1;
  // Runs for each record the band prints and keys that record's number in the run to its book and
  // reader. Returning true lets the band print. KeysOnPages depends on this map.
  n.before_print = [this] {
    keys_[rep_.RecordNumber()] = {dm_.TableYoyaku.FieldByName("登録番号").AsInteger(),
                                  dm_.TableYoyaku.FieldByName("利用者番号").AsInteger()};
    return true;
  };
  const kv::report::Font label{.points = 10};
  // Gives each of the three deadline elements the same hook, so both slips show one date.
  auto deadline = [this](kv::report::Element& e) {
    e.on_print = [this](QString& v) { QRExprLimPrint(v); };
  };
  // QRExpr3Print also fills both title boxes, so attaching it here refreshes the titles for the
  // current record before the band is drawn.
  auto class_name = [this](kv::report::Element& e) {
    e.on_print = [this](QString& v) { QRExpr3Print(v); };
  };
  auto san = [](QString& v) { v += QStringLiteral("さん"); };
  auto hakko = [](QString& v) { v += QStringLiteral("  発行"); };

  // The reader's slip.
  n.AddShape("QRShape1", {3, 4, 100, 21}, kv::report::Shape::kRectangle, Qt::black, kYellow, 0.3);
  n.AddLabel("QRLabel1", {3, 6.5, 100, 17},
             QStringLiteral("あなたの予約した資料が\n　　　　　　返却されました！"),
             {.points = 16, .bold = true}, Align::kCenter);
  n.AddLabel("QRLabel2", {3, 29, 22, 6}, QStringLiteral("保管期限"), {.points = 12, .bold = true});
  // Given no expression: its whole text comes from QRExprLimPrint.
  deadline(n.AddExpr("QRExprLim", {26, 28.5, 50, 7}, {}, {.points = 14, .bold = true}));
  n.AddLabel("QRLabel3", {3, 38, 22, 5}, QStringLiteral("利用者番号"), label);
  n.AddDBText("QRDBText1", {26, 37.7, 30, 5.5}, "利用者番号", {.points = 11});
  // Bound to 所属. The hook replaces that field's text with ClassNameOf's result.
  class_name(n.AddDBText("QRExpr3", {58, 37.7, 45, 5.5}, "所属", {.points = 11}));
  n.AddDBText("QRDBText2", {3, 45, 100, 8}, "氏名", {.points = 15}).on_print = san;
  n.AddLabel("QRMemo1", {3, 55, 100, 21},
             QStringLiteral("　あなたが予約された下記の資料が返却されました。\n"
                            "保管してありますので、この用紙を持ってカウンター\n"
                            "係に申し出てください。なお保管期限までに来ない場\n"
                            "合は次の人に貸し出します。"),
             {.points = 11});
  n.AddLabel("QRLabel4", {3, 78, 16, 5}, QStringLiteral("予約日"), label);
  n.AddDBText("QRDBText3", {20, 78, 40, 5}, "予約日", label);
  n.AddDBText("QRDBText4", {3, 85, 100, 5}, "著者名", label);
  // Takes its text from QRExpr3Print, not from a field binding. It wraps because a long title
  // needs several lines in the box.
  title_box1_ = &n.AddLabel("QRMemo2", {3, 91, 100, 13}, QString(), {.points = 12, .bold = true});
  title_box1_->wrap = true;
  n.AddDBText("QRDBText5", {3, 105, 100, 5}, "出版者", label).on_print = hakko;
  n.AddLabel("QRLabel5", {3, 115, 22, 6}, QStringLiteral("保管期限"), {.points = 12, .bold = true});
  deadline(n.AddExpr("QRExprLim2", {26, 114.5, 50, 7}, {}, {.points = 14, .bold = true}));

  // Cut line between the slips.
  n.AddRule("QRShape2", kStaffX - 3, 2, kStaffX - 3, kHeight - 2, 0.1);

  // The staff slip.
  const double x = kStaffX, w = kWidth - kStaffX;
  auto& head = n.AddLabel("QRLabel6", {x, 4, 26, 8}, QStringLiteral("予約本"),
                          {.points = 14, .bold = true}, Align::kCenter);
  head.frame = kv::report::kFrameAll;
  head.frame_width = 0.3;
  n.AddLabel("QRLabel7", {x, 16, 18, 5}, QStringLiteral("登録番号"), label);
  n.AddDBText("QRDBText6", {x + 19, 15.7, 40, 5.5}, "登録番号", {.points = 11});
  n.AddDBText("QRDBText7", {x, 23, w, 5}, "著者名", label);
  title_box2_ = &n.AddLabel("QRMemo3", {x, 29, w, 12}, QString(), {.points = 11, .bold = true});
  title_box2_->wrap = true;
  n.AddDBText("QRDBText8", {x, 42, w, 5}, "出版者", label).on_print = hakko;
  n.AddLabel("QRLabel8", {x, 50, 16, 5}, QStringLiteral("予約者"), {.points = 10, .bold = true});
  class_name(n.AddDBText("QRExpr5", {x + 17, 50, w - 17, 5}, "所属", label));
  n.AddLabel("QRLabel9", {x, 56.5, 20, 5}, QStringLiteral("利用者番号"), label);
  n.AddDBText("QRDBText9", {x + 21, 56.5, w - 21, 5}, "利用者番号", label);
  n.AddLabel("QRLabel10", {x, 63, 10, 5}, QStringLiteral("氏名"), label);
  n.AddDBText("QRDBText10", {x + 11, 62.7, w - 11, 5.5}, "氏名", {.points = 11}).on_print = san;
  n.AddLabel("QRLabel11", {x, 70, 16, 5}, QStringLiteral("予約日"), label);
  n.AddDBText("QRDBText11", {x + 17, 70, 40, 5}, "予約日", label);
  n.AddLabel("QRLabel12", {x, 77, 18, 5}, QStringLiteral("保管期限"), label);
  deadline(n.AddExpr("QRExpr2", {x + 19, 77, 40, 5}, {}, {.points = 10, .bold = true}));
  n.AddLabel("QRMemo4", {x, 88, w, 40},
             QStringLiteral("《図書委員への注意》\n"
                            "\n"
                            "　予約者が上記の保管期限を過ぎても借りに\n"
                            "こない場合は、「返却処理」をしてから書架に\n"
                            "戻してください。次の予約者がある場合は予約\n"
                            "通知のための処理を自動的に実行します。"),
             {.points = 8});
}

TReportYoyaku::~TReportYoyaku() = default;

// Walks the named pages in the order given. Page numbers outside 1..pages.size() are skipped, as
// are records with no entry in keys_. A reservation on several pages, or a page named twice, is
// returned once, where it was first met. For example, pages {2, 2, 9} in a 3-page document gives
// page 2's pairs once.
std::vector<ReservationKey> TReportYoyaku::KeysOnPages(const kv::report::Document& doc,
                                                       const std::vector<int>& pages) const {
  std::set<ReservationKey> seen;
  std::vector<ReservationKey> out;
  for (int page : pages) {
    if (page < 1 || page > static_cast<int>(doc.pages.size())) continue;
    for (int record : doc.pages[page - 1].Records()) {
      auto it = keys_.find(record);
      // insert(...).second is true only the first time a pair is seen, which keeps the output free
      // of duplicates.
      if (it != keys_.end() && seen.insert(it->second).second) out.push_back(it->second);
    }
  }
  return out;
}

// The date comes from the report's clock at print time. A notice printed on day D shows D + 7 as
// yyyy/MM/dd, and addDays carries across month and year ends.
void TReportYoyaku::QRExprLimPrint(QString& value) {
  // Seven days from the day the notice is printed, not from the day the book came back.
  value = rep_.Now().date().addDays(7).toString(QStringLiteral("yyyy/MM/dd"));
}

// `value` arrives as the 所属 field text. The title is read from the record the report currently
// stands on, so each band gets its own.
void TReportYoyaku::QRExpr3Print(QString& value) {
  value = ClassNameOf(value);
  const QString title = QString::fromStdString(dm_.TableYoyaku.FieldByName("書名").AsString());
  title_box1_->SetText(title);
  title_box2_->SetText(title);
}

// Returns NotFound when the dataset has no open table. Otherwise it locates each pair by both key
// fields and deletes it, then commits the batch. Any error rolls back and rereads the dataset.
Status DeletePrinted(kv::data::TableDataset& yoyaku, const std::vector<ReservationKey>& printed) {
  dbase::Table* table = yoyaku.table();
  if (table == nullptr) return Status::NotFound("貸出予約の表が開かれていません。");
  dbase::BatchGuard batch(table);
  KV_RETURN_IF_ERROR(batch.Begin());
  // The lambda gives KV_RETURN_IF_ERROR a scope to leave, so an error inside the loop still
  // reaches the rollback below.
  Status st = [&]() -> Status {
    for (const ReservationKey& key : printed) {
      Status found = yoyaku.Locate("登録番号;利用者番号",
                                   {kv::Value::Integer(key.book), kv::Value::Integer(key.reader)});
      if (found.IsNotFound()) continue;  // already gone (another desk)
      KV_RETURN_IF_ERROR(found);
      KV_RETURN_IF_ERROR(yoyaku.Delete());
    }
    return batch.Commit();
  }();
  if (st.ok()) return st;
  Status undo = batch.Rollback();
  // The dataset dropped the rows it deleted; it reads them again.
  yoyaku.Refresh();
  // When the rollback fails as well, both messages are returned, the first error first.
  if (!undo.ok()) return Status::IOError(st.message() + "\n" + undo.message());
  return st;
}

// Filters to flagged rows, then previews. Only pairs on pages that were sent, and only after a
// Yes, reach DeletePrinted. Each early return leaves the filter to the guard.
void PrintReservationNotices(kv::core::TDataModule1& dm, QWidget* owner) {
  using kv::ui::Dialogs;
  kv::data::TableDataset& yoyaku = dm.TableYoyaku;
  // Whatever happens below, the table shows what it showed before.
  kv::data::FilterGuard guard(yoyaku);
  Status st = yoyaku.SetFilter("印刷必要 = True");
  // Filtering is switched on only when the filter text was accepted. Either failure is shown, and
  // the function returns.
  if (st.ok()) st = yoyaku.SetFiltered(true);
  if (!st.ok()) {
    Dialogs().ShowMessage(QString::fromStdString(st.message()));
    return;
  }
  if (yoyaku.RecordCount() == 0) {
    Dialogs().MessageBox(QStringLiteral("印刷の必要はありません"), QStringLiteral("確認"),
                         kv::ui::kOk, kv::ui::Icon::kInformation);
    return;
  }

  std::vector<ReservationKey> printed;
  int due = 0;
  {
    // The report and its document live only in this block. Only the printed pairs and the run's
    // record count leave it.
    TReportYoyaku notices(dm);
    kv::report::Document doc;
    kv::report::PrintOutcome outcome;
    st = notices.QuickRep1().Preview(owner, &outcome, &doc);
    if (!st.ok()) {
      Dialogs().ShowMessage(QString::fromStdString(st.message()));
      return;
    }
    due = doc.record_count;
    // When outcome.sent is false, `printed` stays empty and the early return below follows.
    if (outcome.sent) printed = notices.KeysOnPages(doc, outcome.pages);
  }
  // Only notices that went to the printer may be deleted: a preview closed without
  // printing keeps them all.
  if (printed.empty()) {
    Dialogs().MessageBox(
        QStringLiteral("予約通知は印刷されませんでした。\r予約は削除せずに残してあります。"),
        QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kInformation);
    return;
  }
  // The count is of distinct reservations printed, which can be fewer than the run's records.
  const int answer = Dialogs().MessageBox(
      QStringLiteral("予約通知全%1件は正常に印刷されましたか。").arg(printed.size()),
      QStringLiteral("確認"), kv::ui::kYes | kv::ui::kNo, kv::ui::Icon::kQuestion);
  // Any answer but Yes deletes nothing.
  if (answer != kv::ui::kYes) {
    Dialogs().MessageBox(QStringLiteral("印刷をやり直してください"), QStringLiteral("エラー"),
                         kv::ui::kYes, kv::ui::Icon::kError);
    return;
  }
  // Delete by book and reader among the records still flagged: a notice flagged by the
  // desk while the preview was open was not printed and stays. The notices printed go all
  // together or not at all, so that a failure half-way leaves none deleted and the next
  // printing sends them again, rather than some of them twice and some never.
  st = DeletePrinted(yoyaku, printed);
  if (!st.ok()) {
    Dialogs().ShowMessage(QStringLiteral("予約の削除ができませんでした。予約は削除せずに残してあります。\r") +
                          QString::fromStdString(st.message()));
    return;
  }
  // For example, a run of 5 notices with 3 printed tells the librarian 2 were kept.
  const int left = due - static_cast<int>(printed.size());
  if (left > 0) {
    Dialogs().MessageBox(
        QStringLiteral("印刷されなかった予約通知%1件は削除せずに残してあります。").arg(left),
        QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kInformation);
  }
}

}  // namespace kv::desk

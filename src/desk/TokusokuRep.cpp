/*
 * Builds the overdue reminder report and runs both overdue prints. The constructor lays out one
 * reminder as a detail band over QueryTokusoku and hooks the report's before-print and per-field
 * print callbacks back into this object. Before each run, QuickRepBeforePrint reloads the number
 * settings and the school name and empties the class-name cache, which QRExpr3Print then fills
 * record by record. PrintOverdue filters and opens QueryTokusoku, hands it to the reminder report
 * or the list report for preview, and closes it again on every path once the open has been tried.
 */
#include "desk/TokusokuRep.h"

#include "desk/Barcode.h"
#include "desk/Entai.h"
#include "platform/ui/dialogs.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"
#include "shared/forms/messageF.h"

namespace kv::desk {

using kv::report::Align;
using kv::report::BandType;

namespace {
// Width of one reminder in mm. Two of them, the 16 mm gap and the 12 mm side margins add up to 12
// + 85 + 16 + 85 + 12 = 210 mm.
constexpr double kWidth = 85;
}  // namespace

TTokusokuReport::TTokusokuReport(kv::core::TDataModule1& dm) : dm_(dm) {
  rep_.title = QStringLiteral("督促状の印刷");
  // The report reads whatever QueryTokusoku holds when Preview runs, so the query must already be
  // filtered and open; PrintOverdue does both before it builds this report.
  rep_.dataset = &dm.QueryTokusoku;
  // Two rows of two reminders of 141 mm: the 5 mm header and footer leave 2.5 mm margins.
  rep_.page = {.landscape = false,
               .top = 2.5,
               .bottom = 2.5,
               .left = 12,
               .right = 12,
               .columns = 2,
               .column_gap = 16,
               .order = kv::report::ColumnOrder::kAcross};
  // Runs before each print run, so the settings and the cleared cache are fresh for every preview
  // or print.
  rep_.before_print = [this] { QuickRepBeforePrint(); };
  rep_.AddBand(BandType::kPageHeader, "PageHeaderBand1", 5);
  rep_.AddBand(BandType::kPageFooter, "PageFooterBand1", 5);

  // One 141 mm band per record of the dataset, which gives one reminder per overdue loan.
  auto& r = rep_.AddBand(BandType::kDetail, "DetailBand1", 141, kWidth);
  r.frame = kv::report::kFrameAll;
  r.frame_width = 0.1;  // where to cut
  r.AddLabel("QRLabel1", {0, 6, kWidth, 9}, QStringLiteral("延滞者督促状"),
             {.points = 18, .bold = true}, Align::kCenter);
  r.AddSysData("QRSysData1", {45, 17, 36, 5}, kv::report::SysData::kDate, {.points = 10},
               Align::kRight);
  // The field's 所属 value is swapped for a class name, and the same hook fills the title box,
  // because that box is a plain label that no field feeds.
  r.AddDBText("QRExpr3", {5, 24, 76, 6}, "所属", {.points = 12}).on_print = [this](QString& v) {
    QRExpr3Print(v);
  };
  r.AddLabel("QRLabel2", {5, 31.5, 22, 5}, QStringLiteral("利用者番号"), {.points = 10});
  r.AddDBText("QRDBText1", {28, 31, 40, 5.5}, "利用者番号", {.points = 11});
  r.AddDBText("QRDBText2", {5, 38, 76, 8}, "氏名", {.points = 15}).on_print =
      [this](QString& v) {
        // A reader missing from 利用者 gets no さん after the stand-in name.
        if (IsUnknownReader(dm_)) {
          v = QString::fromUtf8(kUnknownReaderName);
        } else {
          v += QStringLiteral("さん");
        }
      };
  r.AddLabel("QRMemo1", {5, 49, 76, 32},
             QStringLiteral("　あなたに貸し出している下記の資料はす\n"
                            "でに返却期限を過ぎていますので、至急返\n"
                            "却してください。\n"
                            "　延長して借りたいときは、再度貸出手続\n"
                            "きをしてください。\n"
                            "　すでに返却済みの場合はこの用紙を持っ\n"
                            "てカウンターに申し出てください。"),
             {.points = 10});
  // Call number: class, book mark, volume mark one under the other.
  r.AddShape("QRShape1", {5, 84, 20, 21}, kv::report::Shape::kRectangle);
  r.AddRule("QRShape2", 5, 91, 25, 91);
  r.AddRule("QRShape3", 5, 98, 25, 98);
  r.AddDBText("QRDBText3", {5, 85, 20, 5.5}, "分類記号", {.points = 11}, Align::kCenter);
  r.AddDBText("QRDBText4", {5, 92, 20, 5.5}, "図書記号", {.points = 11}, Align::kCenter);
  r.AddDBText("QRDBText5", {5, 99, 20, 5.5}, "巻冊記号", {.points = 11}, Align::kCenter);
  r.AddLabel("QRLabel3", {29, 84.5, 18, 5}, QStringLiteral("登録番号"), {.points = 10});
  r.AddDBText("QRDBText14", {47, 84, 34, 5.5}, "登録番号", {.points = 11}).on_print =
      [this](QString& v) { QRDBText14Print(v); };
  // Kept so QRExpr3Print can set the book title for each record; wrap lets long titles run onto
  // more lines inside the 15 mm height.
  title_box_ = &r.AddLabel("QRMemo2", {29, 91, 52, 15}, QString(), {.points = 11});
  title_box_->wrap = true;
  r.AddLabel("QRLabel4", {5, 110, 76, 5}, QStringLiteral("返却しなければならなかった日"),
             {.points = 10});
  r.AddDBText("QRDBText6", {5, 116, 76, 9}, "返却予定日", {.points = 18, .bold = true},
              Align::kCenter);
  // Left empty here; QuickRepBeforePrint fills it with the school name from the settings.
  label_school_ =
      &r.AddLabel("LabelSchool", {0, 130, kWidth, 6}, QString(), {.points = 12}, Align::kCenter);
}

TTokusokuReport::~TTokusokuReport() = default;

void TTokusokuReport::QuickRepBeforePrint() {
  // Empties the cache so that names looked up in an earlier run are not reused.
  class_names_.Clear();
  // Read once per run, not per record; QRDBText14Print uses both for every registration number.
  keta_ = kv::settings::Keta();
  tume_moji_ = kv::settings::TumeMoji();
  label_school_->text =
      QString::fromStdString(kv::settings::SchoolName()) + QStringLiteral("図書館");
}

void TTokusokuReport::QRDBText14Print(QString& value) {
  // Formats the registration number with the digit count and fill flag that were read at
  // before-print.
  value = FilledNumber(value, tume_moji_, keta_);
}

void TTokusokuReport::QRExpr3Print(QString& value) {
  // Relies on being called while QueryTokusoku sits on the record being printed, because 書名 is
  // read from the query's current row.
  value = class_names_.Get(value);
  title_box_->SetText(QString::fromStdString(dm_.QueryTokusoku.FieldByName("書名").AsString()));
}

void PrintOverdue(kv::core::TDataModule1& dm, QWidget* owner, OverduePrint what, kv::Date today) {
  kv::data::QueryDataset& query = dm.QueryTokusoku;
  Status st;
  {
    kv::forms::BusyMessage busy;
    // The date is ours, never typed: the filter text holds nothing a user wrote.
    st = query.SetFilter("(返却済 <> True) and (返却予定日 < '" + today.Slash() + "')");
    if (st.ok()) st = query.SetFiltered(true);
    if (st.ok()) st = query.Open();
  }
  // A failed filter or open skips this branch and goes on to the Close and the error message
  // below.
  if (st.ok() && query.RecordCount() == 0) {
    kv::ui::Dialogs().ShowMessage(QStringLiteral("現在延滞をしている人はいません"));
    query.Close();
    return;
  }
  if (st.ok()) {
    if (what == OverduePrint::kReminders) {
      // The report lives only inside this branch, so it is destroyed before the query is closed.
      TTokusokuReport reminders(dm);
      st = reminders.QuickRep1().Preview(owner);
    } else {
      TQR_Entai list(dm);
      st = list.QuickRep1().Preview(owner);
    }
  }
  // Reached after a preview and after any failure, so the query never stays open.
  query.Close();
  if (!st.ok()) kv::ui::Dialogs().ShowMessage(QString::fromStdString(st.message()));
}

}  // namespace kv::desk

/*
 * Builds and previews the list of reader barcodes by class over QueryClassBar. The group key is
 * the current record's 所属, so each change of class prints a header cell before that class's
 * readers, and cells fill column by column. Every barcode takes its digits from BarcodeDigits at
 * print time. A reader number that is not an integer aborts the run. PrintClassBarcodes makes a
 * fresh report for each call and closes the query on every path.
 */
#include "desk/ClassBar.h"

#include "desk/Barcode.h"
#include "platform/ui/dialogs.h"
#include "shared/core/data_module.h"

namespace kv::desk {

using kv::report::Align;
using kv::report::BandType;

namespace {
// Four cells and three gaps fill 199.51 mm across (4 × 47.89 + 3 × 2.65), plus 10.58 mm of
// margins; eleven cells take 279.4 mm down.
constexpr double kCellHeight = 25.40;
constexpr double kCellWidth = 47.89;
}  // namespace

TQR_Classbar::TQR_Classbar(kv::core::TDataModule1& dm) : dm_(dm) {
  rep_.title = QStringLiteral("利用者バーコード一覧(Kiravel)");
  rep_.dataset = &dm.QueryClassBar;
  rep_.page = {.landscape = false,
               .top = 5.29,
               .bottom = 5.29,
               .left = 5.29,
               .right = 5.29,
               .columns = 4,
               .column_gap = 2.65,
               .order = kv::report::ColumnOrder::kDown};
  rep_.group_key = [this] {
    return QString::fromStdString(dm_.QueryClassBar.FieldByName("所属").AsString());
  };

  auto& group = rep_.AddBand(BandType::kGroupHeader, "QRGroup1", kCellHeight, kCellWidth);
  group.AddRule("QRShape1", 0, 0.4, kCellWidth, 0.4, 0.8);
  group.AddLabel("QRLabel1", {1, 2.5, 20, 5}, QStringLiteral("所属コード"), {.points = 9});
  group.AddDBText("QRDBText4", {22, 2.0, 24, 5.5}, "所属", {.points = 11, .bold = true});
  group.AddDBText("QRDBText5", {0, 11, kCellWidth, 7}, "所属", {.points = 14}, Align::kCenter)
      .on_print = [this](QString& v) { QRDBText5Print(v); };

  auto& cell = rep_.AddBand(BandType::kDetail, "DetailBand1", kCellHeight, kCellWidth);
  // The homeroom number, small, before the name caption: handy for handing the slips out.
  cell.AddDBText("QRDBText6", {0.5, 1.2, 7, 4}, "HRNO", {.points = 7});
  cell.AddLabel("QRLabel2", {7.5, 1.0, 8, 4.5}, QStringLiteral("氏名"), {.points = 8});
  cell.AddDBText("QRDBText1", {15.5, 0.5, 32, 5}, "氏名", {.points = 10});
  cell.AddBarcode("QRDBText3", {0, 6.5, kCellWidth, 11}, "利用者番号", 26).on_print =
      [this](QString& v) { QRDBText3Print(v); };
  cell.AddDBText("QRDBText2", {0, 18.5, kCellWidth, 5}, "利用者番号", {.points = 9},
                 Align::kCenter);

  rep_.AddBand(BandType::kPageFooter, "PageFooterBand1", 6.35)
      .AddSysData("QRSysData1", {0, 1.5, 199.42, 4}, kv::report::SysData::kPageNumber,
                  {.points = 9}, Align::kCenter);
}

TQR_Classbar::~TQR_Classbar() = default;

// The header's large line shows the class name in place of the code; a non-numeric code prints
// empty.
void TQR_Classbar::QRDBText5Print(QString& value) { value = ClassNameOf(value); }

void TQR_Classbar::QRDBText3Print(QString& value) {
  int64_t n = 0;
  if (!NumberText(value, &n)) {
    rep_.Abort(kv::Status::InvalidArgument("利用者番号「" + value.toStdString() +
                                           "」は整数ではありません。"));
    return;
  }
  value = NW7Text(n, BarcodeDigits());
}

void PrintClassBarcodes(kv::core::TDataModule1& dm, QWidget* owner) {
  Status st = dm.QueryClassBar.Open();
  if (st.ok()) {
    TQR_Classbar list(dm);
    st = list.QuickRep1().Preview(owner);
  }
  // Closed whether Open succeeded or not, and only after the report object has been destroyed.
  dm.QueryClassBar.Close();
  if (!st.ok()) kv::ui::Dialogs().ShowMessage(QString::fromStdString(st.message()));
}

}  // namespace kv::desk

/*
 * Lays out a five-column spine label sheet over QueryZosho; each label holds the class number,
 * book mark and volume mark, centred one above the other. The widths add up to 209.6 mm across:
 * 50.5 + 5 × 16.12 + 4 × 5.5 + 56.5.
 */
#include "desk/Bunrui.h"

#include "shared/core/data_module.h"

namespace kv::desk {

using kv::report::Align;

TBunruiReport* BunruiReport = nullptr;

TBunruiReport::TBunruiReport(kv::core::TDataModule1& dm) {
  rep_.title = QStringLiteral("分類ラベルの印刷");
  rep_.dataset = &dm.QueryZosho;
  // Labels are counted along the rows of the sheet, as they are peeled off.
  rep_.page = {.landscape = false,
               .top = 5.0,
               .bottom = 57.0,
               .left = 50.5,
               .right = 56.5,
               .columns = 5,
               .column_gap = 5.5,
               .order = kv::report::ColumnOrder::kAcross};
  auto& cell = rep_.AddBand(kv::report::BandType::kDetail, "DetailBand1", 28.38, 16.12);
  // Every text spans the full cell width, so centring is measured from the middle of the label.
  const double w = 16.12;
  cell.AddDBText("QRDBText1", {0, 4, w, 6}, "分類記号", {.points = 11}, Align::kCenter);
  cell.AddDBText("QRDBText2", {0, 11.5, w, 5}, "図書記号", {.points = 9}, Align::kCenter);
  cell.AddDBText("QRDBText3", {0, 18, w, 5}, "巻冊記号", {.points = 9}, Align::kCenter);
}

TBunruiReport::~TBunruiReport() = default;

}  // namespace kv::desk

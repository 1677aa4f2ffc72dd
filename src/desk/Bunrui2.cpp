/*
 * Lays out the six-column spine label sheet over QueryZosho, with the same three centred fields as
 * TBunruiReport in wider and taller cells. The sizes add up to 209.44 mm across (21 + 6 × 22.49 +
 * 5 × 6.5 + 21) and 296 mm down for eight rows (27 + 8 × 31 + 21).
 */
#include "desk/Bunrui2.h"

#include "shared/core/data_module.h"

namespace kv::desk {

using kv::report::Align;

TBunruiReport2* BunruiReport2 = nullptr;

TBunruiReport2::TBunruiReport2(kv::core::TDataModule1& dm) {
  rep_.title = QStringLiteral("分類ラベルの印刷");
  rep_.dataset = &dm.QueryZosho;
  // Labels are counted along the rows of the sheet, as they are peeled off.
  rep_.page = {.landscape = false,
               .top = 27.0,
               .bottom = 21.0,
               .left = 21.0,
               .right = 21.0,
               .columns = 6,
               .column_gap = 6.5,
               .order = kv::report::ColumnOrder::kAcross};
  auto& cell = rep_.AddBand(kv::report::BandType::kDetail, "DetailBand1", 31.00, 22.49);
  const double w = 22.49;
  cell.AddDBText("QRDBText1", {0, 4, w, 6}, "分類記号", {.points = 11}, Align::kCenter);
  cell.AddDBText("QRDBText2", {0, 11.5, w, 5}, "図書記号", {.points = 9}, Align::kCenter);
  cell.AddDBText("QRDBText3", {0, 18, w, 5}, "巻冊記号", {.points = 9}, Align::kCenter);
}

TBunruiReport2::~TBunruiReport2() = default;

}  // namespace kv::desk

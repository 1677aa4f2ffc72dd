/*
 * Builds the landscape overdue list over the overdue query. The page header holds the title and
 * date, the framed column header holds the headings, and a ruled detail line is printed per row,
 * with the page number in the footer. The constructor lays out every band once, taking each
 * column's left edge and width from kColumnX and kWidth. Before each print run,
 * QuickRepBeforePrint empties the class-name cache and reads the digit count and fill setting. The
 * 所属 and 登録番号 hooks then use these to rewrite each row's value as it prints.
 */
#include "desk/Entai.h"

#include <iterator>
#include <string>

#include "desk/Barcode.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"

namespace kv::desk {

using kv::report::Align;
using kv::report::BandType;

namespace {
constexpr double kHeadHeight = 7.0;
constexpr double kLineHeight = 6.0;
}  // namespace

bool IsUnknownReader(kv::core::TDataModule1& dm) {
  // Looks at the query's current row, so it is only meaningful while the report is printing that
  // row; a null 利用者登録 marks the loan's reader as unknown.
  return dm.QueryTokusoku.FieldByName("利用者登録").AsValue().is_null();
}

TQR_Entai::TQR_Entai(kv::core::TDataModule1& dm) {
  rep_.title = QStringLiteral("延滞者一覧");
  rep_.dataset = &dm.QueryTokusoku;
  rep_.page = {.landscape = true, .top = 10, .bottom = 10, .left = 10, .right = 10};
  // rep_ is a member, so the captured this lives as long as the report that calls the hook.
  rep_.before_print = [this] { QuickRepBeforePrint(); };

  auto& page_head = rep_.AddBand(BandType::kPageHeader, "PageHeaderBand1", 16);
  page_head.AddLabel("QRLabel1", {0, 1, kWidth, 9}, QStringLiteral("延滞者一覧"),
                     {.points = 18, .bold = true}, Align::kCenter);
  page_head.AddSysData("QRSysData1", {kWidth - 50, 5, 50, 5}, kv::report::SysData::kDate,
                       {.points = 10}, Align::kRight);

  auto& head = rep_.AddBand(BandType::kColumnHeader, "ColumnHeaderBand1", kHeadHeight);
  head.frame = kv::report::kFrameAll;
  auto& line = rep_.AddBand(BandType::kDetail, "DetailBand1", kLineHeight);
  line.frame = kv::report::kFrameBottom | kv::report::kFrameLeft | kv::report::kFrameRight;

  const char* headers[] = {"利用者番号", "所属",     "氏名",      "登録番号",
                           "書名",       "請求記号", "返却予定日"};
  const int count = static_cast<int>(std::size(kColumnX));
  for (int i = 0; i < count; ++i) {
    const double x = kColumnX[i];
    // A column runs to the next column's edge, and the last one runs to kWidth. For example,
    // column 4 is 215 - 110 = 105 mm wide and column 6 is 277 - 255 = 22 mm.
    const double w = (i + 1 < count ? kColumnX[i + 1] : kWidth) - x;
    head.AddLabel("QRLabelHead" + std::to_string(i), {x, 1.2, w, 5}, QString::fromUtf8(headers[i]),
                  {.points = 10}, Align::kCenter);
    // Only inner dividers are drawn here; the outer edges come from the band frames set above.
    if (i > 0) {
      head.AddRule("QRShapeHead" + std::to_string(i), x, 0, x, kHeadHeight);
      line.AddRule("QRShapeLine" + std::to_string(i), x, 0, x, kLineHeight);
    }
  }
  // Shrinks a column by the inset on each side, so column 0 becomes x 1, width 20.
  auto at = [](int i, double inset = 1.0) {
    const double x = kColumnX[i];
    const double w = (i + 1 < static_cast<int>(std::size(kColumnX)) ? kColumnX[i + 1] : kWidth) - x;
    return QRectF(x + inset, 1.0, w - 2 * inset, 4.5);
  };
  const kv::report::Font f{.points = 10};
  line.AddDBText("QRDBText1", at(0), "利用者番号", f, Align::kRight);
  line.AddDBText("QRDBText2", at(1), "所属", f, Align::kCenter).on_print = [this](QString& v) {
    QRDBText2Print(v);
  };
  // Captures dm by reference, so the data module must outlive this report.
  line.AddDBText("QRDBText3", at(2), "氏名", f).on_print = [&dm](QString& v) {
    if (IsUnknownReader(dm)) v = QString::fromUtf8(kUnknownReaderName);
  };
  line.AddDBText("QRDBText4", at(3), "登録番号", f, Align::kRight).on_print = [this](QString& v) {
    QRDBText4Print(v);
  };
  line.AddDBText("QRDBText5", at(4), "書名", {.points = 9});
  // 請求記号: three marks side by side under one heading.
  const double x0 = kColumnX[5];
  // The three marks share column 5 (215 to 255): 215.5–231.5, 232–243 and 243.5–254.5, all inside
  // the next divider.
  line.AddDBText("QRDBText6", {x0 + 0.5, 1.0, 16, 4.5}, "分類記号", f, Align::kCenter);
  line.AddDBText("QRDBText7", {x0 + 17, 1.0, 11, 4.5}, "図書記号", f, Align::kCenter);
  line.AddDBText("QRDBText8", {x0 + 28.5, 1.0, 11, 4.5}, "巻冊記号", f, Align::kCenter);
  line.AddDBText("QRDBText9", at(6), "返却予定日", f, Align::kCenter);

  auto& foot = rep_.AddBand(BandType::kPageFooter, "PageFooterBand1", 7);
  foot.AddSysData("QRSysData2", {kWidth - 40, 2, 40, 4.5}, kv::report::SysData::kPageNumber,
                  {.points = 9}, Align::kRight)
      .on_print = [](QString& v) { v = QStringLiteral("page ") + v; };
}

TQR_Entai::~TQR_Entai() = default;

void TQR_Entai::QuickRepBeforePrint() {
  // Runs before every print run, so each run starts with an empty cache and the digit settings in
  // force at that moment.
  class_names_.Clear();
  keta_ = kv::settings::Keta();
  tume_moji_ = kv::settings::TumeMoji();
}

void TQR_Entai::QRDBText2Print(QString& value) { value = class_names_.Get(value); }

void TQR_Entai::QRDBText4Print(QString& value) { value = FilledNumber(value, tume_moji_, keta_); }

}  // namespace kv::desk

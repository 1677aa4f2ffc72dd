/*
 * Lays out the book register: a page header with the title, a framed column header of thirteen
 * columns, one ruled line per book, and a footer with the date, time and page number. Column
 * positions come from kColumnX, and each column's heading, field and alignment come from kColumns
 * at the same index, so the two arrays must keep the same length and order. The register number
 * hook pads numbers using the Keta and TumeMoji values read in QuickRepBeforePrint once per run.
 */
#include "desk/Daicho.h"

#include <iterator>
#include <string>
#include <string_view>

#include "desk/Barcode.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"

namespace kv::desk {

using kv::report::Align;
using kv::report::BandType;

TDaichoReport* DaichoReport = nullptr;

namespace {

constexpr double kHeaderHeight = 9.0;
// On A4 landscape, 210 − 12 − 10 = 188 mm, less 6.61 + 9.0 + 4.23 for the other bands, leaves
// 168.16 mm: room for 25 lines of 6.61 mm.
constexpr double kLineHeight = 6.61;

struct Column {
  const char* header;
  const char* field;  // nullptr: nothing printed
  Align align;
};

// One per kColumnX entry; 請求記号 is filled by three fields of its own.
constexpr Column kColumns[] = {
    {"受入年月日", "登録日", Align::kCenter}, {"登録番号", "登録番号", Align::kRight},
    {"著者名", "著者名", Align::kLeft},       {"書　　　　名", "書名", Align::kLeft},
    {"出版者", "出版者", Align::kLeft},       {"出版\n年", "出版年", Align::kCenter},
    {"大\nきさ", "大きさ", Align::kCenter},   {"頁数", "頁（ｐ）", Align::kCenter},
    {"財源", "財源", Align::kLeft},           {"受入先", "受入先", Align::kLeft},
    {"価格", "価格（円）", Align::kRight},    {"請求記号", nullptr, Align::kCenter},
    {"備考", nullptr, Align::kLeft},
};

}  // namespace

TDaichoReport::TDaichoReport(kv::core::TDataModule1& dm) {
  rep_.title = QStringLiteral("基本台帳印刷");
  rep_.dataset = &dm.QueryZosho;
  rep_.page = {.landscape = true, .top = 12.0, .bottom = 10.0, .left = 20.0, .right = 7.0};
  rep_.before_print = [this] { QuickRepBeforePrint(); };

  auto& title = rep_.AddBand(BandType::kPageHeader, "PageHeaderBand1", 6.61);
  title_label_ = &title.AddLabel("QRLabelTitle", {0, 0.5, kLineWidth, 6}, rep_.title,
                                 {.points = 12}, Align::kCenter);

  auto& head =
      rep_.AddBand(BandType::kColumnHeader, "ColumnHeaderBand1", kHeaderHeight, kLineWidth);
  head.frame = kv::report::kFrameAll;
  auto& line = rep_.AddBand(BandType::kDetail, "DetailBand1", kLineHeight, kLineWidth);
  line.frame = kv::report::kFrameBottom | kv::report::kFrameLeft | kv::report::kFrameRight;

  const int count = static_cast<int>(std::size(kColumnX));
  for (int i = 0; i < count; ++i) {
    const double x = kColumnX[i];
    // The last column runs to kLineWidth, so 備考 gets 270.14 − 257 = 13.14 mm; 受入年月日 gets 16.1 mm.
    const double w = (i + 1 < count ? kColumnX[i + 1] : kLineWidth) - x;
    const Column& c = kColumns[i];
    // Two-line headings start higher and get a taller box than one-line headings.
    const bool two_lines = QString::fromUtf8(c.header).contains(QLatin1Char('\n'));
    head.AddLabel("QRLabelHead" + std::to_string(i),
                  {x + 0.3, two_lines ? 0.6 : 2.4, w - 0.6, two_lines ? 8.0 : 5.0},
                  QString::fromUtf8(c.header), {.points = 9}, Align::kCenter);
    // Column 0 needs no rule, because the left side of the frame draws that edge.
    if (i > 0) {
      head.AddRule("QRShapeHead" + std::to_string(i), x, 0, x, kHeaderHeight);
      line.AddRule("QRShapeLine" + std::to_string(i), x, 0, x, kLineHeight);
    }
    // 請求記号 and 備考 have no field: the first is filled in below, and the second prints nothing.
    if (c.field == nullptr) continue;
    const bool date = i == 0;
    auto& text = line.AddDBText(
        i == 1 ? std::string("QRDBText2") : "QRDBTextCol" + std::to_string(i),
        {x + 0.5, date ? 1.7 : 1.4, w - 1.0, 4.5}, c.field, {.points = date ? 8.0 : 9.0}, c.align);
    if (i == 1) text.on_print = [this](QString& v) { QRDBText2Print(v); };
    // Dates, numbers, sizes and prices: smaller rather than cut off in their narrow columns.
    // So is the supplier, a name the register must keep whole in its 20 mm (学校図書センター
    // needs some 25 mm at 9 points).
    text.shrink_to_fit = c.align != Align::kLeft || std::string_view(c.field) == "受入先";
  }
  // 請求記号: class number, book mark and volume mark side by side, with thin rules.
  const double x0 = 234.0;
  // Splits the 234..257 mm span into parts of 9.5, 7 and 6.5 mm for the three marks.
  const double parts[] = {x0, x0 + 9.5, x0 + 16.5, 257.0};
  const char* fields[] = {"分類記号", "図書記号", "巻冊記号"};
  for (int i = 0; i < 3; ++i) {
    line.AddDBText(std::string("QRDBTextCall") + std::to_string(i),
                   {parts[i] + 0.3, 1.4, parts[i + 1] - parts[i] - 0.6, 4.5}, fields[i],
                   {.points = 9}, Align::kCenter)
        .shrink_to_fit = true;
    // Rules go only between the parts; the outer edges are the column rules already drawn.
    if (i > 0)
      line.AddRule("QRShapeCall" + std::to_string(i), parts[i], 0, parts[i], kLineHeight, 0.1);
  }

  auto& foot = rep_.AddBand(BandType::kPageFooter, "PageFooterBand1", 4.23);
  foot.AddSysData("QRSysData1", {0, 0.3, 60, 3.9}, kv::report::SysData::kDateTime, {.points = 8});
  foot.AddSysData("QRSysData2", {200, 0.3, 40, 3.9}, kv::report::SysData::kPageNumber,
                  {.points = 8}, Align::kCenter)
      .on_print = [this](QString& v) { QRSysData2Print(v); };
}

TDaichoReport::~TDaichoReport() = default;

void TDaichoReport::SetTitle(const QString& title) {
  // Both must be set, because the label copied the title when it was made and does not follow
  // later changes to rep_.title.
  rep_.title = title;
  title_label_->text = title;
}

void TDaichoReport::QuickRepBeforePrint() {
  // 登録日 prints as yyyy/mm/dd: the datasets give dates in that form already.
  keta_ = kv::settings::Keta();
  tume_moji_ = kv::settings::TumeMoji();
}

void TDaichoReport::QRDBText2Print(QString& value) {
  value = FilledNumber(value, tume_moji_, keta_);
}

void TDaichoReport::QRSysData2Print(QString& value) {
  value = QStringLiteral("-") + value + QStringLiteral("-");
}

}  // namespace kv::desk

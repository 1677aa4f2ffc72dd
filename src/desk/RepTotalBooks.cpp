/*
 * Builds the per-title list as a report over the caller's rows. It prints a title on the first
 * page, a framed column header, one ruled detail line per row and a page number in the footer. One
 * loop lays out the header labels, the rules and the data fields from kColumnX, so the header and
 * the lines share the same x positions. The detail band's before_print keeps a row only when its
 * 冊数 reaches the minimum.
 */
#include "desk/RepTotalBooks.h"

#include <iterator>
#include <string>

#include "platform/data/dataset.h"

namespace kv::desk {

using kv::report::Align;
using kv::report::BandType;

namespace {
constexpr double kHead = 7.0;
constexpr double kLine = 6.0;
}  // namespace

TRepTotalBooksForm::TRepTotalBooksForm(kv::data::Dataset* titles, int minimum)
    : titles_(titles), minimum_(minimum) {
  rep_.title = QStringLiteral("書名別貸出回数一覧");
  rep_.dataset = titles;
  rep_.page = {.landscape = true, .top = 10, .bottom = 10, .left = 10, .right = 10};

  auto& title = rep_.AddBand(BandType::kPageHeader, "TitleBand1", 14);
  title.AddLabel("QRLabel1", {0, 2, kWidth, 9}, QStringLiteral("書名別貸出回数一覧"),
                 {.points = 16, .bold = true}, Align::kCenter)
      .on_print = [this](QString& v) {
    // Later pages print an empty label, so the band keeps its height but shows the title on page 1
    // only.
    if (rep_.PageNumber() > 1) v.clear();
  };
  title.AddSysData("QRSysData1", {kWidth - 50, 6, 50, 5}, kv::report::SysData::kDate,
                   {.points = 9}, Align::kRight);

  auto& head = rep_.AddBand(BandType::kColumnHeader, "ColumnHeaderBand1", kHead);
  head.frame = kv::report::kFrameAll;
  auto& line = rep_.AddBand(BandType::kDetail, "QRBand2", kLine);
  line.frame = kv::report::kFrameBottom | kv::report::kFrameLeft | kv::report::kFrameRight;
  line.before_print = [this] { return QRBand2BeforePrint(); };

  const char* heads[] = {"登録番号", "分類記号", "書　　　名", "叢書名", "著者名", "貸出回数"};
  const char* fields[] = {"登録番号", "分類記号", "書名", "叢書名", "著者名", "冊数"};
  const Align aligns[] = {Align::kRight, Align::kCenter, Align::kLeft,
                          Align::kLeft,  Align::kLeft,   Align::kRight};
  const int count = static_cast<int>(std::size(kColumnX));
  for (int i = 0; i < count; ++i) {
    const double x = kColumnX[i];
    // Each column runs to the next left edge, and the last one runs to kWidth: 書名 is 142 − 42 =
    // 100 mm wide and 貸出回数 is 277 − 257 = 20 mm wide.
    const double w = (i + 1 < count ? kColumnX[i + 1] : kWidth) - x;
    head.AddLabel("QRLabelHead" + std::to_string(i), {x, 1.2, w, 5}, QString::fromUtf8(heads[i]),
                  {.points = 10}, Align::kCenter);
    // The frame already closes the first column, so rules start from the second one.
    if (i > 0) {
      head.AddRule("QRShapeHead" + std::to_string(i), x, 0, x, kHead);
      line.AddRule("QRShapeLine" + std::to_string(i), x, 0, x, kLine);
    }
    auto& text = line.AddDBText("QRDBText" + std::to_string(i + 1), {x + 1, 1, w - 2, 4.5},
                                fields[i], {.points = 9}, aligns[i]);
    // Index 4 is the author field, 著者名.
    if (i == 4) text.on_print = [](QString& v) { QRDBText4Print(v); };
  }

  auto& foot = rep_.AddBand(BandType::kPageFooter, "PageFooterBand1", 7);
  foot.AddSysData("QRSysData2", {kWidth - 40, 2, 40, 4.5}, kv::report::SysData::kPageNumber,
                  {.points = 9}, Align::kRight)
      .on_print = [](QString& v) { v = QStringLiteral("page ") + v; };
}

TRepTotalBooksForm::~TRepTotalBooksForm() = default;

bool TRepTotalBooksForm::QRBand2BeforePrint() {
  // A row whose 冊数 equals the minimum still prints.
  return titles_->FieldByName("冊数").AsInteger() >= minimum_;
}

void TRepTotalBooksForm::QRDBText4Print(QString& value) {
  const qsizetype at = value.indexOf(QLatin1Char(' '));
  if (at >= 0) value.replace(at, 1, QChar(0x3000));
}

}  // namespace kv::desk

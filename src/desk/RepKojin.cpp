#include "desk/RepKojin.h"

#include <charconv>
#include <map>
#include <string>

#include "platform/data/dataset.h"
#include "shared/core/settings.h"

namespace kv::desk {

using kv::report::Align;
using kv::report::BandType;

namespace {

constexpr double kLine = 6.0;
// Left edges of the four fields within a column, and the column's width.
constexpr double kX[] = {0, 30, 44, 76};

// The class code of a `syozoku` text; nullopt for a blank or a text that is not a number.
std::optional<int> CodeOf(const std::string& text) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

TReportKojin::TReportKojin(kv::data::Dataset* readers, Choice choice)
    : readers_(readers), choice_(choice) {
  rep_.title = QStringLiteral("個人別貸出総計一覧");
  rep_.dataset = readers;
  // The class names are read once a run: a name per line would read the settings file as
  // many times as there are readers.
  rep_.before_print = [this] {
    names_.clear();
    for (int code = 10; code <= 73; ++code) {
      names_[code] = QString::fromStdString(kv::settings::ShozokuName(code));
    }
  };
  rep_.page = {.landscape = true,
               .top = 10,
               .bottom = 10,
               .left = 10,
               .right = 10,
               .columns = 3,
               .column_gap = kColumnGap};

  auto& title = rep_.AddBand(BandType::kPageHeader, "TitleBand1", 14);
  // The title stands on the first page only; later pages keep the band's space empty.
  title.AddLabel("QRLabel1", {0, 2, 277, 9}, QStringLiteral("個人別貸出総計一覧"),
                 {.points = 16, .bold = true}, Align::kCenter)
      .on_print = [this](QString& v) {
    if (rep_.PageNumber() > 1) v.clear();
  };
  title.AddSysData("QRSysData1", {227, 6, 50, 5}, kv::report::SysData::kDate, {.points = 9},
                   Align::kRight);

  auto& head = rep_.AddBand(BandType::kColumnHeader, "ColumnHeaderBand1", 7);
  const char* heads[] = {"所属", "HRNO.", "氏　名", "貸出冊数"};
  for (int col = 0; col < 3; ++col) {
    const double x0 = col * (kColumnWidth + kColumnGap);
    head.AddShape("QRShapeHead" + std::to_string(col), {x0, 0, kColumnWidth, 7},
                  kv::report::Shape::kRectangle);
    for (int i = 0; i < 4; ++i) {
      const double w = (i < 3 ? kX[i + 1] : kColumnWidth) - kX[i];
      // Kept clear of the frame: 貸出冊数 at 9 points is as wide as its 13 mm column and
      // prints a little smaller there.
      head.AddLabel("QRLabelHead" + std::to_string(col) + "_" + std::to_string(i),
                    {x0 + kX[i] + 0.6, 1.2, w - 1.2, 5}, QString::fromUtf8(heads[i]), {.points = 9},
                    Align::kCenter)
          .shrink_to_fit = true;
    }
  }

  auto& line = rep_.AddBand(BandType::kDetail, "QRBand2", kLine);
  line.frame = kv::report::kFrameBottom | kv::report::kFrameLeft | kv::report::kFrameRight;
  line.before_print = [this] { return QRBand2BeforePrint(); };
  const kv::report::Font f{.points = 9};
  line.AddDBText("QRDBText1", {kX[0] + 1, 1, kX[1] - kX[0] - 2, 4.5}, "syozoku", f).on_print =
      [this](QString& v) { QRDBText1Print(v); };
  line.AddDBText("QRDBText2", {kX[1] + 1, 1, kX[2] - kX[1] - 2, 4.5}, "HRNO", f, Align::kCenter);
  line.AddDBText("QRDBText3", {kX[2] + 1, 1, kX[3] - kX[2] - 2, 4.5}, "氏名", f);
  line.AddDBText("QRDBText4", {kX[3] + 1, 1, kColumnWidth - kX[3] - 3, 4.5}, "COUNT___", f,
                 Align::kRight);
  for (int i = 1; i < 4; ++i) line.AddRule("QRShapeLine" + std::to_string(i), kX[i], 0, kX[i], kLine);

  auto& foot = rep_.AddBand(BandType::kPageFooter, "PageFooterBand1", 7);
  foot.AddSysData("QRSysData2", {237, 2, 40, 4.5}, kv::report::SysData::kPageNumber,
                  {.points = 9}, Align::kRight)
      .on_print = [](QString& v) { v = QStringLiteral("page ") + v; };
}

TReportKojin::~TReportKojin() = default;

bool TReportKojin::PrintsAnyLine() {
  for (Status st = readers_->First(); st.ok() && !readers_->Eof(); st = readers_->Next()) {
    if (QRBand2BeforePrint()) return true;
  }
  return false;
}

bool TReportKojin::QRBand2BeforePrint() {
  if (choice_.minimum && readers_->FieldByName("COUNT___").AsInteger() < choice_.count) {
    return false;
  }
  if (choice_.pupils_only) {
    // A reader without a class (or no longer in 利用者) is not a pupil.
    const std::optional<int> code = CodeOf(readers_->FieldByName("syozoku").AsString());
    if (!code || *code >= 71) return false;
  }
  return true;
}

void TReportKojin::QRDBText1Print(QString& value) {
  const std::optional<int> code = CodeOf(value.toStdString());
  const auto it = code ? names_.find(*code) : names_.end();
  value = it != names_.end() ? it->second : QString();
}

}  // namespace kv::desk

/*
 * Lays out one reader card per row of TableRiyosha. The front, on the left, holds an ellipse logo,
 * a barcode of the reader number, the number, the name, the school and the address; the back, on
 * the right, holds the opening times and the rules, all between cut marks. Fold marks print in the
 * page header and footer strips. The constructor keeps pointers to the labels whose text comes
 * from settings, and QuickRepBeforePrint fills them and sets the logo colour once per run, before
 * any card prints. For each card, QRDBText3Print turns the reader number into barcode text and
 * LabelMes2Print chooses the second notice from the reader's 所属.
 */
#include "desk/Riyosho.h"

#include <filesystem>
#include <memory>

#include "desk/Barcode.h"
#include "platform/config/ini_file.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"
#include "shared/core/settings_keys.h"
#include "shared/forms/setup.h"

namespace kv::desk {

using kv::report::Align;
using kv::report::BandType;
using kv::report::Shape;
namespace keys = kv::settings;

// Null until a process-wide layout is set; a form that finds it null makes its own.
TRiyoshoReport* RiyoshoReport = nullptr;

namespace {

constexpr double kCardWidth = 180.18;
constexpr char kMark[] = "◇　";

// Cut marks at both ends of a card edge at `y`.
void CutMarks(kv::report::Band& band, const std::string& name, double y) {
  // Each mark is 6 mm long, one at each end of the card's 180 mm width.
  band.AddRule(name + "L", 0, y, 6, y);
  band.AddRule(name + "R", 174, y, 180, y);
}

// Fold and cut marks of the strips above and below the cards.
void FoldMarks(kv::report::Band& band, const std::string& name) {
  // Full-height lines at 5, 90.3 and 175 mm; the middle one falls between the front, which ends at
  // 86 mm, and the back, which starts at 101 mm.
  for (double x : {5.0, 90.3, 175.0}) {
    band.AddRule(name + std::to_string(static_cast<int>(x)), x, 0, x, band.height);
  }
}

}  // namespace

QColor ColorFromSetting(int value) {
  // Red is in the low byte, then green, then blue: 0x0000FF gives (255, 0, 0) and 0x00FFFF gives
  // yellow.
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

TRiyoshoReport::TRiyoshoReport(kv::core::TDataModule1& dm) : dm_(dm) {
  rep_.dataset = &dm.TableRiyosha;
  rep_.page = {.landscape = false, .top = 2.0, .bottom = 2.0, .left = 15.0, .right = 15.0};
  rep_.before_print = [this] { QuickRepBeforePrint(); };

  FoldMarks(rep_.AddBand(BandType::kPageHeader, "PageHeaderBand1", 10.05), "HeadMark");

  auto& card = rep_.AddBand(BandType::kDetail, "DetailBand1", 53.98, kCardWidth);
  CutMarks(card, "TopMark", 0);
  CutMarks(card, "BottomMark", 53.98);

  // Front.
  shape1_ = &card.AddShape("QRShape1", {9.5, 4.2, 25.7, 19.3}, Shape::kEllipse, Qt::black,
                           QColor(Qt::yellow), 0.3);
  memo1_ = &card.AddLabel("QRMemo1", {13.0, 5.8, 18.7, 16.0},
                          QStringLiteral("図書館\n利用者\nカード"), {.points = 12}, Align::kCenter);
  card.AddBarcode("QRDBText3", {37.0, 6.0, 49.0, 12.0}, "利用者番号", 28).on_print =
      [this](QString& v) { QRDBText3Print(v); };
  card.AddShape("QRShape2", {9.5, 25.4, 76.5, 25.7}, Shape::kRectangle, Qt::black, QColor(), 0.3);
  card.AddRule("QRShape3", 9.5, 31.4, 86.0, 31.4);
  card.AddRule("QRShape4", 9.5, 37.4, 86.0, 37.4);
  card.AddRule("QRShape5", 30.7, 25.4, 30.7, 37.4);
  card.AddLabel("QRLabel1", {10.5, 26.4, 20, 5}, QStringLiteral("利用者番号"), {.points = 9});
  card.AddDBText("QRDBText1", {32.0, 26.0, 53, 5}, "利用者番号", {.points = 11});
  card.AddLabel("QRLabel2", {10.5, 32.4, 20, 5}, QStringLiteral("氏名"), {.points = 9});
  card.AddDBText("QRDBText2", {32.0, 32.0, 53, 5}, "氏名", {.points = 11});
  label_school_ = &card.AddLabel("Labelschool", {9.5, 39.0, 76.5, 5.5}, QString(), {.points = 11},
                                 Align::kCenter);
  label_adress_ = &card.AddLabel("LabelAdress", {9.5, 45.5, 76.5, 4.5}, QString(), {.points = 7},
                                 Align::kCenter);

  // Back: one line each, 6 pt.
  const kv::report::Font small{.points = 6};
  // Back lines step by 3.6 mm from y = 5: the two times at 5 and 8.6, LabelMes1 at 12.2, the five
  // fixed lines from 15.8 to 30.2, LabelMes2 at 33.8 and QRLabel9 at 37.4.
  double y = 5.0;
  const double pitch = 3.6;
  card.AddLabel("QRLabel3", {101, y, 18, 3.2}, QStringLiteral("◇　開館時間"), small);
  label_time1_ = &card.AddLabel("LabelTime1", {119, y, 60, 3.2}, QString(), small);
  y += pitch;
  label_time2_ = &card.AddLabel("LabelTime2", {119, y, 60, 3.2}, QString(), small);
  y += pitch;
  label_mes1_ = &card.AddLabel("LabelMes1", {101, y, 78, 3.2}, QString(), small);
  const char* rules[] = {
      "　　本を借りるときは、本と一緒にこの利用者カードをカウンターに",
      "　　提出してください。",
      "　　本を返却するときは、利用者カードは不要です。",
      "◇　利用者カードを紛失したときは、図書館まで連絡してください。",
      "◇　利用者カードは、他人に貸したり汚したりしないでください。",
  };
  // The fixed lines take the names QRLabel4 to QRLabel8, which leaves QRLabel9 for the last line.
  int n = 4;
  for (const char* line : rules) {
    y += pitch;
    card.AddLabel("QRLabel" + std::to_string(n++), {101, y, 78, 3.2}, QString::fromUtf8(line),
                  small);
  }
  y += pitch;
  label_mes2_ = &card.AddLabel("LabelMes2", {101, y, 78, 3.2}, QString(), small);
  label_mes2_->on_print = [this](QString& v) { LabelMes2Print(v); };
  y += pitch;
  card.AddLabel("QRLabel9", {101, y, 78, 3.2},
                QStringLiteral("◇　このカードを拾われた方は、表記へご連絡ください"), small);

  FoldMarks(rep_.AddBand(BandType::kPageFooter, "PageFooterBand1", 11.91), "FootMark");
}

TRiyoshoReport::~TRiyoshoReport() = default;

void TRiyoshoReport::QuickRepBeforePrint() {
  // The settings form's open settings object, as the desk program has it; a program
  // without the form reads the file the alias names.
  std::unique_ptr<kv::config::IniFile> own;
  kv::config::IniFile* ini = nullptr;
  if (kv::forms::SetupForm != nullptr) {
    ini = &kv::forms::SetupForm->IniFile();
  } else {
    std::filesystem::path path;
    (void)kv::settings::IniFileName(&path);  // a missing alias reads as a missing file
    // `own` keeps the file object alive while the labels below are filled, and `ini` points into
    // it.
    own = std::make_unique<kv::config::IniFile>(path);
    ini = own.get();
  }
  auto read = [ini](const char* section, const char* key, const char* def) {
    return QString::fromStdString(ini->ReadString(section, key, def));
  };
  label_school_->text =
      read(keys::kSecKihon, keys::kKeySchoolName, keys::kCardSchoolName) + QStringLiteral("図書館");
  label_adress_->text = read(keys::kSecKihon, keys::kKeyAddress, keys::kCardAddress);
  label_time1_->text = read(keys::kSecRiyosho, keys::kKeyTime1, keys::kCardTime1);
  label_time2_->text = read(keys::kSecRiyosho, keys::kKeyTime2, keys::kCardTime2);
  label_mes1_->text =
      QString::fromUtf8(kMark) + read(keys::kSecRiyosho, keys::kKeyMes1, keys::kCardMes1);
  const QString mes2 = QString::fromUtf8(kMark) + read(keys::kSecRiyosho, keys::kKeyMes21, "");
  // An empty setting reads as the bare mark, and this comparison turns it into an empty line
  // instead of a lone ◇.
  label_mes2_->text = mes2 == QString::fromUtf8(kMark) ? QString() : mes2;
  // These two are kept without the mark; LabelMes2Print adds the mark card by card.
  mes22_ = read(keys::kSecRiyosho, keys::kKeyMes22, "");
  mes23_ = read(keys::kSecRiyosho, keys::kKeyMes23, "");
  color_ =
      ColorFromSetting(ini->ReadInteger(keys::kSecRiyosho, keys::kKeyColor, keys::kDefaultColor));
  shape1_->fill = color_;
  memo1_->fill = color_;
}

void TRiyoshoReport::QRDBText3Print(QString& value) {
  int64_t n = 0;
  // A number that NumberText rejects stops the whole run through Abort, with a message naming the
  // value, and no barcode text is made for it.
  if (!NumberText(value, &n)) {
    rep_.Abort(kv::Status::InvalidArgument("利用者番号「" + value.toStdString() +
                                           "」は整数ではありません。"));
    return;
  }
  value = NW7Text(n, BarcodeDigits());
}

void TRiyoshoReport::LabelMes2Print(QString& value) {
  // The report's dataset is TableRiyosha, so this reads the 所属 of the card now printing.
  const int64_t shozoku = dm_.TableRiyosha.FieldByName("所属").AsInteger();
  // A 所属 of 71 takes the second setting, and 72 or above takes the third. Any other value keeps
  // the text QuickRepBeforePrint set, or empty. With mes22_ empty, a reader with 71 gets the bare
  // mark.
  if (shozoku == 71) {
    value = QString::fromUtf8(kMark) + mes22_;
  } else if (shozoku >= 72) {
    value = QString::fromUtf8(kMark) + mes23_;
  }
}

}  // namespace kv::desk

/*
 * Lays out the book barcode label sheet over QueryZosho and holds the helpers that the label
 * layouts share: turning number fields into integers, padded register numbers, NW7 barcode text
 * and class names. The before_print hook reads Keta, TumeMoji and the school name into the report
 * at the start of a run. The per-label print hooks then use those values, so every label of one
 * run is formatted the same way. A number field that is not an integer aborts the whole run with
 * InvalidArgument.
 */
#include "desk/Barcode.h"

#include "platform/report/barcode.h"
#include "platform/ui/spin_edit.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"
#include "shared/forms/setup.h"

namespace kv::desk {

using kv::report::Align;
using kv::report::BandType;

TBarcodeReport* BarcodeReport = nullptr;

QString NW7Text(int64_t n, int d) { return kv::report::Nw7Text(n, d); }

// On failure *n is left untouched. Example: " 42 " gives 42, while "", "4a" and "4.0" give false.
bool NumberText(const QString& text, int64_t* n) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  if (ok) *n = v;
  return ok;
}

int BarcodeDigits() {
  if (kv::forms::SetupForm != nullptr) return kv::forms::SetupForm->SpinEdit1()->value();
  return kv::settings::Keta();
}

QString ClassNameOf(const QString& code) {
  int64_t n = 0;
  if (!NumberText(code, &n)) return QString();
  return QString::fromStdString(kv::settings::ShozokuName(static_cast<int>(n)));
}

QString ClassNameCache::Get(const QString& code) {
  auto it = names_.find(code);
  // Every answer is stored, including the empty answer for a non-numeric code, so even a bad code
  // reads the settings only once per run.
  if (it == names_.end()) it = names_.emplace(code, ClassNameOf(code)).first;
  return it->second;
}

QString FilledNumber(const QString& number, bool tume_moji, int keta) {
  int64_t n = 0;
  if (!tume_moji || !NumberText(number, &n)) return number;
  return QString::fromStdString(kv::settings::BangoHyoji(n, true, keta));
}

TBarcodeReport::TBarcodeReport(kv::core::TDataModule1& dm) {
  rep_.dataset = &dm.QueryZosho;
  // A label sheet: labels are counted along the rows, as they are peeled off.
  rep_.page = {.landscape = false,
               .top = 12.7,
               .bottom = 13.1,
               .left = 7.0,
               .right = 7.0,
               .columns = 3,
               .column_gap = 2.0,
               .order = kv::report::ColumnOrder::kAcross};
  rep_.before_print = [this] { QuickRepBeforePrint(); };
  auto& cell = rep_.AddBand(BandType::kDetail, "DetailBand1", 33.87, 63.76);
  cell.AddLabel("QRLabel1", {3, 2.5, 18, 5}, QStringLiteral("登録番号"), {.points = 10});
  cell.AddDBText("QRDBText1", {21, 1, 40, 7}, "登録番号", {.points = 16, .bold = true}).on_print =
      [this](QString& v) { QRDBText1Print(v); };
  cell.AddBarcode("QRDBText2", {0, 9, 63.76, 10}, "登録番号", 28).on_print = [this](QString& v) {
    QRDBText2Print(v);
  };
  auto& title =
      cell.AddDBText("QRDBText3", {3, 20, 57.76, 7}, "書名", {.points = 6}, Align::kCenter);
  title.wrap = true;
  label_school_ =
      &cell.AddLabel("LabelSchool", {0, 27.5, 63.76, 5}, QString(), {.points = 10}, Align::kCenter);
}

TBarcodeReport::~TBarcodeReport() = default;

void TBarcodeReport::QuickRepBeforePrint() {
  label_school_->text =
      QString::fromStdString(kv::settings::SchoolName()) + QStringLiteral("図書館");
  keta_ = kv::settings::Keta();
  tume_moji_ = kv::settings::TumeMoji();
}

void TBarcodeReport::QRDBText1Print(QString& value) {
  value = FilledNumber(value, tume_moji_, keta_);
}

void TBarcodeReport::QRDBText2Print(QString& value) {
  int64_t n = 0;
  if (!NumberText(value, &n)) {
    rep_.Abort(
        kv::Status::InvalidArgument("「" + value.toStdString() + "」は整数ではありません。"));
    return;
  }
  // The barcode is always padded to keta_, whether or not tume_moji_ is set, unlike the caption
  // printed beside it.
  value = NW7Text(n, keta_);
}

}  // namespace kv::desk

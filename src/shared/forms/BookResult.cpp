/*
 * Shows the books dataset's current record read-only, with buttons that move the dataset and a
 * label counting the position from 1. After each record is drawn, an SQL statement looks up an
 * open loan of that registration number and shows its due date. The statement is prepared on first
 * use and kept for reuse. The number shown in TNo may be padded according to the settings read at
 * construction.
 */
#include "shared/forms/BookResult.h"

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <cmath>

#include "platform/ui/dialogs.h"
#include "platform/ui/on_screen.h"
#include "shared/core/settings.h"
#include "ui_BookResult.h"

namespace kv::forms {

TBookResultForm* BookResultForm = nullptr;

namespace {

// Shared by every instance and changed only through SetShortDateFormat; DateText formats with it.
QString g_short_date_format = QStringLiteral("yyyy/MM/dd");

QString FromStd(const std::string& s) { return QString::fromStdString(s); }

void ShowError(const Status& st) {
  kv::ui::Dialogs().MessageBox(FromStd(st.message()), kv::ui::ApplicationTitle(), kv::ui::kOk,
                               kv::ui::Icon::kError);
}

// Anything that is not a date, including null, gives an empty text.
QString DateText(const kv::Value& v) {
  if (v.kind() != kv::Value::Kind::kDate) return {};
  const kv::Date d = v.date();
  return QDate(d.year, d.month, d.day).toString(g_short_date_format);
}

// A number as a numeric edit shows it: whole numbers without decimals.
QString NumberAsShown(const kv::Value& v) {
  if (v.is_null()) return {};
  if (!v.is_number()) return FromStd(v.ToString());
  const double d = v.AsDouble();
  // 12.0 shows as "12" and 12.5 as "12.5"; the 1e15 limit keeps the cast inside the int64 range,
  // and larger or fractional values use up to 15 significant digits.
  if (std::floor(d) == d && std::fabs(d) < 1e15) return QString::number(static_cast<int64_t>(d));
  return QString::number(d, 'g', 15);
}

}  // namespace

void TBookResultForm::SetShortDateFormat(const QString& format) { g_short_date_format = format; }

QString TBookResultForm::ShortDateFormat() { return g_short_date_format; }

TBookResultForm::TBookResultForm(kv::data::Dataset* books, kv::sql::Database* db, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TBookResultForm>()), books_(books), db_(db) {
  ui_->setupUi(this);
  kv::ui::KeepOnScreen(this);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // The hidden edit keeps the raw registration number that the loan look-up and NumberText read;
  // TNo shows the display form.
  ui_->DBEditTouroku->hide();

  connect(ui_->DBNavigator1First, &QToolButton::clicked, this,
          [this] { Navigate(NavButton::kFirst); });
  connect(ui_->DBNavigator1Prior, &QToolButton::clicked, this,
          [this] { Navigate(NavButton::kPrior); });
  connect(ui_->DBNavigator1Next, &QToolButton::clicked, this,
          [this] { Navigate(NavButton::kNext); });
  connect(ui_->DBNavigator1Last, &QToolButton::clicked, this,
          [this] { Navigate(NavButton::kLast); });
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &TBookResultForm::BitBtn1Click);
  connect(ui_->Button1, &QPushButton::clicked, this, &TBookResultForm::Button1Click);
  // Digit count and padding flag are read here once, so a later change to the settings does not
  // reach an open form.
  FormCreate();
}

TBookResultForm::~TBookResultForm() {
  // Clears the shared pointer only when it points at this instance.
  if (BookResultForm == this) BookResultForm = nullptr;
}

QLabel* TBookResultForm::YukoKenSu() const { return ui_->YukoKenSu; }
QLabel* TBookResultForm::RecoNO() const { return ui_->RecoNO; }
QLabel* TBookResultForm::Kashidashityu() const { return ui_->Kashidashityu; }
QLabel* TBookResultForm::TNo() const { return ui_->TNo; }
QLabel* TBookResultForm::DBText2() const { return ui_->DBText2; }
QLabel* TBookResultForm::DBText1() const { return ui_->DBText1; }
QLabel* TBookResultForm::DBText3() const { return ui_->DBText3; }
QLineEdit* TBookResultForm::DBEdit1() const { return ui_->DBEdit1; }
QLineEdit* TBookResultForm::DBEdit5() const { return ui_->DBEdit5; }
QPlainTextEdit* TBookResultForm::DBMemo2() const { return ui_->DBMemo2; }
QLineEdit* TBookResultForm::DBEdit6() const { return ui_->DBEdit6; }
QAbstractButton* TBookResultForm::BitBtn1() const { return ui_->BitBtn1; }
QAbstractButton* TBookResultForm::Button1() const { return ui_->Button1; }

QToolButton* TBookResultForm::NavigatorButton(NavButton button) const {
  switch (button) {
    case NavButton::kFirst:
      return ui_->DBNavigator1First;
    case NavButton::kPrior:
      return ui_->DBNavigator1Prior;
    case NavButton::kNext:
      return ui_->DBNavigator1Next;
    case NavButton::kLast:
      return ui_->DBNavigator1Last;
  }
  // Reached only for a value outside the enum; the caller gets null.
  return nullptr;
}

void TBookResultForm::FormCreate() {
  keta_text_ = QString::number(settings::Keta());
  tume_flag_ = settings::TumeMoji();
}

void TBookResultForm::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TBookResultForm::FormShow() {
  // Each show resets the position label to 1 and draws whatever record the dataset is on.
  ui_->RecoNO->setText(QStringLiteral("1"));
  ShowRecord();
}

QString TBookResultForm::NumberText() const {
  const QString text = ui_->DBEditTouroku->text();
  // The text stays as it is when padding is off, when it is empty, or when it is not a whole
  // number; otherwise it is padded to the configured digit count.
  if (!tume_flag_ || text.isEmpty()) return text;
  bool ok = false;
  const qlonglong n = text.toLongLong(&ok);
  if (!ok) return text;
  return FromStd(settings::BangoHyoji(n, true, keta_text_.toInt()));
}

void TBookResultForm::ShowRecord() {
  auto text = [this](const char* field) { return FromStd(books_->FieldByName(field).AsString()); };
  ui_->DBText2->setText(text("分類記号"));
  ui_->DBText1->setText(text("図書記号"));
  ui_->DBText3->setText(text("巻冊記号"));
  ui_->DBEditTouroku->setText(NumberAsShown(books_->FieldByName("登録番号").AsValue()));
  ui_->DBEdit1->setText(DateText(books_->FieldByName("登録日").AsValue()));
  ui_->DBEdit2->setText(text("受入先"));
  ui_->DBEdit12->setText(text("叢書名ｶﾅ"));
  ui_->DBMemo1->setPlainText(text("叢書名"));
  ui_->DBEdit5->setText(text("書名ｶﾅ"));
  ui_->DBMemo2->setPlainText(text("書名"));
  ui_->DBEdit4->setText(text("著者名ｶﾅ"));
  ui_->DBEdit6->setText(text("著者名"));
  ui_->DBEdit7->setText(text("出版者"));
  ui_->DBEdit8->setText(text("出版年"));
  ui_->DBEdit10->setText(text("頁（ｐ）"));
  ui_->DBEdit9->setText(text("大きさ"));
  ui_->DBEdit11->setText(text("注記"));
  ui_->DBEdit3->setText(text("保管場所"));
  ui_->DBMemo3->setPlainText(text("内容紹介"));
  // Moves every edit's cursor to 0 so that long texts show their beginning.
  for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->setCursorPosition(0);
  // Must come after the fields are filled, because it reads the number just put into
  // DBEditTouroku.
  DBEditTourokuChange();
}

void TBookResultForm::DBEditTourokuChange() {
  const QString number = ui_->DBEditTouroku->text();
  if (number.isEmpty()) {
    // A record without a number cannot be on loan: no note, and not the previous book's.
    ui_->Kashidashityu->clear();
    ui_->TNo->clear();
    return;
  }
  // Prepared only once; on failure loan_ is dropped, so the next record tries again and shows the
  // error again.
  if (loan_ == nullptr) {
    // A blank 返却済 is not true: the loan is open.
    const Status st = db_ == nullptr ? Status::InvalidArgument("データベースが指定されていません")
                                     : db_->Prepare(
                                           "select 返却予定日 from 貸出返却\n"
                                           "where 登録番号 = ?1 and 返却済 is not 1\n"
                                           "limit 1",
                                           &loan_);
    if (!st.ok()) {
      loan_.reset();
      ShowError(st);
      return;
    }
  }
  bool whole = false;
  // "123" is bound as the integer 123; text that is not a whole number is bound as text.
  const qlonglong n = number.toLongLong(&whole);
  // The first Reset clears any earlier step before binding; the second releases the read so the
  // statement holds nothing between records.
  loan_->Reset();
  Status st = loan_->Bind(1, whole ? kv::Value::Integer(n) : kv::Value::Text(number.toStdString()));
  bool has_row = false;
  if (st.ok()) st = loan_->Step(&has_row);
  kv::Value due;
  if (st.ok() && has_row) due = loan_->column(0);
  loan_->Reset();
  // After an error due stays null, so the loan note is cleared rather than left from the previous
  // book.
  if (!st.ok()) ShowError(st);
  if (!due.is_null()) {
    ui_->Kashidashityu->setText(QStringLiteral("貸出中！　返却予定日は ") + DateText(due) +
                                QStringLiteral("です"));
  } else {
    ui_->Kashidashityu->clear();
  }
  ui_->TNo->setText(NumberText());
}

void TBookResultForm::Navigate(NavButton button) {
  Status st;
  switch (button) {
    case NavButton::kFirst:
      st = books_->First();
      break;
    case NavButton::kPrior:
      st = books_->Prior();
      break;
    case NavButton::kNext:
      st = books_->Next();
      break;
    case NavButton::kLast:
      st = books_->Last();
      break;
  }
  // A failed move is reported, yet the record and the counter are still redrawn.
  if (!st.ok()) ShowError(st);
  ShowRecord();
  DBNavigator1Click(button);
}

void TBookResultForm::DBNavigator1Click(NavButton button) {
  // Both counts come from the labels' texts; a text that is not a number reads as 0.
  const int count = ui_->YukoKenSu->text().toInt();
  int k = ui_->RecoNO->text().toInt();
  switch (button) {
    case NavButton::kFirst:
      k = 1;
      break;
    case NavButton::kPrior:
      k = k - 1;
      break;
    case NavButton::kNext:
      k = k + 1;
      break;
    case NavButton::kLast:
      k = count;
      break;
  }
  // With count 5, Next from 5 gives 6, which is clamped to 5; Prior from 1 gives 0, which becomes
  // 1. With count 0 the label shows 0.
  k = std::min(std::max(k, 1), count);
  ui_->RecoNO->setText(QString::number(k));
}

// Closes the dialog with the accepted result.
void TBookResultForm::BitBtn1Click() { accept(); }

// Only shows how to reserve a book; nothing is recorded.
void TBookResultForm::Button1Click() {
  kv::ui::Dialogs().MessageBox(QStringLiteral("登録番号を控えてカウンターに申し出てください"),
                               QStringLiteral("予約の仕方"), kv::ui::kOk,
                               kv::ui::Icon::kInformation);
}

}  // namespace kv::forms

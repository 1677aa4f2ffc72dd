#include "desk/Kashidashi.h"

#include <QCalendarWidget>
#include <QToolButton>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextCharFormat>
#include <string>

#include "desk/HDateChange.h"
#include "desk/RiyouSerch.h"
#include "platform/text/cp932.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "platform/ui/on_screen.h"
#include "shared/core/circulation.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"
#include "ui_Kashidashi.h"

namespace kv::desk {

TKashidashiForm* KashidashiForm = nullptr;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Text read from a table, as every other window shows it: bytes CP932 has no character for
// become the geta mark instead of private characters the font draws as empty boxes.
QString Shown(const std::string& stored) {
  return QString::fromStdString(kv::text::ShownText(stored));
}

QDate ToQDate(const kv::Date& d) { return QDate(d.year, d.month, d.day); }

// "2024/09/05(木)": the date, then the short day name in parentheses.
QString WithDayName(const kv::Date& d) {
  return QLocale(QLocale::Japanese, QLocale::Japan).toString(ToQDate(d), "yyyy/MM/dd(ddd)");
}

void SetActive(QPushButton* b, bool active) {
  QFont f = b->font();
  f.setBold(active);
  b->setFont(f);
  QPalette p = b->palette();
  p.setColor(QPalette::ButtonText, active ? QColor(Qt::blue) : QColor(Qt::black));
  b->setPalette(p);
}

bool IsEnter(QEvent* e) {
  if (e->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(e)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The focus arriving because the librarian moved it (or the program did), not because the
// window became active again after a message box: only the first runs a field's handler.
bool IsArrival(QEvent* e) {
  if (e->type() != QEvent::FocusIn) return false;
  switch (static_cast<QFocusEvent*>(e)->reason()) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
      return false;
    default:
      return true;
  }
}

// At most this many days of the loan period are marked on the calendar.
constexpr int kCalendarRangeDays = 365;

}  // namespace

TKashidashiForm::TKashidashiForm(DeskLinks links, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TKashidashiForm>()),
      links_(std::move(links)),
      ini_(links_.ini_file) {
  if (!links_.today) links_.today = [] { return kv::Date::Today(); };
  circulation_ = std::make_unique<kv::core::Circulation>(*links_.data_module, ini_, links_.today);
  ui_->setupUi(this);
  kv::ui::KeepOnScreen(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // The calendar only shows the loan period: its month button offers no menu, so it shows
  // no menu arrow after the month either.
  if (auto* month = ui_->MonthCalendar1->findChild<QToolButton*>(
          QStringLiteral("qt_calendar_monthbutton"))) {
    month->setMenu(nullptr);
  }
  KashidashiForm = this;
  Wire();
  FormCreate();
}

TKashidashiForm::~TKashidashiForm() {
  if (KashidashiForm == this) KashidashiForm = nullptr;
}

QPushButton* TKashidashiForm::HenkyakuButton() const { return ui_->HenkyakuButton; }
QPushButton* TKashidashiForm::KashidashiButton() const { return ui_->KashidashiButton; }
QLabel* TKashidashiForm::KYOLABEL() const { return ui_->KYOLABEL; }
QLabel* TKashidashiForm::HenkyakuLabel() const { return ui_->HenkyakuLabel; }
QCalendarWidget* TKashidashiForm::MonthCalendar1() const { return ui_->MonthCalendar1; }
QGroupBox* TKashidashiForm::PanelHenKyaku() const { return ui_->PanelHenKyaku; }
QGroupBox* TKashidashiForm::PanelKashidashi() const { return ui_->PanelKashidashi; }
QLineEdit* TKashidashiForm::henkyakuNO() const { return ui_->henkyakuNO; }
QLineEdit* TKashidashiForm::TNo() const { return ui_->TNo; }
QLineEdit* TKashidashiForm::SName() const { return ui_->SName; }
QLineEdit* TKashidashiForm::BName() const { return ui_->BName; }
QLineEdit* TKashidashiForm::Aname() const { return ui_->Aname; }
QLabel* TKashidashiForm::MesLabel() const { return ui_->MesLabel; }
QLineEdit* TKashidashiForm::RiyouysaNOEdit() const { return ui_->RiyouysaNOEdit; }
QLineEdit* TKashidashiForm::TourokuEdit() const { return ui_->TourokuEdit; }
QLineEdit* TKashidashiForm::Edit3() const { return ui_->Edit3; }
QLineEdit* TKashidashiForm::Edit4() const { return ui_->Edit4; }
QLineEdit* TKashidashiForm::Edit5() const { return ui_->Edit5; }
QListWidget* TKashidashiForm::ListBox1() const { return ui_->ListBox1; }
QLabel* TKashidashiForm::Label_Entai() const { return ui_->Label_Entai; }
QPushButton* TKashidashiForm::Button1() const { return ui_->Button1; }
QPushButton* TKashidashiForm::BitBtn1() const { return ui_->BitBtn1; }

void TKashidashiForm::Wire() {
  connect(ui_->HenkyakuButton, &QPushButton::clicked, this, &TKashidashiForm::HenkyakuButtonClick);
  connect(ui_->KashidashiButton, &QPushButton::clicked, this,
          &TKashidashiForm::KashidashiButtonClick);
  connect(ui_->Button1, &QPushButton::clicked, this, &TKashidashiForm::Button1Click);
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->Edit4, &QLineEdit::textChanged, this, [this] { Edit4Change(); });
  for (QObject* o :
       {static_cast<QObject*>(ui_->henkyakuNO), static_cast<QObject*>(ui_->RiyouysaNOEdit),
        static_cast<QObject*>(ui_->TourokuEdit), static_cast<QObject*>(ui_->HenkyakuLabel)}) {
    o->installEventFilter(this);
  }
  // Numbers come from the scanner or the digit keys: no kana conversion in between.
  for (QLineEdit* e : {ui_->henkyakuNO, ui_->RiyouysaNOEdit, ui_->TourokuEdit}) {
    e->setAttribute(Qt::WA_InputMethodEnabled, false);
  }
  ui_->PanelHenKyaku->setProperty("helpContext", kHenkyakuHelpContext);
  ui_->PanelKashidashi->setProperty("helpContext", kKashidashiHelpContext);
  kv::ui::InstallHelp(this, kHelpContext);
}

void TKashidashiForm::FormCreate() {
  ui_->KYOLABEL->setText(WithDayName(links_.today()));
  YoteibiHyoji();
  riyosya_start_ = kv::settings::RiyoshaNOStart();
  // Read once; the fields keep no length limit of their own, so that a longer number is
  // refused whole rather than cut (ReadNumber).
  keta_ = kv::settings::Keta();
  zero_pad_ = kv::settings::TumeMoji();
  ui_->Label_Entai->hide();
  HenkyakuMode();
}

bool TKashidashiForm::eventFilter(QObject* watched, QEvent* event) {
  if (IsEnter(event)) {
    // Consumed in every case: Enter must never reach the dialog's default button.
    if (watched == ui_->henkyakuNO) {
      henkyakuNOKeyPress();
      return true;
    }
    if (watched == ui_->RiyouysaNOEdit) {
      RiyouysaNOEditKeyPress();
      return true;
    }
    if (watched == ui_->TourokuEdit) {
      TourokuEditKeyPress();
      return true;
    }
  }
  if (!moving_focus_ && IsArrival(event)) {
    if (watched == ui_->RiyouysaNOEdit) RiyouysaNOEditEnter();
    if (watched == ui_->TourokuEdit) TourokuEditEnter();
  }
  if (watched == ui_->HenkyakuLabel && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    HenkyakuLabelClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TKashidashiForm::MoveFocusTo(QLineEdit* field) {
  moving_focus_ = true;
  field->setFocus(Qt::OtherFocusReason);
  moving_focus_ = false;
  if (field == ui_->RiyouysaNOEdit) RiyouysaNOEditEnter();
  if (field == ui_->TourokuEdit) TourokuEditEnter();
}

// --- Modes ---

void TKashidashiForm::HenkyakuMode() {
  lend_mode_ = false;
  SetActive(ui_->HenkyakuButton, true);
  SetActive(ui_->KashidashiButton, false);
  ui_->PanelKashidashi->hide();
  ui_->PanelHenKyaku->show();
  MoveFocusTo(ui_->henkyakuNO);
  for (QLineEdit* e : {ui_->RiyouysaNOEdit, ui_->TourokuEdit, ui_->Edit3, ui_->Edit4, ui_->Edit5}) {
    e->clear();
  }
  ui_->ListBox1->clear();
  current_reader_.reset();
  riyosya_ok_ = false;
}

void TKashidashiForm::KashidashiMode() {
  lend_mode_ = true;
  SetActive(ui_->KashidashiButton, true);
  SetActive(ui_->HenkyakuButton, false);
  ui_->PanelHenKyaku->hide();
  ui_->PanelKashidashi->show();
  MoveFocusTo(ui_->RiyouysaNOEdit);
  ui_->henkyakuNO->clear();
}

// --- Field events ---

void TKashidashiForm::RiyouysaNOEditEnter() { ui_->Label_Entai->hide(); }

void TKashidashiForm::TourokuEditEnter() { RiyosyaHyoji(); }

void TKashidashiForm::Edit4Change() { ui_->ListBox1->clear(); }

std::optional<int64_t> TKashidashiForm::ReadNumber(QLineEdit* field) {
  int64_t n = 0;
  const kv::Status st = kv::core::ParseCounterNumber(field->text().toStdString(), keta_, &n);
  if (!st.ok()) {
    ShowError(Q(st.message()));
    field->selectAll();
    return std::nullopt;
  }
  return n;
}

void TKashidashiForm::ShowError(const QString& text) {
  kv::ui::Dialogs().MessageBox(text, QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kWarning);
}

void TKashidashiForm::RiyouysaNOEditKeyPress() {
  const QString text = ui_->RiyouysaNOEdit->text();
  if (text.isEmpty()) {
    HenkyakuMode();
    return;
  }
  // A number that is too long is said so here; any other text goes on to the look-up,
  // which finds no such reader.
  int64_t n = 0;
  const kv::Status st = kv::core::ParseCounterNumber(text.toStdString(), keta_, &n);
  if (!st.ok() && text.size() > keta_) {
    ShowError(Q(st.message()));
    ui_->RiyouysaNOEdit->selectAll();
    return;
  }
  MoveFocusTo(ui_->TourokuEdit);
}

void TKashidashiForm::ClearReader() {
  ui_->RiyouysaNOEdit->clear();
  for (QLineEdit* e : {ui_->Edit3, ui_->Edit4, ui_->Edit5}) e->clear();
  ui_->ListBox1->clear();
  current_reader_.reset();
  riyosya_ok_ = false;
  MoveFocusTo(ui_->RiyouysaNOEdit);
}

void TKashidashiForm::TourokuEditKeyPress() {
  const QString text = ui_->TourokuEdit->text();
  if (text.isEmpty()) {
    ClearReader();
    return;
  }
  const std::optional<int64_t> n = ReadNumber(ui_->TourokuEdit);
  if (!n) return;
  if (*n >= riyosya_start_) {
    ui_->RiyouysaNOEdit->setText(text);
    ui_->TourokuEdit->clear();
    RiyosyaHyoji();
    return;
  }
  if (!riyosya_ok_ || !current_reader_) {
    ShowError(QStringLiteral("先に利用者カードを読み取ってください。"));
    MoveFocusTo(ui_->RiyouysaNOEdit);
    return;
  }
  Kashidashi(*current_reader_, *n);
  ui_->Edit3->setText(kashidashi_su_);
  ui_->TourokuEdit->clear();
}

void TKashidashiForm::henkyakuNOKeyPress() {
  const QString text = ui_->henkyakuNO->text();
  if (text.isEmpty()) {
    KashidashiMode();
    return;
  }
  const std::optional<int64_t> n = ReadNumber(ui_->henkyakuNO);
  if (!n) return;
  if (*n < riyosya_start_) {
    Henkyaku(text, *n);
    ui_->henkyakuNO->clear();
    return;
  }
  // A reader card: lending for that reader. The focus arriving in the book field shows
  // the reader.
  KashidashiMode();
  ui_->RiyouysaNOEdit->setText(text);
  MoveFocusTo(ui_->TourokuEdit);
}

// --- The reader ---

void TKashidashiForm::RiyosyaHyoji() {
  ui_->Label_Entai->hide();
  const QString text = ui_->RiyouysaNOEdit->text();
  if (text.isEmpty()) {
    riyosya_ok_ = false;
  } else {
    RiyousyaSerch(text);
  }
  if (riyosya_ok_) {
    // The list belongs to the reader shown: another reader, even of the same name, starts
    // an empty one.
    if (current_reader_ != looked_up_) ui_->ListBox1->clear();
    current_reader_ = looked_up_;
    ui_->Edit4->setText(shimei_text_);
    ui_->Edit5->setText(shozoku_text_);
    ui_->Edit3->setText(kashidashi_su_);
    return;
  }
  const QString unknown = QStringLiteral("不明");
  ui_->Edit4->setText(unknown);
  ui_->Edit5->setText(unknown);
  ui_->Edit3->setText(unknown);
  ui_->ListBox1->clear();
  current_reader_.reset();
  ui_->RiyouysaNOEdit->clear();
  MoveFocusTo(ui_->RiyouysaNOEdit);
}

void TKashidashiForm::RiyousyaSerch(const QString& number_text) {
  riyosya_ok_ = false;
  looked_up_ = 0;
  int64_t reader = 0;
  // A text that is no reader number finds no reader.
  if (!kv::core::ParseCounterNumber(number_text.toStdString(), keta_, &reader).ok()) return;
  kv::core::ReaderState state;
  const kv::Status st = circulation_->LookUpReader(reader, &state);
  if (!st.ok()) {
    ShowError(Q(st.message()));
    return;
  }
  if (!state.found) return;
  riyosya_ok_ = true;
  looked_up_ = reader;
  shimei_text_ = Shown(state.name);
  shozoku_text_ = Q(state.shozoku_name);
  kashidashi_su_ = QString::number(state.open_loans);
  if (!state.overdue.empty()) {
    ui_->Label_Entai->setText(
        QStringLiteral("現在延滞中の資料があります。\nここをマウスで触れると一覧が出ます。"));
    QStringList lines;
    for (const kv::core::OverdueLoan& o : state.overdue) {
      lines << Q(o.due.Slash()) + QStringLiteral(" ") + Shown(o.title);
    }
    ui_->Label_Entai->setToolTip(lines.join('\n'));
    ui_->Label_Entai->show();
  }
}

void TKashidashiForm::ShowCount(int64_t reader) {
  int count = 0;
  const kv::Status st = circulation_->CountOpenLoans(reader, &count);
  if (!st.ok()) {
    ShowError(Q(st.message()));
    return;
  }
  kashidashi_su_ = QString::number(count);
}

QString TKashidashiForm::Hyoji(int64_t number) const {
  // Keta is read now, as the list and the return show it.
  return Q(kv::settings::BangoHyoji(number, zero_pad_, kv::settings::Keta()));
}

// --- Lending and returning ---

void TKashidashiForm::Kashidashi(int64_t reader, int64_t book) {
  // Another desk may lend or return the same book between our look and our write; the
  // write then reports a change and we look again (and may ask again).
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::optional<kv::core::OpenLoan> seen;
    kv::Status st = circulation_->FindOpenLoan(book, &seen);
    if (!st.ok()) {
      ShowError(Q(st.message()));
      return;
    }
    QString note;
    if (seen && seen->reader != reader) {
      const QString other_class =
          seen->reader_shozoku ? Q(kv::settings::ShozokuName(*seen->reader_shozoku)) : QString();
      const QString question = Shown(seen->title) + QStringLiteral("\n\n上記の資料は") +
                               Shown(seen->reader_name) + QStringLiteral("（") + other_class +
                               QStringLiteral("）が利用中です。\n返却して借りますか？");
      const int answer = kv::ui::Dialogs().MessageBox(question, QStringLiteral("貸出の確認"),
                                                      kv::ui::kYes | kv::ui::kNo,
                                                      kv::ui::Icon::kQuestion, kv::ui::kNo);
      if (answer != kv::ui::kYes) return;
    } else if (seen) {
      bool reserved = false;
      st = circulation_->HasReservation(book, &reserved);
      if (!st.ok()) {
        ShowError(Q(st.message()));
        return;
      }
      if (reserved) {
        kv::ui::Dialogs().MessageBox(
            QStringLiteral("この本には予約が入っています。貸出期間延長はできません。\n"
                           "カウンターに取り置いてください。"),
            QStringLiteral("予約図書の確認"), kv::ui::kOk, kv::ui::Icon::kInformation);
        bool flagged = false;
        std::optional<kv::core::OpenLoan> closed;
        st = circulation_->ReturnReserved(book, &flagged, &closed);
        if (!st.ok()) ShowError(Q(st.message()));
        ShowCount(reader);
        return;
      }
      note = QStringLiteral(" (期間延長)");
    }

    kv::core::LendResult result;
    st = circulation_->Lend(reader, book, seen, &result);
    if (!st.ok()) {
      ShowError(Q(st.message()));
      return;
    }
    if (result.changed) continue;
    ui_->ListBox1->insertItem(0, Hyoji(book) + QStringLiteral(" ") + Shown(result.title) + note);
    ShowCount(reader);
    return;
  }
  ShowError(
      QStringLiteral("他の端末でこの資料の貸出・返却が続いています。"
                     "少し待ってからもう一度読み取ってください。"));
}

void TKashidashiForm::Henkyaku(const QString& number_text, int64_t book) {
  const QString shown_number = zero_pad_ ? Hyoji(book) : number_text;
  // Nothing was written: the panel must not go on telling of the last return.
  auto refused = [&](const kv::Status& st) {
    ui_->TNo->setText(shown_number);
    ui_->SName->clear();
    ui_->BName->clear();
    ui_->Aname->clear();
    ui_->MesLabel->setText(QStringLiteral("以下の資料は返却されていません"));
    ShowError(Q(st.message()));
  };
  bool reserved = false;
  kv::Status st = circulation_->HasReservation(book, &reserved);
  if (!st.ok()) {
    refused(st);
    return;
  }
  if (reserved) {
    kv::ui::Dialogs().MessageBox(
        QStringLiteral("この本は予約されています。カウンターに取り置いてください"),
        QStringLiteral("予約図書の確認"), kv::ui::kOk, kv::ui::Icon::kInformation);
  }
  std::optional<kv::core::OpenLoan> closed;
  if (reserved) {
    bool flagged = false;
    st = circulation_->ReturnReserved(book, &flagged, &closed);
  } else {
    st = circulation_->Return(book, &closed);
  }
  if (!st.ok()) {
    refused(st);
    return;
  }
  ui_->TNo->setText(shown_number);
  if (closed) {
    ui_->SName->setText(Shown(closed->series));
    ui_->BName->setText(Shown(closed->title));
    ui_->Aname->setText(Shown(closed->author));
    ui_->MesLabel->setText(QStringLiteral("以下の資料が返却されました"));
  } else {
    ui_->SName->clear();
    ui_->BName->clear();
    ui_->Aname->clear();
    ui_->MesLabel->setText(QStringLiteral("この資料はすでに返却されています"));
  }
}

// --- The reader search and the due date ---

void TKashidashiForm::Button1Click() {
  QString chosen;
  {
    TRiyouSerchForm search(links_, this);
    RiyouSerchForm = &search;
    search.exec();
    chosen = search.SelectNO();
    RiyouSerchForm = nullptr;
  }
  ui_->RiyouysaNOEdit->setText(chosen);
  MoveFocusTo(ui_->TourokuEdit);
}

void TKashidashiForm::HenkyakuLabelClick() {
  if (!links_.pword_check || !links_.pword_check()) return;
  TF_HDateChange dialog(
      links_, [this] { YoteibiHyoji(); }, this);
  F_HDateChange = &dialog;
  dialog.exec();
  F_HDateChange = nullptr;
}

void TKashidashiForm::YoteibiHyoji() {
  const kv::Date today = links_.today();
  QCalendarWidget* cal = ui_->MonthCalendar1;
  cal->setDateTextFormat(QDate(), QTextCharFormat());  // forget the old period
  kv::Date due;
  std::string stale;
  const kv::Status st = circulation_->DueDate(&due, &stale);
  // The hint under the dates gives way to the note on a holiday date that has passed, so
  // that the librarian brings the setting up to date.
  QLabel* hint = ui_->Label18;
  if (stale.empty()) {
    hint->setText(QStringLiteral("返却日をクリックすると本日の返却日が変更できます"));
    hint->setStyleSheet(QString());
  } else {
    hint->setText(Q(stale));
    hint->setStyleSheet(QStringLiteral("color: red;"));
  }
  if (!st.ok()) {
    // Lending will say what to mend; the window stays usable for returns.
    ui_->HenkyakuLabel->setText(QStringLiteral("（設定を確かめてください）"));
    ui_->HenkyakuLabel->setToolTip(Q(st.message()));
    cal->setMinimumDate(ToQDate(today));
    cal->setSelectedDate(ToQDate(today));
    return;
  }
  ui_->HenkyakuLabel->setText(WithDayName(due));
  ui_->HenkyakuLabel->setToolTip(QString());
  cal->setMinimumDate(ToQDate(today));
  cal->setSelectedDate(ToQDate(due));
  QTextCharFormat period;
  period.setBackground(QColor(0xcc, 0xe5, 0xff));
  QDate d = ToQDate(today);
  for (int i = 0; i <= kCalendarRangeDays && d <= ToQDate(due); ++i, d = d.addDays(1)) {
    cal->setDateTextFormat(d, period);
  }
}

}  // namespace kv::desk

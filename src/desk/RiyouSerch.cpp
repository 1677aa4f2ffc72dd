/*
 * Runs the reader search dialog over its own read-only dataset on the readers table. Search, or
 * Enter in either edit box, calls RiyosyaSerch. It builds a filter text from the staff/pupil
 * choice and a plain class code, leaves a typed homeroom number and the name key to the record
 * callback, and opens the table on its first match. The match count and position live in
 * namespace-scope variables read through SerchKey, HitCount and HitPos. The navigator moves the
 * table and that position, and DataSource1DataChange copies the current record into the labels.
 * Close hands over the shown reader number, and loan history opens the history dialog.
 */
#include "desk/RiyouSerch.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <algorithm>

#include "desk/rireki.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "shared/core/data_module.h"
#include "shared/core/settings.h"
#include "shared/core/tables.h"
#include "ui_RiyouSerch.h"

namespace kv::desk {

TRiyouSerchForm* RiyouSerchForm = nullptr;

namespace {

// Kept at namespace scope so they outlive the window; each RiyosyaSerch overwrites all three.
QString g_serch_key;
int g_hit_count = 0;
int g_hit_pos = 0;

// Class codes of homerooms that a typed HRNO stands for when written plainly.
constexpr int kFirstClassCode = 11;
constexpr int kLastClassCode = 69;

// The UTF-8 counterpart of SpaceZero, for fields the record callback reads as std::string: it
// erases every three-byte U+3000 sequence, then every ASCII space.
std::string SpaceZeroUtf8(std::string s) {
  static const std::string kWide = "\u3000";
  for (size_t p; (p = s.find(kWide)) != std::string::npos;) s.erase(p, kWide.size());
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

}  // namespace

const QString& SerchKey() { return g_serch_key; }
int HitCount() { return g_hit_count; }
int HitPos() { return g_hit_pos; }

TRiyouSerchForm::TRiyouSerchForm(DeskLinks links, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TRiyouSerchForm>()), links_(std::move(links)) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  table_.set_name("TableRiyouSerch");
  if (links_.data_module != nullptr) table_.SetDatabaseFolder(links_.data_module->data_folder());
  table_.SetTableName(std::string(kv::tables::kRiyosha) + ".dbf");
  table_.SetReadOnly(true);

  // With the input method off, typed characters reach the box directly instead of through
  // composition.
  ui_->HRNO->setAttribute(Qt::WA_InputMethodEnabled, false);
  // toggled fires both when RGSyozoku0 gains and loses its check, so RGSyozokuClick reads
  // RGSyozoku1 instead of relying on the sender's new state.
  connect(ui_->RGSyozoku0, &QRadioButton::toggled, this, [this] { RGSyozokuClick(); });
  connect(ui_->Button1, &QPushButton::clicked, this, &TRiyouSerchForm::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TRiyouSerchForm::Button2Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TRiyouSerchForm::Button3Click);
  connect(ui_->Button4, &QPushButton::clicked, this, &TRiyouSerchForm::Button4Click);
  const std::pair<QToolButton*, NavButton> nav[] = {{ui_->NavFirst, NavButton::kFirst},
                                                    {ui_->NavPrior, NavButton::kPrior},
                                                    {ui_->NavNext, NavButton::kNext},
                                                    {ui_->NavLast, NavButton::kLast}};
  for (const auto& [button, which] : nav) {
    connect(button, &QToolButton::clicked, this, [this, which] { DBNavigator1Click(which); });
  }
  // The filter turns Enter in either box into a search; see eventFilter.
  ui_->HRNO->installEventFilter(this);
  ui_->RiyosyaName->installEventFilter(this);
  kv::ui::InstallHelp(this, kHelpContext);
}

// The global is cleared only if it still points at this window, so a newer window's registration
// is kept.
TRiyouSerchForm::~TRiyouSerchForm() {
  table_.Close();
  if (RiyouSerchForm == this) RiyouSerchForm = nullptr;
}

QRadioButton* TRiyouSerchForm::RGSyozokuStudents() const { return ui_->RGSyozoku0; }
QRadioButton* TRiyouSerchForm::RGSyozokuStaff() const { return ui_->RGSyozoku1; }
QLineEdit* TRiyouSerchForm::HRNO() const { return ui_->HRNO; }
QLineEdit* TRiyouSerchForm::RiyosyaName() const { return ui_->RiyosyaName; }
QPushButton* TRiyouSerchForm::Button1() const { return ui_->Button1; }
QPushButton* TRiyouSerchForm::Button2() const { return ui_->Button2; }
QPushButton* TRiyouSerchForm::Button3() const { return ui_->Button3; }
QPushButton* TRiyouSerchForm::Button4() const { return ui_->Button4; }
QLabel* TRiyouSerchForm::Label1() const { return ui_->Label1; }
QLabel* TRiyouSerchForm::DBText1() const { return ui_->DBText1; }
QLabel* TRiyouSerchForm::Rshozoku() const { return ui_->Rshozoku; }
QLabel* TRiyouSerchForm::DBText3() const { return ui_->DBText3; }
QLabel* TRiyouSerchForm::DBText2() const { return ui_->DBText2; }
// kLast and any value outside the enum both end at the final return of NavLast.
QToolButton* TRiyouSerchForm::NavigatorButton(NavButton b) const {
  switch (b) {
    case NavButton::kFirst:
      return ui_->NavFirst;
    case NavButton::kPrior:
      return ui_->NavPrior;
    case NavButton::kNext:
      return ui_->NavNext;
    case NavButton::kLast:
      break;
  }
  return ui_->NavLast;
}

QString TRiyouSerchForm::SpaceZero(const QString& s) {
  QString r = s;
  r.remove(QChar(0x3000));
  r.remove(QLatin1Char(' '));
  return r;
}

// Enter is consumed here so it runs the search without also reaching the dialog's own key
// handling.
bool TRiyouSerchForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == ui_->HRNO || watched == ui_->RiyosyaName) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      HRNOKeyPress();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Staff searches never carry a homeroom number; RiyosyaSerch also ignores HRNO whenever RGSyozoku1
// is checked.
void TRiyouSerchForm::RGSyozokuClick() {
  if (ui_->RGSyozoku1->isChecked()) {
    ui_->HRNO->clear();
    ui_->HRNO->setEnabled(false);
  } else {
    ui_->HRNO->setEnabled(true);
  }
}

void TRiyouSerchForm::HRNOKeyPress() { RiyosyaSerch(); }
void TRiyouSerchForm::Button1Click() { RiyosyaSerch(); }

void TRiyouSerchForm::Button3Click() {
  ui_->RiyosyaName->clear();
  ui_->HRNO->clear();
}

// A record passes when its HRNO equals hrno_ exactly (if set) and the key occurs in reading and
// name joined with "_". For example, key "やまだ" matches reading "やま だ" once spaces are removed. A
// key without "_" cannot match across the two fields.
bool TRiyouSerchForm::TableRiyouSerchFilterRecord(kv::data::Dataset& ds) const {
  if (hrno_ && ds.FieldByName("HRNO").AsString() != *hrno_) return false;
  // An empty key accepts every record that survived the homeroom test.
  if (search_key_.empty()) return true;
  const std::string joined = SpaceZeroUtf8(ds.FieldByName("ふりがな").AsString() + "_" +
                                           ds.FieldByName("氏名").AsString());
  return joined.find(search_key_) != std::string::npos;
}

void TRiyouSerchForm::RiyosyaSerch() {
  // The key is spaceless; its UTF-8 form lets the callback do a byte substring search.
  g_serch_key = SpaceZero(ui_->RiyosyaName->text());
  search_key_ = g_serch_key.toStdString();
  // Filtering is switched off and the table closed, so the new filter text and callback take
  // effect from the Open below.
  table_.SetFiltered(false);
  table_.Close();

  const bool staff = ui_->RGSyozoku1->isChecked();
  // Pupils are class codes below 70 and staff 71 and above, so a record with code 70 falls in
  // neither.
  std::string filter = staff ? "(所属 >=71)" : "(所属 < 70)";
  hrno_.reset();
  const QString hr = ui_->HRNO->text();
  if (!staff && !hr.isEmpty()) {
    bool is_code = false;
    // For example, "23" gives the filter "所属 =23" in place of the pupil range, while "3A" or "70"
    // keep the range and become hrno_.
    for (int code = kFirstClassCode; code <= kLastClassCode && !is_code; ++code) {
      is_code = hr == QString::number(code);
    }
    if (is_code) {
      // Only text that equalled one of the generated numbers is spliced into the filter.
      filter = "所属 =" + hr.toStdString();
    } else {
      // Compared whole; a stored text has no trailing blanks, so neither has the key.
      QString key = hr;
      while (key.endsWith(QLatin1Char(' '))) key.chop(1);
      hrno_ = key.toStdString();
    }
  }

  // Each step runs only if the ones before it succeeded; the first failure is reported below.
  kv::Status st = table_.SetFilter(filter);
  if (st.ok()) {
    st = table_.SetOnFilterRecord(
        [this](kv::data::Dataset& ds) { return TableRiyouSerchFilterRecord(ds); });
  }
  if (st.ok()) st = table_.SetFiltered(true);
  if (st.ok()) st = table_.Open();
  if (st.ok()) st = table_.First();
  // On failure the counts are zeroed and DataSource1DataChange blanks the fields, because the
  // table is not active or has no records.
  if (!st.ok()) {
    g_hit_count = 0;
    g_hit_pos = 0;
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"),
                                 kv::ui::kOk, kv::ui::Icon::kError);
    DataSource1DataChange();
    return;
  }
  // The position starts at 1 even with no matches; the navigator clamps it the same way.
  g_hit_count = table_.RecordCount();
  g_hit_pos = 1;
  DataSource1DataChange();
  if (g_hit_count == 0) {
    ui_->Label1->clear();
    ui_->Rshozoku->clear();
    kv::ui::Dialogs().MessageBox(QStringLiteral("利用者が見つかりません"), QStringLiteral("確認"),
                                 kv::ui::kOk, kv::ui::Icon::kWarning);
    return;
  }
  // For example, 3 matches show "3人が該当（内1人目）".
  ui_->Label1->setText(QString::number(g_hit_count) + QStringLiteral("人が該当（内1人目）"));
  ui_->Rshozoku->setText(QString::fromStdString(
      kv::settings::ShozokuName(static_cast<int>(table_.FieldByName("所属").AsInteger()))));
}

// The position is counted from the buttons pressed, not read from the table, and then clamped to
// 1..count. On 1 of 3, Prior gives 0 and is clamped back to 1. With no matches, min gives 0 and
// max gives 1.
void TRiyouSerchForm::DBNavigator1Click(NavButton button) {
  if (!table_.Active()) return;
  switch (button) {
    case NavButton::kFirst:
      table_.First();
      g_hit_pos = 1;
      break;
    case NavButton::kPrior:
      table_.Prior();
      g_hit_pos -= 1;
      break;
    case NavButton::kNext:
      table_.Next();
      g_hit_pos += 1;
      break;
    case NavButton::kLast:
      table_.Last();
      g_hit_pos = g_hit_count;
      break;
  }
  g_hit_pos = std::max(1, std::min(g_hit_pos, g_hit_count));
  DataSource1DataChange();
  if (g_hit_count == 0) return;
  ui_->Rshozoku->setText(QString::fromStdString(
      kv::settings::ShozokuName(static_cast<int>(table_.FieldByName("所属").AsInteger()))));
  ui_->Label1->setText(QString::number(g_hit_count) + QStringLiteral("人が該当（内") +
                       QString::number(g_hit_pos) + QStringLiteral("人目）"));
}

// All three fields are blank unless the table is open and has at least one record.
void TRiyouSerchForm::DataSource1DataChange() {
  const bool shown = table_.Active() && table_.RecordCount() > 0;
  auto text = [&](const char* field) {
    return shown ? QString::fromStdString(table_.FieldByName(field).AsString()) : QString();
  };
  ui_->DBText1->setText(text("利用者番号"));
  ui_->DBText3->setText(text("HRNO"));
  ui_->DBText2->setText(text("氏名"));
}

bool TRiyouSerchForm::ReaderShown() { return table_.Active() && table_.RecordCount() > 0; }

// select_no_ is set only while a reader is shown.
void TRiyouSerchForm::Button2Click() {
  if (ReaderShown())
    select_no_ = QString::fromStdString(table_.FieldByName("利用者番号").AsString());
  table_.SetFiltered(false);
  accept();
}

void TRiyouSerchForm::Button4Click() {
  if (!ReaderShown()) {
    kv::ui::Dialogs().ShowMessage(QStringLiteral("利用者を特定してください"));
    return;
  }
  // A missing password check counts as a refusal.
  if (!links_.pword_check || !links_.pword_check()) return;
  const int64_t reader = table_.FieldByName("利用者番号").AsInteger();
  // The history dialog lives on the stack, so F_Rireki points at it only for the duration of exec
  // and is cleared right after.
  TF_Rireki history(links_.data_module, reader, this);
  F_Rireki = &history;
  history.exec();
  F_Rireki = nullptr;
}

}  // namespace kv::desk

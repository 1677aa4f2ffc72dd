/*
 * The constructor builds the widgets, connects the calendar's activation and the three buttons to
 * their handlers, then FormCreate fills the list from keys "0", "1", ... of the closed-days
 * section, keeping only days from today on. From then on the list widget is the only state: a
 * double-click adds a day, Button1 removes the selected row, and Button2 renumbers the list from 0
 * and hands it to ReplaceSection. today_ is fixed at creation, so every "before today" check uses
 * the day the editor was opened.
 */
#include "shared/forms/Kyukanbi.h"

#include <QApplication>

#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "shared/core/settings_keys.h"
#include "ui_Kyukanbi.h"

namespace kv::forms {
namespace {

namespace keys = kv::settings;

// The text form of days added from the calendar; the duplicate check compares this text with the
// list's items.
const QString kShortDate = QStringLiteral("yyyy/MM/dd");

// Turns a parsed stored day into a QDate so that it can be compared with today_.
QDate ToQDate(const Date& d) { return QDate(d.year, d.month, d.day); }

}  // namespace

TF_KyuKanbi::TF_KyuKanbi(kv::config::IniFile& ini, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TF_KyuKanbi>()), ini_(ini) {
  ui_->setupUi(this);
  kv::ui::InstallHelp(this, kHelpContext);
  // The calendar's double-click (and Enter on a day) is activated().
  connect(ui_->MonthCalendar1, &QCalendarWidget::activated, this,
          [this](QDate) { MonthCalendar1DblClick(); });
  connect(ui_->Button1, &QPushButton::clicked, this, &TF_KyuKanbi::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TF_KyuKanbi::Button2Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TF_KyuKanbi::Button3Click);
  FormCreate();
}

TF_KyuKanbi::~TF_KyuKanbi() = default;

QCalendarWidget* TF_KyuKanbi::MonthCalendar1() const { return ui_->MonthCalendar1; }
QListWidget* TF_KyuKanbi::ListBox1() const { return ui_->ListBox1; }

QStringList TF_KyuKanbi::Items() const {
  QStringList out;
  for (int i = 0; i < ui_->ListBox1->count(); ++i) out << ui_->ListBox1->item(i)->text();
  return out;
}

void TF_KyuKanbi::FormCreate() {
  today_ = QDate::currentDate();
  // Keys are read in number order up to the first missing or empty value, so a gap in the
  // numbering ends the list there and later keys are not shown.
  for (int i = 0;; ++i) {
    const std::string value = ini_.ReadString(keys::kSecKyukanbi, std::to_string(i), "");
    if (value.empty()) break;
    const std::optional<Date> date = kv::config::ParseShortDate(value);
    if (!date) {
      // One bad value throws away everything loaded so far; the caller must check LoadStatus()
      // before showing the editor.
      ui_->ListBox1->clear();
      load_status_ = Status::InvalidArgument("'" + value + "' は正しい日付ではありません。");
      return;
    }
    // Past days are of no use to the due-date rule; they go at the next save. The value is
    // kept as stored (no duplicate check either).
    if (ToQDate(*date) >= today_) ui_->ListBox1->addItem(QString::fromStdString(value));
  }
  // The calendar cannot select a day before today, which matches the check in
  // MonthCalendar1DblClick.
  ui_->MonthCalendar1->setMinimumDate(today_);
}

void TF_KyuKanbi::MonthCalendar1DblClick() {
  const QDate day = ui_->MonthCalendar1->selectedDate();
  const QString text = day.toString(kShortDate);
  // A day already listed is recognised by its text only.
  if (day < today_ || Items().contains(text)) return;
  ui_->ListBox1->addItem(text);
}

void TF_KyuKanbi::Button1Click() {
  QListWidgetItem* item = ui_->ListBox1->currentItem();
  // A current item can exist without being selected, so only a selected row is removed.
  if (!item || !item->isSelected()) return;
  // takeItem hands the item back to the caller, so it is deleted here.
  delete ui_->ListBox1->takeItem(ui_->ListBox1->row(item));
}

void TF_KyuKanbi::Button2Click() {
  const QStringList items = Items();
  std::vector<std::pair<std::string, std::string>> entries;
  // Keys are renumbered from 0 in list order, so a deleted day leaves no gap that would end the
  // next load early.
  for (int i = 0; i < items.size(); ++i) {
    entries.emplace_back(std::to_string(i), items[i].toStdString());
  }
  Status st = ini_.ReplaceSection(keys::kSecKyukanbi, entries);
  // On a refused write the dialog stays open, so the librarian can press "設定" again.
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), kv::ui::ApplicationTitle(),
                                 kv::ui::kOk, kv::ui::Icon::kError);
    return;
  }
  accept();
}

void TF_KyuKanbi::Button3Click() { reject(); }

}  // namespace kv::forms

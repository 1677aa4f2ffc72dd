/*
 * Lets the user pick a due date for today's loans and store it in the desk's settings file, or
 * remove today's override. The constructor fills in a default clock, wires the three buttons and
 * runs FormCreate. FormCreate starts the picker at the due date DayOfHenkyaku reports for today.
 * Button1Click and Button3Click write to ini_, call the desk's refresh callback, and close with
 * accept.
 */
#include "desk/HDateChange.h"

#include <QDateEdit>
#include <QPushButton>

#include "platform/ui/dialogs.h"
#include "shared/core/due_date.h"
#include "shared/core/settings_keys.h"
#include "ui_HDateChange.h"

namespace kv::desk {

// Set by the opener; the destructor clears it only when it still points at this dialog.
TF_HDateChange* F_HDateChange = nullptr;

namespace {

QDate ToQDate(const kv::Date& d) { return QDate(d.year, d.month, d.day); }
kv::Date FromQDate(const QDate& d) { return kv::Date{d.year(), d.month(), d.day()}; }

}  // namespace

TF_HDateChange::TF_HDateChange(DeskLinks links, std::function<void()> yoteibi_hyoji,
                               QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TF_HDateChange>()),
      links_(std::move(links)),
      ini_(links_.ini_file),
      yoteibi_hyoji_(std::move(yoteibi_hyoji)) {
  // The links may supply their own clock; otherwise the system date is used for both the starting
  // date and the before-today check.
  if (!links_.today) links_.today = [] { return kv::Date::Today(); };
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  ui_->DateTimePicker1->setAttribute(Qt::WA_InputMethodEnabled, false);
  connect(ui_->Button1, &QPushButton::clicked, this, &TF_HDateChange::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TF_HDateChange::Button2Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TF_HDateChange::Button3Click);
  FormCreate();
}

TF_HDateChange::~TF_HDateChange() {
  if (F_HDateChange == this) F_HDateChange = nullptr;
}

QDateEdit* TF_HDateChange::DateTimePicker1() const { return ui_->DateTimePicker1; }
QPushButton* TF_HDateChange::Button1() const { return ui_->Button1; }
QPushButton* TF_HDateChange::Button2() const { return ui_->Button2; }
QPushButton* TF_HDateChange::Button3() const { return ui_->Button3; }

void TF_HDateChange::FormCreate() {
  const kv::Date today = links_.today();
  kv::Date due = today;
  // due is seeded with today before the call. On failure a warning is shown, but the picker is
  // still set.
  const kv::Status st = kv::core::DayOfHenkyaku(ini_, today, &due);
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"),
                                 kv::ui::kOk, kv::ui::Icon::kWarning);
  }
  ui_->DateTimePicker1->setDate(ToQDate(due));
}

void TF_HDateChange::Button1Click() {
  const kv::Date today = links_.today();
  const kv::Date picked = FromQDate(ui_->DateTimePicker1->date());
  // Only dates strictly before today are refused; today itself is accepted.
  if (picked < today) {
    kv::ui::Dialogs().ShowMessage(QStringLiteral("返却予定日は今日以降でなければいけません"));
    return;
  }
  using namespace kv::settings;
  kv::Status st = ini_.WriteDate(kSecKashidashiKikan, kKeyTokubetsuHenkyakuBi, picked);
  if (st.ok()) st = ini_.WriteDate(kSecKashidashiKikan, kKeyTokubetsuBi, today);
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"),
                                 kv::ui::kOk, kv::ui::Icon::kError);
    return;
  }
  // The refresh callback is optional and is called only after the keys are stored.
  if (yoteibi_hyoji_) yoteibi_hyoji_();
  accept();
}

void TF_HDateChange::Button2Click() { reject(); }

void TF_HDateChange::Button3Click() {
  using namespace kv::settings;
  // Only 特別日 is removed; 特別返却日 stays in the file.
  const kv::Status st = ini_.DeleteKey(kSecKashidashiKikan, kKeyTokubetsuBi);
  if (!st.ok()) {
    kv::ui::Dialogs().MessageBox(QString::fromStdString(st.message()), QStringLiteral("確認"),
                                 kv::ui::kOk, kv::ui::Icon::kError);
    return;
  }
  if (yoteibi_hyoji_) yoteibi_hyoji_();
  accept();
}

}  // namespace kv::desk

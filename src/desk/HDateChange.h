// TF_HDateChange: the due-date change ("返却日変更"), opened from the circulation desk by a
// click on the due date, after the administrator password. It sets a due date for the loans
// made today on every desk PC of the data folder (貸出期間 特別日 = today, 特別返却日 = the
// date picked), or ends today's override ("規定に戻す", which deletes 特別日). The override
// lapses by itself at midnight. After a change the desk's due-date display is refreshed.
//
// Nothing is written for a date before today (the message says so and the dialog stays
// open). Of the two keys, 特別返却日 is written first: should the second write fail, 特別日
// does not name today and the half-made change has no effect.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "desk/KashidashiLinks.h"
#include "platform/config/ini_file.h"

class QDateEdit;
class QPushButton;

namespace Ui {
class TF_HDateChange;
}

namespace kv::desk {

class TF_HDateChange : public QDialog {
  Q_OBJECT

 public:
  // `yoteibi_hyoji` refreshes the desk's due-date display (TKashidashiForm::YoteibiHyoji).
  // Runs FormCreate: the picker starts at the due date in force today.
  TF_HDateChange(DeskLinks links, std::function<void()> yoteibi_hyoji, QWidget* parent = nullptr);
  ~TF_HDateChange() override;

  QDateEdit* DateTimePicker1() const;
  QPushButton* Button1() const;
  QPushButton* Button2() const;
  QPushButton* Button3() const;

  // "設定": today's override; refused for a date before today.
  void Button1Click();
  // "キャンセル": closes, nothing written.
  void Button2Click();
  // "規定に戻す": deletes 特別日.
  void Button3Click();

 private:
  void FormCreate();

  std::unique_ptr<Ui::TF_HDateChange> ui_;
  DeskLinks links_;
  kv::config::IniFile ini_;
  std::function<void()> yoteibi_hyoji_;
};

// The dialog while it is shown.
extern TF_HDateChange* F_HDateChange;

}  // namespace kv::desk

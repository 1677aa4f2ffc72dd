// TPasswordDlg: the administrator password dialog in front of the maintenance functions.
// The desk's main menu (TMainForm::PWordCheck) and the maintenance program create one per
// check, show it modally and read PassOK().
//
// OK compares the typed text with the password stored in Kiravel.ini (基本設定/Pass), read
// afresh on every press so that a password changed in the settings form counts at once.
// The stored value may be a salted hash or a password from an older file
// (shared/core/password.h); a wrong entry is told with a message box and, like a right
// one, closes the dialog: the user starts the function again. Cancel closes without a
// message.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

#include "platform/base/status.h"

class QLineEdit;
class QPushButton;

namespace Ui {
class TPasswordDlg;
}

namespace kv::forms {

class TPasswordDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TPasswordDlg(QWidget* parent = nullptr);
  ~TPasswordDlg() override;

  // Whether the last OK press found the right password.
  bool PassOK() const { return pass_ok_; }

  QLineEdit* Password() const;
  QPushButton* OKBtn() const;
  QPushButton* CancelBtn() const;

  // OK: checks the typed text, tells a wrong one, closes the dialog.
  void OKBtnClick();

 private:
  void FormCreate();

  std::unique_ptr<Ui::TPasswordDlg> ui_;
  bool pass_ok_ = false;
};

// The stored administrator password (基本設定/Pass, empty when missing), read now through
// the settings form's open settings object, or from Kiravel.ini of the data folder when
// the settings form has not been created. Fails (with a Japanese message) when the
// settings cannot be read: that must never pass for "no password set".
Status StoredPassword(std::string* stored);

// The dialog while PWordCheck shows it, else nullptr.
extern TPasswordDlg* PasswordDlg;

}  // namespace kv::forms

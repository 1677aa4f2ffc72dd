// TF_InputDlg: the one-line input dialog of the desk program (a number for the reservation
// entry and the open-loan list). TMainForm::InputDlg makes one per question.
//
// OK (or Enter) closes with the text as typed; Cancel (or Esc) empties the field first, so
// the caller sees a cancelled dialog as an empty answer. F1 shows the help topic the caller
// set.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class TF_InputDlg;
}

namespace kv::desk {

class TF_InputDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TF_InputDlg(QWidget* parent = nullptr);
  ~TF_InputDlg() override;

  QLabel* Label1() const;
  QLineEdit* Edit1() const;
  QPushButton* Button1() const;
  QPushButton* Button2() const;

  // The help topic of F1 in this dialog.
  void SetHelpContext(int context);
  int HelpContext() const;

  // OK: closes the dialog.
  void Button1Click();
  // Cancel (and Esc): empties Edit1 and closes the dialog.
  void Button2Click();

  void reject() override;

 private:
  std::unique_ptr<Ui::TF_InputDlg> ui_;
};

// The instance made at start-up (never shown), replaced by the dialog on screen while
// TMainForm::InputDlg shows one.
extern TF_InputDlg* F_InputDlg;

}  // namespace kv::desk

// TSetupForm: the settings dialog ("初期設定") in which the administrator edits Kiravel.ini:
// school name, password, loan periods and closed days, numbering scheme, label sheet, web
// message, class names, classification names and the texts of the user card.
//
// The desk program creates it once at start-up and keeps it for the run; creating it opens
// the shared settings object IniFile(), through which the closed-days editor, the password
// guard, the due-date rule and the user card read and write the file, and loads every
// control. The form is shown modally any number of times; nothing is re-read when shown.
// OK saves every setting and closes; Cancel closes without saving; the controls keep what
// they hold either way. Two controls are read directly by the printing forms, so a change
// there counts for the rest of the run even unsaved: SpinEdit1() (digits of barcode texts)
// and Kihara2() (label sheet).
//
// Saving writes the keys in a fixed order, each as the control holds it (texts as typed,
// without checks: the length checks only warn, on every change of the text, also the one
// loading makes, so an over-long stored school name is pointed out when the form loads). A write
// the file system refuses stops the save with its message, keys written before it stay written, and
// the form stays open so that nothing typed is lost. The administrator password is stored as a hash
// (shared/core/password.h): the password edits start empty and never show it.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>

#include "platform/config/ini_file.h"

class QLineEdit;
class QRadioButton;

namespace Ui {
class TSetupForm;
}

namespace kv::ui {
class SpinEdit;
}

namespace kv::forms {

class TSetupForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 44;

  // Opens IniFile() on the path IniFileName() gives now and loads every control.
  explicit TSetupForm(QWidget* parent = nullptr);
  // The same on the settings file `ini_file`.
  explicit TSetupForm(std::filesystem::path ini_file, QWidget* parent = nullptr);
  ~TSetupForm() override;

  // The shared settings object, open from creation to the end of the run.
  kv::config::IniFile& IniFile() { return ini_; }

  // Read by the printing forms (see above).
  kv::ui::SpinEdit* SpinEdit1() const;
  QRadioButton* Kihara2() const;
  QRadioButton* Kihara1() const;

  // The card colour shown by Edit_color, as stored: 0x00BBGGRR.
  int ColorValue() const { return color_value_; }

  // --- Handlers, bound to the controls; public so that other forms and tests can run
  // them as the user would. ---

  // OK: saves every setting and closes with Accepted. Returns false (and stays open) when
  // a write was refused.
  bool BitBtn1Click();
  // "休館日設定": the closed-days editor, modal, on IniFile().
  void Button1Click();
  // Click on the colour box: the colour dialog; the box takes the colour chosen.
  void Edit_colorClick();
  // "レーザープリンタに適した色に戻す": yellow (65535).
  void Button2Click();
  void SpinEdit1Change();
  void CheckBox1Click();
  void Edit_TourokuNOChange();
  // The support buttons: the mailing list's top page, and a mail that joins it.
  void Button4Click();
  void Button3Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void Wire();
  void LoadControls();
  void SetColorValue(int value);
  // The length warning of `edit` when its text is longer than `limit` CP932 bytes.
  void WarnIfLonger(QLineEdit* edit, int limit, const QString& message);

  std::unique_ptr<Ui::TSetupForm> ui_;
  kv::config::IniFile ini_;
  int color_value_ = 0;
};

// The process-wide instance; set by the start-up that creates it.
extern TSetupForm* SetupForm;

}  // namespace kv::forms

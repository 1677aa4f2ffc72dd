// DeskLinks: what the circulation windows (the desk TKashidashiForm, the due-date change,
// the reader search and loan history, the reservation entry and list) take from the rest of
// the desk program: the data module, the settings file, the main form's password guard and
// input dialog, and today's date.
//
// The program passes DeskLinks::FromGlobals() (DataModule1, SetupForm's settings file,
// MainForm, the system clock); tests pass their own data module, settings file, answers and
// a fixed day. Copyable; the data module is not owned and must outlive the windows.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>

#include "platform/dbase/value.h"

namespace kv::core {
class TDataModule1;
}

namespace kv::desk {

struct DeskLinks {
  kv::core::TDataModule1* data_module = nullptr;
  // Kiravel.ini, as TSetupForm::IniFile opens it (read afresh at every use).
  std::filesystem::path ini_file;
  // TMainForm::PWordCheck: true when the administrator password was given.
  std::function<bool()> pword_check;
  // TMainForm::InputDlg(caption, prompt, default text, help context): the text typed, or
  // the default when nothing was typed or the dialog was cancelled.
  std::function<QString(const QString&, const QString&, const QString&, int)> input_dlg;
  // Today's date.
  std::function<kv::Date()> today;

  // The links of the running program. Fields whose global is missing stay empty (a null
  // data module, a guard that refuses, an input that answers the default); today is the
  // system date.
  static DeskLinks FromGlobals();
};

}  // namespace kv::desk

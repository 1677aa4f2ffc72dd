/*
 * Builds the DeskLinks of the running program from the globals.
 */
#include "desk/KashidashiLinks.h"

#include "desk/MainForm.h"
#include "desk/desk_startup.h"
#include "shared/core/settings.h"
#include "shared/forms/setup.h"

namespace kv::desk {

DeskLinks DeskLinks::FromGlobals() {
  DeskLinks links;
  links.data_module = DataModule1;
  if (kv::forms::SetupForm != nullptr) {
    links.ini_file = kv::forms::SetupForm->IniFile().path();
  } else {
    kv::settings::IniFileName(&links.ini_file).ok();  // empty on failure: defaults are read
  }
  // The guard and the input dialog look MainForm up at each call rather than once, so a copy of
  // these links refuses or answers the default whenever the main form does not exist.
  links.pword_check = [] { return MainForm != nullptr && MainForm->PWordCheck(); };
  links.input_dlg = [](const QString& caption, const QString& prompt, const QString& def,
                       int help) {
    return MainForm != nullptr ? MainForm->InputDlg(caption, prompt, def, help) : def;
  };
  links.today = [] { return kv::Date::Today(); };
  return links;
}

}  // namespace kv::desk

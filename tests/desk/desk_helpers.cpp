/*
 * Gives the desk window tests their surroundings. DeskWorld redirects the config and runtime
 * folders through environment variables for its lifetime, makes data folders with empty tables,
 * and points the data alias at one. AppendRows fills tables, and any fixture failure aborts the
 * run through qFatal. AnswerPassword and AnswerInput script the next modal dialog of their type
 * through AnswerNextModal, which relies on TakeIfFresh. SaveShot writes window images only when an
 * environment variable names a folder.
 */
#include "desk_helpers.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "desk/InputDlg.h"
#include "shared/forms/Password.h"
#include "platform/config/alias_store.h"
#include "platform/config/ini_file.h"
#include "platform/dbase/table.h"
#include "shared/core/settings_keys.h"
#include "shared/core/tables.h"

namespace kv::desktest {

// The previous values are kept so the destructor can put them back.
DeskWorld::DeskWorld()
    : old_config_(qgetenv("KIRAVEL_CONFIG_DIR")), old_runtime_(qgetenv("XDG_RUNTIME_DIR")) {
  fs::create_directories(config_dir());
  fs::create_directories(runtime_dir());
  // The runtime folder is made owner-only (0700), as the XDG runtime folder must be.
  fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
  qputenv("KIRAVEL_CONFIG_DIR", QByteArray::fromStdString(config_dir().string()));
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime_dir().string()));
}

DeskWorld::~DeskWorld() {
  qputenv("KIRAVEL_CONFIG_DIR", old_config_);
  qputenv("XDG_RUNTIME_DIR", old_runtime_);
}

fs::path DeskWorld::MakeDataFolder(const std::string& name, const std::string& skip,
                                   bool with_ini) {
  const fs::path folder = root() / name;
  fs::create_directories(folder);
  const std::pair<const char*, std::vector<kv::dbase::FieldDef>> tables[] = {
      {kv::tables::kZosho, kv::tables::ZoshoFields()},
      {kv::tables::kKashidashi, kv::tables::KashidashiFields()},
      {kv::tables::kRiyosha, kv::tables::RiyoshaFields()},
      {kv::tables::kYoyaku, kv::tables::YoyakuFields()},
  };
  for (const auto& [table, fields] : tables) {
    const std::string file = std::string(table) + ".dbf";
    // `skip` is compared with the whole file name, extension included, so that table alone is left
    // uncreated.
    if (file == skip) continue;
    const kv::Status st = kv::dbase::Table::Create(folder / file, fields);
    if (!st.ok()) qFatal("fixture table %s: %s", file.c_str(), st.ToString().c_str());
  }
  if (with_ini) {
    kv::config::IniFile ini(folder / kv::settings::kIniFileBaseName);
    const kv::Status st =
        ini.WriteString(kv::settings::kSecKihon, kv::settings::kKeySchoolName, "試験小学校");
    if (!st.ok()) qFatal("fixture ini: %s", st.ToString().c_str());
  }
  return folder;
}

void DeskWorld::SetAlias(const fs::path& folder) {
  kv::config::AliasStore store;
  const std::string param = "PATH=" + folder.string();
  // The alias is modified when present and added otherwise, so calling this again re-points it.
  const kv::Status st = store.Exists(kv::config::kToshoAlias)
                            ? store.Modify(kv::config::kToshoAlias, {param})
                            : store.Add(kv::config::kToshoAlias, {param});
  if (!st.ok()) qFatal("fixture alias: %s", st.ToString().c_str());
}

fs::path DeskWorld::AliasFolder() const {
  fs::path folder;
  // An empty path means the alias could not be resolved.
  if (!kv::config::DataFolder(&folder).ok()) return {};
  return folder;
}

void AppendRows(const fs::path& table, const std::vector<Row>& rows) {
  std::unique_ptr<kv::dbase::Table> t;
  kv::Status st = kv::dbase::Table::Open(table, {}, &t);
  if (!st.ok()) qFatal("fixture open %s: %s", table.c_str(), st.ToString().c_str());
  for (const Row& row : rows) {
    // Fields a row does not name keep a default Value.
    std::vector<kv::Value> values(t->fields().size());
    for (const auto& [name, value] : row) {
      const int i = t->FieldIndex(name);
      // A misspelt field name aborts the run rather than being dropped.
      if (i < 0) qFatal("fixture: no field %s in %s", name.c_str(), table.c_str());
      values[i] = value;
    }
    st = t->Append(values);
    if (!st.ok()) qFatal("fixture append %s: %s", table.c_str(), st.ToString().c_str());
  }
}

bool TakeIfFresh(QWidget* dialog) {
  // The list lives for the whole process. A QPointer reads null once its dialog is destroyed, and
  // such entries are purged first. Without that, a later dialog created at a freed address could
  // be taken as already answered.
  static QList<QPointer<QWidget>> answered;
  answered.removeAll(QPointer<QWidget>());
  for (const QPointer<QWidget>& w : answered) {
    if (w == dialog) return false;
  }
  answered.append(dialog);
  return true;
}

Answer AnswerPassword(std::optional<QString> text) {
  return AnswerNextModal<kv::forms::TPasswordDlg>([text](kv::forms::TPasswordDlg* dlg) {
    // nullopt cancels; otherwise the text is typed key by key and OK is clicked.
    if (text) {
      QTest::keyClicks(dlg->Password(), *text);
      dlg->OKBtn()->click();
    } else {
      dlg->CancelBtn()->click();
    }
  });
}

Answer AnswerInput(std::optional<QString> text, InputSeen* seen,
                   const QString& typed_before_cancel) {
  return AnswerNextModal<kv::desk::TF_InputDlg>(
      [text, seen, typed_before_cancel](kv::desk::TF_InputDlg* dlg) {
        // The dialog's caption, prompt and help context are recorded before it is answered.
        if (seen != nullptr) {
          seen->caption = dlg->windowTitle();
          seen->prompt = dlg->Label1()->text();
          seen->help_context = dlg->HelpContext();
        }
        if (text) {
          dlg->Edit1()->setText(*text);
          dlg->Button1()->click();
        } else {
          // On cancel the edit first gets typed_before_cancel, so the dialog holds that text when
          // it is cancelled.
          dlg->Edit1()->setText(typed_before_cancel);
          dlg->Button2()->click();
        }
      });
}

void SaveShot(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("KV_SHOT_DIR");
  // Does nothing unless KV_SHOT_DIR is set.
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  w->show();
  // The widget is shown and given 100 ms before grab() takes the image.
  QTest::qWait(100);
  w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace kv::desktest

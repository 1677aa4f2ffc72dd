#include "desk/desk_startup.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "desk/InputDlg.h"
#include "desk/MainForm.h"
#include "platform/config/alias_store.h"
#include "platform/dbase/table_file.h"
#include "platform/ui/dialogs.h"
#include "shared/core/catalogue_search.h"
#include "shared/core/circulation.h"
#include "shared/core/data_module.h"
#include "shared/forms/Anime.h"
#include "shared/forms/Wait.h"
#include "shared/forms/messageF.h"
#include "shared/forms/setup.h"

namespace kv::desk {

namespace fs = std::filesystem;

kv::core::TDataModule1* DataModule1 = nullptr;

namespace {

// Folder paths of the alias are kept to this many characters, as the engine kept them.
constexpr size_t kMaxFolderChars = 255;

// From the menu's show to the counter's look-ups (see Run).
constexpr int kPrepareCounterDelayMs = 300;

QString FromStd(const std::string& s) { return QString::fromStdString(s); }

void TellError(const Status& st) {
  kv::ui::Dialogs().MessageBox(FromStd(st.message()), QString::fromUtf8(kAppTitle), kv::ui::kOk,
                               kv::ui::Icon::kError);
}

// The folder of the alias Tosho: its first parameter line from the 6th character on (the
// text after "PATH="), at most 255 characters. NotFound when the alias has no lines.
Status AliasFolder(const kv::config::AliasStore& store, fs::path* folder) {
  std::vector<std::string> lines;
  KV_RETURN_IF_ERROR(store.Params(kv::config::kToshoAlias, &lines));
  if (lines.empty()) {
    return Status::NotFound("別名 Tosho にデータフォルダが設定されていません。");
  }
  QString text = FromStd(lines.front()).mid(5);
  if (text.size() > static_cast<qsizetype>(kMaxFolderChars)) text.truncate(kMaxFolderChars);
  *folder = fs::path(text.toStdString());
  return Status();
}

std::string PathParam(const QString& folder) { return "PATH=" + folder.toStdString(); }

}  // namespace

namespace {

// True while a window the librarian opened stands beside the menu (a form, a preview, a
// question): the look-ups ahead would take turns of the event loop that window needs, and
// would move the loans' cursor under it.
bool AnotherWindowOpen(const QWidget* menu) {
  if (QApplication::activeModalWidget() != nullptr) return true;
  for (const QWidget* w : QApplication::topLevelWidgets()) {
    if (w == menu || !w->isVisible()) continue;
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) continue;
    return true;
  }
  return false;
}

}  // namespace

void DeskStartup::PrepareCounterAhead(size_t step, int delay_ms) {
  static constexpr Status (*const kSteps[])(kv::core::TDataModule1&) = {
      &kv::core::PrepareOpenLoans, &kv::core::PrepareBookLoanIndex};
  if (step >= std::size(kSteps)) return;
  QTimer::singleShot(delay_ms, main_form_.get(), [this, step] {
    // Put off while another window is open; what that window needs it makes itself.
    if (AnotherWindowOpen(main_form_.get())) {
      PrepareCounterAhead(step, kPrepareCounterDelayMs);
      return;
    }
    if (Status st = kSteps[step](*data_module_); !st.ok()) {
      std::fprintf(stderr, "DeskApp: 貸出の準備ができませんでした (%s)\n", st.message().c_str());
    }
    PrepareCounterAhead(step + 1, 0);
  });
}

const char* FirstMissingTable(const fs::path& folder) {
  for (const char* name : kRequiredTables) {
    fs::path found;
    if (!kv::dbase::FindTableFile(folder, name, &found)) return name;
  }
  return nullptr;
}

DeskStartup::DeskStartup() : DeskStartup(Options()) {}
DeskStartup::DeskStartup(Options options) : options_(std::move(options)) {}
DeskStartup::~DeskStartup() {
  digest_keeper_.reset();
  // Reverse order of creation; nobody may reach a freed form through its global.
  if (F_InputDlg == input_dlg_.get()) F_InputDlg = nullptr;
  input_dlg_.reset();
  if (kv::forms::MessageForm == message_form_.get()) kv::forms::MessageForm = nullptr;
  message_form_.reset();
  if (kv::forms::AnimeForm == anime_form_.get()) kv::forms::AnimeForm = nullptr;
  anime_form_.reset();
  if (kv::forms::WaitForm == wait_form_.get()) kv::forms::WaitForm = nullptr;
  wait_form_.reset();
  if (kv::forms::SetupForm == setup_form_.get()) kv::forms::SetupForm = nullptr;
  setup_form_.reset();
  if (DataModule1 == data_module_.get()) DataModule1 = nullptr;
  data_module_.reset();
  main_form_.reset();
}

DeskStartup::Outcome DeskStartup::Run() {
  // 1-2. One copy per session. A lock that cannot be taken at all (no runtime folder, a
  // read-only file system) must not keep the library from working: start without it.
  const fs::path lock_file = options_.lock_file.empty() ? DefaultLockFile() : options_.lock_file;
  switch (lock_.Acquire(lock_file)) {
    case InstanceLock::Result::kAcquired:
      break;
    case InstanceLock::Result::kHeldElsewhere:
      kv::ui::Dialogs().ShowMessage(QStringLiteral("キラベル(Kiravel)はすでに起動しています"));
      return Outcome::kAlreadyRunning;
    case InstanceLock::Result::kUnavailable:
      std::fprintf(stderr, "DeskApp: 二重起動の確認ができません (%s)\n", lock_.error().c_str());
      break;
  }

  // 3. The title of every plain message box from here on.
  kv::ui::SetApplicationTitle(QString::fromUtf8(kAppTitle));

  Outcome outcome = Outcome::kRunning;
  if (!CheckDataFolder(&outcome)) return outcome;

  // 11.
  if (!CreateForms()) return Outcome::kFailed;
  main_form_->show();
  // The counter's look-ups are made while the librarian looks at the menu, so that the first
  // lend of the day does not wait for them: late enough for the menu to be painted first,
  // one pass at a time, so that the menu answers a click between them, and only while the
  // menu stands alone.
  PrepareCounterAhead(0, kPrepareCounterDelayMs);
  // The catalogue's digest, made again once a change the desk makes to 図書 has settled, so
  // that the reader search and the web search find it ready.
  kv::queries::CatalogueDigestKeeper::Options keep;
  keep.keep_in_process = false;
  digest_keeper_ = std::make_unique<kv::queries::CatalogueDigestKeeper>(data_folder_, keep);
  return Outcome::kRunning;
}

bool DeskStartup::CheckDataFolder(Outcome* outcome) {
  kv::config::AliasStore store;

  // 4. No alias yet: ask for the data folder and make the alias.
  if (!store.Exists(kv::config::kToshoAlias)) {
    // The folder dialog's title bar cuts a long caption short: the instruction comes first,
    // in a message of its own.
    const QString instruction =
        QStringLiteral("データがある場所が設定されていないので、設定してください。\n"
                       "通常はキラベルをインストールしたフォルダの下にあるDATAフォルダです。");
    kv::ui::Dialogs().ShowMessage(instruction);
    const QString folder = kv::ui::Dialogs().SelectFolder(instruction, QString());
    if (folder.isEmpty()) {
      *outcome = Outcome::kCancelled;
      return false;
    }
    if (Status st = store.Add(kv::config::kToshoAlias, {PathParam(folder)}); !st.ok()) {
      TellError(st);
      *outcome = Outcome::kFailed;
      return false;
    }
  }

  // 5-7.
  fs::path folder;
  if (Status st = AliasFolder(store, &folder); !st.ok()) {
    TellError(st);
    *outcome = Outcome::kFailed;
    return false;
  }
  if (FirstMissingTable(folder) == nullptr) {
    data_folder_ = folder;
    return true;
  }

  // 8. One more chance: correct the alias.
  const QString chosen =
      kv::ui::Dialogs().SelectFolder(QStringLiteral("データがある場所が違うので、設定してください"),
                                     QString::fromStdString(folder.string()));
  if (chosen.isEmpty()) {
    *outcome = Outcome::kCancelled;
    return false;
  }
  if (Status st = store.Modify(kv::config::kToshoAlias, {PathParam(chosen)}); !st.ok()) {
    TellError(st);
    *outcome = Outcome::kFailed;
    return false;
  }
  if (Status st = AliasFolder(store, &folder); !st.ok()) {
    TellError(st);
    *outcome = Outcome::kFailed;
    return false;
  }
  if (FirstMissingTable(folder) == nullptr) {
    data_folder_ = folder;
    return true;
  }

  // 9.
  kv::ui::Dialogs().MessageBox(
      QStringLiteral("データのある場所が違うようです。「キラベル」を終了します"),
      QStringLiteral("確認"), kv::ui::kOk, kv::ui::Icon::kNone);
  *outcome = Outcome::kWrongFolder;
  return false;
}

bool DeskStartup::CreateForms() {
  // The order matters: the main menu first (it is the main window); the data module before
  // every form that binds to its datasets; the settings form, which opens the settings file
  // every later form reads, before those.
  main_form_ = std::make_unique<TMainForm>();

  data_module_ = std::make_unique<kv::core::TDataModule1>();
  if (Status st = data_module_->Create(data_folder_); !st.ok()) {
    TellError(st);
    return false;
  }
  DataModule1 = data_module_.get();
  // A table cut short or an index of an older state opens, but is not written to until the
  // maintenance program has mended it: the librarian is told now, not at the first refused
  // lend.
  std::string problems;
  for (kv::data::TableDataset* t : {&data_module_->TableZosho, &data_module_->TableRiyosha,
                                    &data_module_->TableKashidashi, &data_module_->TableYoyaku}) {
    if (t->table() == nullptr || t->table()->problem().empty()) continue;
    if (!problems.empty()) problems += "\n\n";
    problems += t->table()->problem();
  }
  if (!problems.empty()) {
    kv::ui::Dialogs().MessageBox(FromStd(problems), QString::fromUtf8(kAppTitle), kv::ui::kOk,
                                 kv::ui::Icon::kWarning);
  }

  setup_form_ = std::make_unique<kv::forms::TSetupForm>();
  kv::forms::SetupForm = setup_form_.get();
  wait_form_ = std::make_unique<kv::forms::TWaitForm>();
  kv::forms::WaitForm = wait_form_.get();
  // Report layouts, in this order, with the tasks that bring them:
  //   TBunruiReport2, TRiyoshoReport, TBarcodeReport, TDaichoReport
  anime_form_ = std::make_unique<kv::forms::TAnimeForm>(main_form_.get());
  kv::forms::AnimeForm = anime_form_.get();
  message_form_ = std::make_unique<kv::forms::TMessageForm>();
  kv::forms::MessageForm = message_form_.get();
  input_dlg_ = std::make_unique<TF_InputDlg>();
  F_InputDlg = input_dlg_.get();
  // Then, with their tasks: TF_HDateChange (due-date change), TBunruiReport.
  return true;
}

}  // namespace kv::desk

// DeskStartup: the start-up of the desk program between the start-up picture and the
// message loop.
//
//   1-2  one copy per user session (InstanceLock); a second start says so and ends;
//   3    the application title;
//   4-9  the data folder: the alias Tosho is set up with a folder dialog when missing, and
//        corrected once when one of the four tables is not in its folder;
//   11   the forms of the program, created in a fixed order, the main menu first.
//
// The object holds the lock and owns the forms: keep it alive for the whole run (main.cpp
// runs the message loop while it exists). Destroying it frees the forms in the reverse order
// of their creation and releases the lock.
//
// User-interface thread only; needs a QApplication.
#pragma once

#include <QString>
#include <filesystem>
#include <memory>

#include "desk/single_instance.h"
#include "platform/base/status.h"

namespace kv::core {
class TDataModule1;
}

namespace kv::queries {
class CatalogueDigestKeeper;
}

namespace kv::forms {
class TAnimeForm;
class TMessageForm;
class TSetupForm;
class TWaitForm;
}  // namespace kv::forms

namespace kv::desk {

class TF_InputDlg;
class TMainForm;

// The application title, caption of the plain message boxes.
inline constexpr char kAppTitle[] = "キラベル（Kiravel）";

// The tables whose presence marks a data folder, in the order they are checked.
inline constexpr const char* kRequiredTables[] = {"図書.dbf", "貸出予約.dbf", "貸出返却.dbf",
                                                  "利用者.dbf"};

class DeskStartup {
 public:
  enum class Outcome {
    kAlreadyRunning,  // another copy holds the lock; told, nothing created
    kCancelled,       // a folder dialog was cancelled; ended silently
    kWrongFolder,     // the tables are not in the chosen folder; told
    kFailed,          // the alias could not be stored, or a form failed; told
    kRunning,         // the main menu is up
  };

  struct Options {
    // The single-instance lock file; empty: DefaultLockFile().
    std::filesystem::path lock_file;
  };

  DeskStartup();
  explicit DeskStartup(Options options);
  ~DeskStartup();
  DeskStartup(const DeskStartup&) = delete;
  DeskStartup& operator=(const DeskStartup&) = delete;

  // Runs the start-up once and shows the main menu when it gets that far.
  Outcome Run();

  // The main menu, after a start-up that reached kRunning; else nullptr.
  TMainForm* main_form() const { return main_form_.get(); }
  // The data folder as the alias names it, once the check passed.
  const std::filesystem::path& data_folder() const { return data_folder_; }

 private:
  // The counter's preparation (circulation.h), one pass per turn of the event loop from
  // `step` on, `delay_ms` from now; a failure is only noted.
  void PrepareCounterAhead(size_t step, int delay_ms);
  // Steps 4-9; true when the four tables were found and start-up goes on.
  bool CheckDataFolder(Outcome* outcome);
  // Step 11; false (after telling) when a form could not be created.
  bool CreateForms();

  Options options_;
  InstanceLock lock_;
  std::filesystem::path data_folder_;
  // In creation order; freed in reverse.
  std::unique_ptr<TMainForm> main_form_;
  std::unique_ptr<kv::core::TDataModule1> data_module_;
  std::unique_ptr<kv::forms::TSetupForm> setup_form_;
  std::unique_ptr<kv::forms::TWaitForm> wait_form_;
  std::unique_ptr<kv::forms::TAnimeForm> anime_form_;
  std::unique_ptr<kv::forms::TMessageForm> message_form_;
  std::unique_ptr<TF_InputDlg> input_dlg_;
  // Makes the catalogue's digest again after the desk changes 図書 (catalogue_search.h).
  std::unique_ptr<kv::queries::CatalogueDigestKeeper> digest_keeper_;
};

// The data module of the run, made by the start-up right after the main form (nullptr
// before and after).
extern kv::core::TDataModule1* DataModule1;

// The first of kRequiredTables missing from `folder`, or nullptr when all are there.
const char* FirstMissingTable(const std::filesystem::path& folder);

}  // namespace kv::desk
